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
    apRoots.clear();
    iErrors = 0;
    ReceivedBytesDevice device(bytes);
    const bool bRead = processor.ReadFromSocket(&device);
    // Deliveries are queued, one per call of the processor's own slot. All
    // posted events go: only an unfiltered pass trims Qt's posted-event list.
    QCoreApplication::sendPostedEvents();
    if (!bRead || iErrors != 0 || apRoots.size() != 1)
        return nullptr;
    return std::move(apRoots.front());
}
