// Feeds arbitrary bytes to the sentence parser, whole and in pieces, and uses
// whatever it delivers the way the receivers do: write it, clone boxes and
// systems, delete it. The input's last byte picks the split. Complete lines
// are parsed alike however they arrive: until the first error both parses
// must deliver the same.

#include "OxBox.h"
#include "OxCommand.h"
#include "OxSystem.h"
#include "OxXmlProcessor.h"
#include "SentenceTestSupport.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

void UseObject(OxObject *pObject)
{
    (void)OxSentenceTest::XmlOf(*pObject);
    if (pObject->GetType() == OxObject::TYPE_BOX)
        delete static_cast<OxBox *>(pObject)->Clone();
    else if (pObject->GetType() == OxObject::TYPE_SYSTEM)
        delete static_cast<OxSystem *>(pObject)->Clone();
    else if (pObject->IsCommand()) {
        if (OxObject *pPayload = static_cast<OxCommand *>(pObject)->GetObject())
            UseObject(pPayload);
    }
}

// Every delivery waiting, each of which posts the next. Unfiltered: a pass
// filtered by type never trims Qt's posted-event list, which then grows with
// every input.
void DeliverPosted(const OxXmlProcessor &processor)
{
    do
        QCoreApplication::sendPostedEvents();
    while (processor.IsDelivering());
}

// What was delivered, in order, up to the first error.
QStringList Parse(const QByteArray &bytes, int pieces)
{
    OxXmlProcessor processor;
    QStringList delivered;
    bool bFailed = false;
    QObject::connect(&processor, &OxXmlProcessor::SentenceReady, [&](OxObject *pObject) {
        if (!bFailed)
            delivered += OxSentenceTest::XmlOf(*pObject);
        UseObject(pObject);
        delete pObject;
    });
    QObject::connect(&processor, &OxXmlProcessor::Error, [&](int iCode) {
        if (!bFailed)
            delivered += QStringLiteral("error %1").arg(iCode);
        bFailed = true;
    });
    OxSentenceTest::FeedDevice device;
    const qsizetype step = bytes.size() / pieces + 1;
    for (qsizetype pos = 0; pos < bytes.size(); pos += step) {
        device.Push(bytes.mid(pos, step));
        processor.ReadFromSocket(&device);
        DeliverPosted(processor);
    }
    return delivered;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *pArgc, char ***pArgv)
{
    static QCoreApplication app(*pArgc, *pArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(pData), qsizetype(size));
    // The byte stays in the text, so the seed sentences parse as they are.
    const int pieces = size == 0 ? 1 : 1 + pData[size - 1] % 4;
    const QStringList whole = Parse(bytes, 1);
    if (pieces > 1 && Parse(bytes, pieces) != whole)
        __builtin_trap();
    return 0;
}
