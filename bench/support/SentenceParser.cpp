#include "SentenceParser.h"

#include "OxObject.h"
#include "ReceivedBytesDevice.h"

#include <QCoreApplication>

SentenceParser::SentenceParser()
{
    QObject::connect(&processor, &OxXmlProcessor::SentenceReady, &processor,
        [this](OxObject *pObject) { apRoots.emplace_back(pObject); });
    QObject::connect(&processor, &OxXmlProcessor::Error, &processor, [this](int) { ++iErrors; });
}

SentenceParser::~SentenceParser() = default;

std::unique_ptr<OxObject> SentenceParser::Parse(const QByteArray &bytes)
{
    ReceivedBytesDevice device(bytes);
    ReadAvailable(&device);
    return TakeRoot();
}

bool SentenceParser::ReadAvailable(QIODevice *pDevice)
{
    if (!processor.ReadFromSocket(pDevice))
        ++iErrors;
    // Deliveries are queued, one per call of the processor's own slot. All
    // posted events go: only an unfiltered pass trims Qt's posted-event list.
    QCoreApplication::sendPostedEvents();
    return iErrors != 0 || !apRoots.empty();
}

std::unique_ptr<OxObject> SentenceParser::TakeRoot()
{
    std::unique_ptr<OxObject> pRoot;
    if (iErrors == 0 && apRoots.size() == 1)
        pRoot = std::move(apRoots.front());
    apRoots.clear();
    iErrors = 0;
    return pRoot;
}
