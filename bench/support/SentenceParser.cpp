#include "SentenceParser.h"

#include "OxObject.h"

#include <QBuffer>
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
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const bool bRead = processor.ReadFromSocket(&buffer);
    // Deliveries are queued, one per call of the processor's own slot.
    QCoreApplication::sendPostedEvents(&processor, QEvent::MetaCall);
    if (!bRead || iErrors != 0 || apRoots.size() != 1)
        return nullptr;
    return std::move(apRoots.front());
}
