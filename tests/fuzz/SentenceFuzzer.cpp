// Feeds arbitrary bytes to the sentence parser, whole or in pieces, and uses
// whatever it delivers the way the receivers do: write it, clone boxes and
// systems, delete it. One parse per input: its last byte picks the split, so
// the fuzzer explores both without paying for two parses.

#include "OxBox.h"
#include "OxCommand.h"
#include "OxSystem.h"
#include "OxXmlProcessor.h"
#include "SentenceTestSupport.h"

#include <QCoreApplication>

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

// Unfiltered: a pass filtered by type never trims Qt's posted-event list,
// which then grows with every input.
void DeliverPosted()
{
    QCoreApplication::sendPostedEvents();
}

void Parse(const QByteArray &bytes, int pieces)
{
    OxXmlProcessor processor;
    QObject::connect(&processor, &OxXmlProcessor::SentenceReady, [](OxObject *pObject) {
        UseObject(pObject);
        delete pObject;
    });
    OxSentenceTest::FeedDevice device;
    const qsizetype step = bytes.size() / pieces + 1;
    for (qsizetype pos = 0; pos < bytes.size(); pos += step) {
        device.Push(bytes.mid(pos, step));
        processor.ReadFromSocket(&device);
        DeliverPosted();
    }
    DeliverPosted();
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
    Parse(bytes, pieces);
    return 0;
}
