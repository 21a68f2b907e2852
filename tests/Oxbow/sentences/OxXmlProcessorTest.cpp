/*
 * Drives OxXmlProcessor through whole sentences using the Collector, ParseOne, Sentence and XmlOf
 * helpers from SentenceTestSupport. Model objects and commands are written, parsed and written
 * again, and the two texts must match. Other tests check that the parsed links point into the new
 * tree, and that sentences arrive once and in order however the bytes are split across reads or
 * packed into one line. Further tests cover byte-order marks, which children attach to which
 * parent, errors and recovery, and the memory held by an unfinished sentence. Deliveries go out
 * through SentenceReady and Error only after ReadFromSocket has returned. ReadFromFile works
 * synchronously and refuses a FIFO, and IsKnownElement and CreateObject accept exactly 26 element
 * names.
 */
#include "OxBlob.h"
#include "OxConfigCmd.h"
#include "OxConfiguration.h"
#include "OxEmailNotifyCmd.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxMicrocodeCmd.h"
#include "OxModelFixtures.h"
#include "OxNotifyEvent.h"
#include "OxTestCmd.h"
#include "OxTestEmailCmd.h"
#include "SentenceTestSupport.h"

#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace OxSentenceTest;
using OxTest::AddDrive;
using OxTest::AddPartition;
using OxTest::Chunks;
using OxTest::Factory;

namespace {

// A box with every kind of child: three drives, a mirror with a hot spare, a
// volume of two partial volumes (one striped), a rebuilding member.
OxBox *RichBox()
{
    // The serial number holds an accented letter, a quote and a double quote, and the temperature
    // is negative, so attribute escaping and signed values are both written and read back.
    OxBox *pBox = Factory()->NewBox();
    pBox->SetId(2);
    pBox->SetSerialNumber(QStringLiteral("BX\u00e9'42\""));
    pBox->SetMicrocodeVersion0(QStringLiteral("1.1874"));
    pBox->SetTemperature(-3);
    pBox->SetSystemFanSpeedOK(false);
    pBox->SetReconfigured();
    // Model names contain '<', which the writer must escape inside an attribute value.
    OxPhysDrive *apDrive[3];
    for (int i = 0; i < 3; ++i) {
        apDrive[i] = AddDrive(pBox, 100);
        apDrive[i]->SetSerialNumber(QStringLiteral("DRV%1").arg(i));
        apDrive[i]->SetModelName(QStringLiteral("Model <%1>").arg(i));
    }
    // Two partitions of length 10 at offset 0 on drives 0 and 1 form the RAID1 mirror; the second
    // is rebuilding at 42.5, so a fractional progress is written.
    OxPhysPartition *pMirror0 = AddPartition(apDrive[0], 0, 10);
    OxPhysPartition *pMirror1 = AddPartition(apDrive[1], 0, 10);
    pMirror1->SetStatus(OxPhysPartition::STATUS_REBUILDING);
    pMirror1->SetRebuildProgress(42.5);
    OxLogicalVolume *pMirror = OxTest::AddVolume(
        pBox, OxPartialVolume::MODE_RAID1, { { 0, pMirror0 }, { 1, pMirror1 } });
    OxLogicalVolume *pBig = OxTest::AddVolume(
        pBox, OxPartialVolume::MODE_NORMAL, { { 0, AddPartition(apDrive[2], 0, 20) } });
    // A second partial volume, striped with RAID0, is added to pBig from partitions at offset 10
    // on drives 0 and 1, so these drives each carry two partitions in two different volumes.
    OxPartialVolume *pStripe = Factory()->NewPartialVolume(pBig);
    pStripe->SetMode(OxPartialVolume::MODE_RAID0);
    pStripe->SetMember(AddPartition(apDrive[0], 10, 5), -1);
    pStripe->SetMember(AddPartition(apDrive[1], 10, 5), -1);
    // Drive 2 already holds pBig's partition and also becomes the mirror's hot spare;
    // ParsedBoxIsLinkedLikeTheOriginal checks that this link resolves to the parsed box's own
    // drive 2.
    pMirror->SetHotSpareDrive(apDrive[2]);
    return pBox;
}

OxSystem *RichSystem()
{
    // Besides the rich box, a second box with only an id is added, so a box with no drives or
    // volumes is written too.
    OxSystem *pSystem = Factory()->NewSystem();
    pSystem->SetName(QStringLiteral("host-1"));
    pSystem->AddBox(RichBox());
    OxBox *pPlain = Factory()->NewBox();
    pPlain->SetId(5);
    pSystem->AddBox(pPlain);
    return pSystem;
}

// ---- round trips ------------------------------------------------------------

TEST(OxXmlProcessor, EveryModelObjectRoundTrips)
{
    // Each object is owned here and deleted when the test ends, whether or not its round trip
    // passed.
    std::vector<std::unique_ptr<OxObject>> objects;
    objects.emplace_back(RichSystem());
    objects.emplace_back(RichBox());

    auto *pConfiguration = Factory()->NewConfiguration();
    pConfiguration->AddSystem(RichSystem());
    OxSystem *pSecond = Factory()->NewSystem();
    pSecond->SetName(QStringLiteral("other"));
    // The second system clears NeedsPassword, so both values of that flag are written.
    pSecond->SetNeedsPassword(false);
    pConfiguration->AddSystem(pSecond);
    objects.emplace_back(pConfiguration);

    OxPhysDrive *pDrive = Factory()->NewPhysDrive();
    pDrive->SetCapacity(Chunks(50));
    // Partitions are added out of offset order, at 3 and then at 0, and the first one is failed,
    // so their order and status must survive the round trip.
    AddPartition(pDrive, 3, 4)->SetStatus(OxPhysPartition::STATUS_FAILED);
    AddPartition(pDrive, 0, 2);
    objects.emplace_back(pDrive);

    OxPhysPartition *pPartition = Factory()->NewPhysPartition();
    pPartition->SetStartLBA(Chunks(7));
    pPartition->SetCapacity(Chunks(3));
    pPartition->SetRebuildProgress(99.125);
    objects.emplace_back(pPartition);
    // Objects straight from the factory, with every field at its default, must round trip as well.
    objects.emplace_back(Factory()->NewHotSparePartition());

    OxLogicalVolume *pVolume = Factory()->NewLogicalVolume();
    Factory()->NewPartialVolume(pVolume)->SetMode(OxPartialVolume::MODE_RAID10);
    Factory()->NewPartialVolume(pVolume);
    objects.emplace_back(pVolume);
    objects.emplace_back(Factory()->NewPartialVolume());

    OxEventLog *pLog = Factory()->NewEventLog();
    for (int i = 0; i < 3; ++i) {
        OxEvent *pEvent = Factory()->NewEvent();
        pEvent->SetDate(QStringLiteral("2024-02-29 23:59:%1").arg(i));
        // Each message holds '<' and double quotes that must be escaped in the written event.
        pEvent->SetMessage(QStringLiteral("Drive <%1> \"unplugged\"").arg(i));
        pLog->AddEvent(pEvent);
    }
    objects.emplace_back(pLog);
    objects.emplace_back(Factory()->NewEventLog());
    objects.emplace_back(Factory()->NewEvent());
    // The notify event's text holds '$', a newline and a tab, which must come back unchanged from
    // an attribute.
    objects.emplace_back(
        new OxNotifyEvent(OxNotifyEvent::EVENT_PSU_FAN_SLOW, QStringLiteral("$B\n\tfan"), 3));
    OxBlob *pBlob = Factory()->NewBlob();
    pBlob->SetData(QByteArray(1000, 'x'));
    objects.emplace_back(pBlob);

    // A round trip succeeds when writing the parsed object gives byte for byte the sentence it was
    // parsed from.
    for (const auto &pObject : objects) {
        const QByteArray sentence = Sentence(*pObject);
        auto pParsed = ParseOne(sentence);
        ASSERT_TRUE(pParsed) << qPrintable(pObject->GetClassName());
        if (pParsed->GetType() == OxObject::TYPE_BLOB)
            static_cast<OxBlob *>(pParsed.get())->GetData();
        EXPECT_EQ(Sentence(*pParsed), sentence) << qPrintable(pObject->GetClassName());
    }
}

TEST(OxXmlProcessor, ParsedBoxIsLinkedLikeTheOriginal)
{
    std::unique_ptr<OxBox> pOriginal(RichBox());
    // The parsed box is compared with its own drives, not the original's, so each pointer must
    // lead into the new tree.
    auto pParsed = ParseOne(Sentence(*pOriginal));
    ASSERT_TRUE(pParsed);
    auto *pBox = static_cast<OxBox *>(pParsed.get());
    ASSERT_EQ(pBox->GetNumLogicalVolumes(), 2u);
    OxLogicalVolume *pMirror = pBox->GetLogicalVolumeAt(0);
    EXPECT_EQ(pMirror->GetHotSpareDrive(), pBox->GetDrive(2));
    OxPartialVolume *pPartial = pMirror->GetPartialVolume(0);
    ASSERT_EQ(pPartial->GetNumMembers(), 2u);
    EXPECT_EQ(pPartial->GetMember(1)->GetDrive(), pBox->GetDrive(1));
    // The member's link back to its partial volume must be set on parse, not only its link to the
    // drive.
    EXPECT_EQ(pPartial->GetMember(1)->GetPartialVolume(), pPartial);
    // A clone of the parsed box writes the same text.
    std::unique_ptr<OxBox> pClone(pBox->Clone());
    // Cloning must copy the links and not only the fields, or the clone would write different
    // text.
    EXPECT_EQ(XmlOf(*pClone), XmlOf(*pBox));
}

// ---- framing ----------------------------------------------------------------

TEST(OxXmlProcessor, SentenceSplitAnywhereIsDeliveredOnceAtTheEnd)
{
    std::unique_ptr<OxSystem> pSystem(RichSystem());
    OxConfigCmd reply;
    // release ends the unique_ptr's ownership, so the system is not deleted twice once the reply
    // holds it.
    reply.SetObject(pSystem.release(), true);
    const QByteArray sentence = Sentence(reply);
    // Pieces of 1, 7 and 200 bytes put the cut points at many places, including inside names,
    // attributes and multi-byte characters.
    for (const int step : { 1, 7, 200 }) {
        Collector collector;
        // This is the offset where the closing tag starts; before it no piece can complete the
        // sentence, so nothing may have been delivered yet.
        const qsizetype lastNewline = sentence.lastIndexOf("</OxConfigCmd>");
        for (qsizetype pos = 0; pos < sentence.size(); pos += step) {
            if (pos < lastNewline) {
                EXPECT_TRUE(collector.deliveries.empty()) << step << " at " << pos;
            }
            // No piece of a valid sentence may make Feed report failure.
            EXPECT_TRUE(collector.Feed(sentence.mid(pos, step)));
        }
        // However the sentence was split, it arrives exactly once and writes back the same text.
        ASSERT_EQ(collector.deliveries.size(), 1u) << step;
        EXPECT_EQ(Sentence(*collector.deliveries.front().pObject), sentence);
    }
}

TEST(OxXmlProcessor, SeveralSentencesInOneReadComeInOrder)
{
    OxTestCmd test;
    OxEventLogCmd log;
    log.SetObject(Factory()->NewEventLog(), true);
    // Two written sentences share one read with two more, one of them self-closing with a space
    // before '/>', followed by CRLF blank lines.
    const QByteArray two = Sentence(test) + Sentence(log);

    Collector collector;
    collector.Feed(two + "<OxTestEmailCmd/><OxExitDaemonCmd />\r\n\r\n");
    ASSERT_EQ(collector.deliveries.size(), 4u);
    EXPECT_EQ(collector.Objects().at(0)->GetType(), OxObject::TYPE_TEST_CMD);
    EXPECT_EQ(collector.Objects().at(1)->GetType(), OxObject::TYPE_EVENT_LOG_CMD);
    EXPECT_EQ(collector.Objects().at(2)->GetType(), OxObject::TYPE_TEST_EMAIL_CMD);
    EXPECT_EQ(collector.Objects().at(3)->GetType(), OxObject::TYPE_EXIT_DAEMON_CMD);

    // The end of one sentence and the start of the next in one line.
    Collector split;
    // The first sentence ends and the second begins in the same line, and that line is cut in the
    // middle of the second start tag.
    split.Feed("<OxTestCmd>\n</OxTestCmd><OxTestCmd ExecInfo='65'");
    split.Feed(">\n</OxTestCmd>\n");
    ASSERT_EQ(split.deliveries.size(), 2u);
    // ExecInfo='65' comes back as "A", as Message='49' gives "1" further down: these attributes
    // are read as character codes.
    EXPECT_EQ(static_cast<OxCommand *>(split.Objects().at(1))->GetExecInfo(), QStringLiteral("A"));
    // Once both sentences are delivered, no half-built root is left.
    EXPECT_EQ(split.processor.GetRootObject(), nullptr);

    // Line ends of either kind, and characters beyond Latin-1, before the cut.
    Collector crlf;
    // CRLF line ends and raw UTF-8 bytes in an attribute come before the point where the first
    // sentence ends.
    crlf.Feed("<OxTestCmd ExecInfo='\xe4\xb8\xad, 8364'>\r\n\r\n</OxTestCmd><OxTestEmailCmd "
              "SMTP_Port='7'/>\r\n");
    ASSERT_EQ(crlf.deliveries.size(), 2u);
    EXPECT_EQ(static_cast<OxTestEmailCmd *>(crlf.Objects().at(1))->GetSMTPPort(), 7u);
    // And in the very line of the cut, under a declaration of another encoding.
    crlf.Feed("<?xml version='1.0' encoding='ISO-8859-1'?><OxTestCmd ExecInfo='\xe4\xb8\xad"
              "\xf0\x9f\x98\x80'/><OxTestEmailCmd SMTP_Port='9'/>\n");
    // The declaration names ISO-8859-1 while the bytes are UTF-8, and the cut falls inside that
    // same line; both further sentences must still arrive, bringing the count to 4.
    ASSERT_EQ(crlf.deliveries.size(), 4u);
    EXPECT_EQ(static_cast<OxTestEmailCmd *>(crlf.Objects().at(3))->GetSMTPPort(), 9u);
}

TEST(OxXmlProcessor, LargeSentenceIsTheSameWhateverTheReads)
{
    // Far larger than one piece the reader is given at a time.
    OxEventLogCmd reply;
    auto *pLog = Factory()->NewEventLog();
    // 3000 events make the sentence larger than 512 KiB, as checked below.
    for (int i = 0; i < 3000; ++i) {
        OxEvent *pEvent = Factory()->NewEvent();
        pEvent->SetDate(QStringLiteral("2024-02-29 23:59:%1").arg(i % 60));
        pEvent->SetMessage(QStringLiteral("Drive %1 of box \u00e9%2 was pulled").arg(i % 5).arg(i));
        pLog->AddEvent(pEvent);
    }
    reply.SetObject(pLog, true);
    QByteArray sentence = Sentence(reply);
    ASSERT_GT(sentence.size(), 512 * 1024);
    OxTestEmailCmd next;
    // The next sentence begins in the last line of this one.
    const QByteArray both = sentence.chopped(2) + Sentence(next) + '\n';
    // One read of the whole text, then pieces of 100000 and 65537 bytes, put the cuts at unrelated
    // offsets inside the large sentence.
    for (const qsizetype step : { both.size(), qsizetype(100000), qsizetype(65537) }) {
        Collector collector;
        for (qsizetype pos = 0; pos < both.size(); pos += step)
            EXPECT_TRUE(collector.Feed(both.mid(pos, step)));
        ASSERT_EQ(collector.deliveries.size(), 2u) << step;
        EXPECT_EQ(Sentence(*collector.Objects().at(0)), sentence) << step;
        EXPECT_EQ(collector.Objects().at(1)->GetType(), OxObject::TYPE_TEST_EMAIL_CMD) << step;
    }
}

TEST(OxXmlProcessor, ManySentencesInOneLineComeInOrder)
{
    // Each one is parsed on its own, without going over the rest of the line
    // again; a character beyond ASCII takes the longer way.
    constexpr int COUNT = 10000;
    // The first line is plain ASCII; the second starts with a comment holding a two-byte
    // character, which sends the whole line down the other path.
    for (const QByteArray &start : { QByteArray(), QByteArray("<!-- \xc3\xa9 -->") }) {
        QByteArray line = start;
        for (int i = 0; i < COUNT; ++i)
            line += "<OxTestEmailCmd SMTP_Port='" + QByteArray::number(i) + "'/>";
        Collector collector;
        // The bytes are pushed and read directly, and posted MetaCall events are drained for as
        // long as IsDelivering is true, because deliveries are queued and not sent during the
        // read.
        collector.device.Push(line + '\n');
        EXPECT_TRUE(collector.processor.ReadFromSocket(&collector.device));
        while (collector.processor.IsDelivering())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        ASSERT_EQ(collector.deliveries.size(), size_t(COUNT));
        // Every 997th sentence is sampled; a port equal to the sentence's index shows the order
        // was kept.
        for (int i = 0; i < COUNT; i += 997) {
            auto *pCommand
                = static_cast<OxTestEmailCmd *>(collector.deliveries.at(i).pObject.get());
            ASSERT_TRUE(pCommand);
            EXPECT_EQ(pCommand->GetSMTPPort(), unsigned(i));
        }
        // Once every sentence in the line is delivered, no memory is counted as held.
        EXPECT_EQ(collector.processor.GetUnfinishedMemory(), 0);
    }
}

// A UTF-8 byte-order mark before a sentence, as some senders put at the
// start of a stream, is passed over: every sentence arrives whole and in
// order, nothing is refused.
TEST(OxXmlProcessor, ByteOrderMarkBeforeASentenceIsPassedOver)
{
    const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray port = "<OxTestEmailCmd SMTP_Port='1'/>";
    const QByteArray info = "<OxTestCmd ExecInfo='233'>\n</OxTestCmd>";
    const QByteArray wide = "<!-- \xc3\xa9 -->";
    struct Case
    {
        const char *name;
        QList<QByteArray> reads;
        size_t sentences;
    };
    // Cases: a mark at the start, marks alone on lines or doubled, one right after a root, one
    // after blanks, one among two-byte characters, and one split across reads with a lone mark as
    // its own read; the third case has three sentences, all others two.
    const Case cases[] = {
        { "at the start", { bom + port + "\n" + info + "\n" }, 2 },
        { "on lines of their own",
            { bom + "\n" + port + "\n" + bom + bom + "\r\n\n" + info + "\n" }, 2 },
        { "after a root in its line", { port + bom + info + "\n" }, 2 },
        { "after blanks", { " \t" + bom + port + "  " + bom + info + "\n" }, 2 },
        { "among wider characters",
            { bom + wide + port + bom + wide + port + " " + bom + info + "\n" }, 3 },
        { "split over reads", { "\xEF\xBB", "\xBF" + port + "\n", bom, "\n" + info + "\n" }, 2 },
    };
    for (const Case &c : cases) {
        Collector collector;
        for (const QByteArray &read : c.reads)
            EXPECT_TRUE(collector.Feed(read)) << c.name;
        // No case may produce an error, since each mark sits where a sentence may begin.
        EXPECT_EQ(collector.NumErrors(), 0) << c.name;
        const std::vector<OxObject *> objects = collector.Objects();
        ASSERT_EQ(objects.size(), c.sentences) << c.name;
        EXPECT_EQ(static_cast<OxTestEmailCmd *>(objects.front())->GetSMTPPort(), 1u) << c.name;
        ASSERT_EQ(objects.back()->GetType(), OxObject::TYPE_TEST_CMD) << c.name;
        // ExecInfo='233' must read as U+00E9, so the marks did not shift the parse of this last
        // sentence.
        EXPECT_EQ(static_cast<OxCommand *>(objects.back())->GetExecInfo(), QStringLiteral("\u00e9"))
            << c.name;
        EXPECT_EQ(collector.processor.GetRootObject(), nullptr) << c.name;
    }
}

// The memory an unfinished sentence holds is what the server bounds: the
// objects count, not only the text that made them.
TEST(OxXmlProcessor, UnfinishedMemoryCountsTheObjectsBuilt)
{
    constexpr int COUNT = 5000;
    Collector log;
    // No closing tag is sent, so the sentence stays unfinished with 5000 events attached to its
    // root.
    log.Feed("<OxEventLog>\n" + QByteArray("<OxEvent/>").repeated(COUNT) + "\n");
    ASSERT_NE(log.processor.GetRootObject(), nullptr);
    const qint64 iHeld = log.processor.GetUnfinishedMemory();
    // Each event counts at least its object size, and the total exceeds ten times the unfinished
    // text, so built objects are counted and not only bytes.
    EXPECT_GE(iHeld, COUNT * qint64(sizeof(OxEvent)));
    EXPECT_GT(iHeld, 10 * log.processor.GetUnfinishedSize());

    // Objects attached to nothing go with their element.
    Collector nested;
    // Nested commands attach to nothing, so each is released when its element closes and the
    // memory held stays below 5000 command objects.
    nested.Feed("<OxTestCmd>\n" + QByteArray("<OxTestCmd/>").repeated(COUNT) + "\n");
    ASSERT_NE(nested.processor.GetRootObject(), nullptr);
    EXPECT_LT(nested.processor.GetUnfinishedMemory(), COUNT * qint64(sizeof(OxTestCmd)));

    // Nothing is held once the sentence is complete, or refused.
    log.Feed("</OxEventLog>\n");
    ASSERT_EQ(log.deliveries.size(), 1u);
    EXPECT_EQ(log.processor.GetUnfinishedMemory(), 0);
    // This end tag does not match the open OxTestCmd, so the sentence is refused with one error
    // and its held memory drops to 0.
    nested.Feed("</OxSystem>\n");
    EXPECT_EQ(nested.NumErrors(), 1);
    EXPECT_EQ(nested.processor.GetUnfinishedMemory(), 0);
}

TEST(OxXmlProcessor, BlankLinesAndLineEndsAreWhitespace)
{
    Collector collector;
    // Blank lines, lone CRLFs and space-only lines inside the command are whitespace; the system
    // inside it becomes the command's object, and eResult='3' gives result 3.
    collector.Feed("\n\n<OxTestCmd eResult='3'>\n\n\r\n   \n");
    collector.Feed("\t<OxSystem name='' Modified='0' NeedsPassword='1'>\n\n</OxSystem>\n");
    // The inner system's closing tag must not count as the end of the sentence.
    EXPECT_TRUE(collector.deliveries.empty());
    collector.Feed("</OxTestCmd>\n\n\n");
    ASSERT_EQ(collector.deliveries.size(), 1u);
    auto *pCommand = static_cast<OxCommand *>(collector.Objects().front());
    EXPECT_EQ(pCommand->GetResult(), 3u);
    ASSERT_NE(pCommand->GetObject(), nullptr);
    EXPECT_EQ(pCommand->GetObject()->GetType(), OxObject::TYPE_SYSTEM);
}

TEST(OxXmlProcessor, PartialLineWaitsForItsEnd)
{
    Collector collector;
    // The line has no end yet, so no root is started and the bytes stay unread in the device until
    // the rest arrives.
    collector.Feed("<OxTestEmailCmd SMTP_Port='2");
    EXPECT_EQ(collector.processor.GetRootObject(), nullptr);
    EXPECT_GT(collector.device.Unread(), 0);
    collector.Feed("6'/>\n");
    ASSERT_EQ(collector.deliveries.size(), 1u);
}

// ---- attaching --------------------------------------------------------------

TEST(OxXmlProcessor, ChildrenAttachAsTheCreatorTableSays)
{
    // The event log inside the command becomes its object, and the events become the log's
    // children in document order.
    const QByteArray sentence = "<OxTestCmd>\n"
                                "<OxEventLog>\n"
                                "\t<OxEvent Message='49'/>\n"
                                "\t<OxEvent Message='50'/>\n"
                                "\t</OxEventLog>\n"
                                "</OxTestCmd>\n\n";
    auto pParsed = ParseOne(sentence);
    ASSERT_TRUE(pParsed);
    auto *pLog = dynamic_cast<OxEventLog *>(static_cast<OxCommand *>(pParsed.get())->GetObject());
    ASSERT_TRUE(pLog);
    ASSERT_EQ(pLog->GetNumEvents(), 2u);
    EXPECT_EQ(pLog->GetEventAt(0)->GetMessage(), QStringLiteral("1"));
    EXPECT_EQ(pLog->GetEventAt(1)->GetMessage(), QStringLiteral("2"));

    struct Case
    {
        const char *sentence;
        int payloadType; // 0: none
    };
    // Each row gives the type of the command's object after parsing, or 0 when none is attached.
    const Case cases[] = {
        { "<OxConfigCmd><OxBox id='1'/></OxConfigCmd>", OxObject::TYPE_BOX },
        { "<OxConfigCmd><OxConfiguration></OxConfiguration></OxConfigCmd>",
            OxObject::TYPE_CONFIGURATION },
        { "<OxTestCmd><OxEvent/></OxTestCmd>", OxObject::TYPE_EVENT },
        // A second payload replaces the first (which is deleted).
        { "<OxTestCmd><OxEvent/><OxSystem name=''></OxSystem></OxTestCmd>", OxObject::TYPE_SYSTEM },
        // Commands are attached to nothing; the outer one is still delivered.
        { "<OxTestCmd><OxTestCmd><OxSystem/></OxTestCmd></OxTestCmd>", 0 },
        // Objects without a row in the table stay unattached.
        { "<OxTestCmd><OxPhysDrive/><OxPartialVolume/><OxBlob TextSize='4'>"
          "<Data value='T3g='/></OxBlob><OxNotifyEvent Type='1'/></OxTestCmd>",
            0 },
        { "<OxTestCmd><Data><Volumes><PP/></Volumes></Data></OxTestCmd>", 0 },
    };
    for (const Case &c : cases) {
        auto pObject = ParseOne(QByteArray(c.sentence) + "\n\n");
        ASSERT_TRUE(pObject) << c.sentence;
        OxObject *pPayload = static_cast<OxCommand *>(pObject.get())->GetObject();
        EXPECT_EQ(pPayload ? pPayload->GetType() : 0, c.payloadType) << c.sentence;
    }
}

TEST(OxXmlProcessor, ChildIsAttachedBeforeItsAttributesAreRead)
{
    // The drive refuses a slot its box does not count yet: it is in the box
    // when its id is read.
    auto pParsed = ParseOne("<OxBox><OxPhysDrive id='0'/><OxPhysDrive id='1'/></OxBox>\n");
    ASSERT_TRUE(pParsed);
    EXPECT_EQ(static_cast<OxBox *>(pParsed.get())->GetNumDrives(), 2u);
}

TEST(OxXmlProcessor, ConfigurationKeepsItsSystems)
{
    // Both systems must stay in the configuration, not only the last one parsed.
    auto pParsed = ParseOne("<OxConfiguration>\n<OxSystem name='97'>\n</OxSystem>\n"
                            "<OxSystem name='98'>\n</OxSystem>\n</OxConfiguration>\n");
    ASSERT_TRUE(pParsed);
    EXPECT_EQ(static_cast<OxConfiguration *>(pParsed.get())->GetNumSystems(), 2u);
}

// ---- errors -----------------------------------------------------------------

TEST(OxXmlProcessor, RefusedTextGivesOneErrorAndTheNextSentenceParses)
{
    struct Case
    {
        const char *text;
    };
    // Cases: an unknown element, a mismatched end tag, an unknown child, plain text, a repeated
    // attribute, and byte-order marks inside a tag and after a comment.
    const Case cases[] = {
        { "<OxUnknown/>\n" },
        { "<OxTestCmd></OxConfigCmd>\n" },
        { "<OxSystem name=''><OxBx/></OxSystem>\n" },
        { "garbage\n" },
        { "<OxTestCmd a='1' a='2'/>\n" },
        // A byte-order mark where no sentence can begin.
        { "<OxTestCmd ExecInfo='65'\xEF\xBB\xBF/>\n" },
        { "<!-- note -->\xEF\xBB\xBF<OxTestCmd/>\n" },
    };
    for (const Case &c : cases) {
        Collector collector;
        // A refused sentence makes Feed return false and gives exactly one XML_ERROR_PARSE
        // delivery, leaves no root, and does not stop the next sentence from parsing.
        EXPECT_FALSE(collector.Feed(c.text)) << c.text;
        ASSERT_EQ(collector.deliveries.size(), 1u) << c.text;
        EXPECT_EQ(collector.deliveries.front().iError, OxXmlProcessor::XML_ERROR_PARSE);
        EXPECT_EQ(collector.processor.GetRootObject(), nullptr);
        EXPECT_TRUE(collector.Feed("<OxTestEmailCmd/>\n\n")) << c.text;
        ASSERT_EQ(collector.deliveries.size(), 2u) << c.text;
        EXPECT_TRUE(collector.deliveries.back().pObject) << c.text;
    }
}

TEST(OxXmlProcessor, SentenceBeforeAnErrorIsDeliveredFirst)
{
    Collector collector;
    // The valid sentence in the same read is delivered first, then the error for the broken one.
    EXPECT_FALSE(collector.Feed("<OxTestEmailCmd/>\n\n<OxTestCmd><</OxTestCmd>\n"));
    ASSERT_EQ(collector.deliveries.size(), 2u);
    EXPECT_TRUE(collector.deliveries.at(0).pObject);
    EXPECT_EQ(collector.deliveries.at(1).iError, OxXmlProcessor::XML_ERROR_PARSE);
}

TEST(OxXmlProcessor, NoSocketIsErrorZero)
{
    Collector collector;
    // A null device is refused at once, but the error still arrives as a later delivery, like
    // every other result.
    EXPECT_FALSE(collector.processor.ReadFromSocket(nullptr));
    Collector::Deliver();
    ASSERT_EQ(collector.deliveries.size(), 1u);
    EXPECT_EQ(collector.deliveries.front().iError, OxXmlProcessor::XML_ERROR_NO_SOCKET);
}

// ---- delivery ---------------------------------------------------------------

TEST(OxXmlProcessor, DeliveryComesAfterTheReadReturns)
{
    Collector collector;
    collector.device.Push("<OxTestEmailCmd/>\n");
    // Nothing is delivered during ReadFromSocket itself; the sentence comes only when posted
    // events are run.
    EXPECT_TRUE(collector.processor.ReadFromSocket(&collector.device));
    EXPECT_TRUE(collector.deliveries.empty());
    Collector::Deliver();
    EXPECT_EQ(collector.deliveries.size(), 1u);
}

TEST(OxXmlProcessor, ReceiverMayDeleteTheProcessor)
{
    auto *pProcessor = new OxXmlProcessor;
    // The QPointer becomes null once the processor is deleted, which is how the test sees the
    // deletion.
    QPointer<OxXmlProcessor> guard(pProcessor);
    int delivered = 0;
    QObject::connect(pProcessor, &OxXmlProcessor::SentenceReady, [&](OxObject *pObject) {
        ++delivered;
        delete pObject;
        delete pProcessor; // the connection goes away in the handler
    });
    FeedDevice device;
    // Three sentences are queued, the last unfinished; deleting the processor in the first
    // delivery must stop the rest, so only one arrives.
    device.Push("<OxTestEmailCmd/>\n<OxTestEmailCmd/>\n<OxTestCmd>\n");
    EXPECT_TRUE(pProcessor->ReadFromSocket(&device));
    Collector::Deliver();
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(guard.isNull());
}

TEST(OxXmlProcessor, NestedEventLoopInTheReceiverGetsTheNextSentence)
{
    OxXmlProcessor processor;
    QStringList order;
    // The handler of the first sentence runs a nested event loop; the second sentence must be
    // delivered inside that loop, before "closed" is recorded.
    QObject::connect(&processor, &OxXmlProcessor::SentenceReady, [&](OxObject *pObject) {
        order.append(pObject->GetClassName());
        const bool bFirst = order.size() == 1;
        delete pObject;
        if (bFirst) {
            // A modal box: the next reply is handled while it is open.
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
                order.append(QStringLiteral("closed"));
                loop.quit();
            });
            loop.exec();
        }
    });
    FeedDevice device;
    device.Push("<OxTestEmailCmd/>\n<OxExitDaemonCmd />\n");
    processor.ReadFromSocket(&device);
    Collector::Deliver();
    EXPECT_EQ(order,
        (QStringList { QStringLiteral("OxTestEmailCmd"), QStringLiteral("OxExitDaemonCmd"),
            QStringLiteral("closed") }));
}

TEST(OxXmlProcessor, UnconnectedRootsAreNotLeaked)
{
    OxXmlProcessor processor;
    FeedDevice device;
    // No receiver is connected and the second sentence is left unfinished; the test passes if
    // destroying the processor with both still around does not crash.
    device.Push("<OxTestCmd><OxSystem/></OxTestCmd>\n<OxTestCmd><OxSystem>\n");
    EXPECT_TRUE(processor.ReadFromSocket(&device));
    Collector::Deliver();
    // The half-built second sentence goes with the processor.
}

// ---- files ------------------------------------------------------------------

TEST(OxXmlProcessor, FileIsReadSynchronously)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::unique_ptr<OxBox> pBox(RichBox());
    const QString xml = XmlOf(*pBox);

    struct Case
    {
        const char *name;
        QString content;
        int error; // -1: one object
    };
    // Cases: a whole box, the box after an XML declaration, two roots, the first half of the box,
    // an empty file, and a DTD in front of the box.
    const Case cases[] = {
        { "box", xml, -1 },
        { "declaration", QStringLiteral("<?xml version=\"1.0\"?>\n") + xml, -1 },
        { "two roots", xml + xml, OxXmlProcessor::XML_ERROR_PARSE },
        { "truncated", xml.left(xml.size() / 2), OxXmlProcessor::XML_ERROR_PARSE },
        { "empty", QString(), OxXmlProcessor::XML_ERROR_PARSE },
        { "dtd", QStringLiteral("<!DOCTYPE OxBox []>") + xml, OxXmlProcessor::XML_ERROR_PARSE },
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".xml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content.toUtf8());
        file.close();

        OxXmlProcessor processor;
        std::vector<std::unique_ptr<OxObject>> objects;
        std::vector<int> errors;
        QObject::connect(&processor, &OxXmlProcessor::SentenceReady,
            [&](OxObject *pObject) { objects.emplace_back(pObject); });
        QObject::connect(
            &processor, &OxXmlProcessor::Error, [&](int code) { errors.push_back(code); });
        // ReadFromFile returns true only when the file holds exactly one object; success gives one
        // object and no error, and failure gives one error and no object.
        EXPECT_EQ(processor.ReadFromFile(path), c.error < 0) << c.name;
        if (c.error < 0) {
            ASSERT_EQ(objects.size(), 1u) << c.name;
            EXPECT_TRUE(errors.empty()) << c.name;
            EXPECT_EQ(XmlOf(*objects.front()), xml) << c.name;
        } else {
            EXPECT_TRUE(objects.empty()) << c.name;
            EXPECT_EQ(errors, std::vector<int> { c.error }) << c.name;
        }
    }

    OxXmlProcessor processor;
    std::vector<int> errors;
    QObject::connect(&processor, &OxXmlProcessor::Error, [&](int code) { errors.push_back(code); });
    // A file that does not exist gives XML_ERROR_FILE_OPEN through the Error signal.
    EXPECT_FALSE(processor.ReadFromFile(dir.filePath(QStringLiteral("missing.xml"))));
    EXPECT_EQ(errors, std::vector<int> { OxXmlProcessor::XML_ERROR_FILE_OPEN });
    // A FIFO is no file to read: refused at once, not waited on.
    const QString fifo = dir.filePath(QStringLiteral("fifo.xml"));
    // Opening a FIFO with no writer would block, so the processor must refuse it with
    // XML_ERROR_FILE_OPEN rather than wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(processor.ReadFromFile(fifo));
    EXPECT_EQ(errors,
        (std::vector<int> { OxXmlProcessor::XML_ERROR_FILE_OPEN, OxXmlProcessor::XML_ERROR_FILE_OPEN }));
}

TEST(OxXmlProcessor, KnowsExactlyTheObjectElements)
{
    OxXmlProcessor processor;
    // All 26 element names that must create an object of the same class name.
    const char *const known[] = {
        "OxConfiguration",
        "OxSystem",
        "OxBox",
        "OxPhysDrive",
        "OxPhysPartition",
        "OxHotSparePartition",
        "OxLogicalVolume",
        "OxPartialVolume",
        "OxBlob",
        "OxEvent",
        "OxEventLog",
        "OxTestCmd",
        "OxConfigCmd",
        "OxMicrocodeCmd",
        "OxPeekPokeCmd",
        "OxNotifyPolicyCmd",
        "OxPasswordInfoCmd",
        "OxRebuildDriveCmd",
        "OxMountDriveCmd",
        "OxScanDevicesCmd",
        "OxEventLogCmd",
        "OxExitDaemonCmd",
        "OxEmailNotifyCmd",
        "OxTestEmailCmd",
        "OxEmailStatusCmd",
        "OxNotifyEvent",
    };
    for (const char *pName : known) {
        EXPECT_TRUE(processor.IsKnownElement(QString::fromLatin1(pName))) << pName;
        // bAttached starts true, so the check below shows CreateObject sets it false when there is
        // no parent.
        bool bAttached = true;
        std::unique_ptr<OxObject> pObject(
            processor.CreateObject(QLatin1String(pName), nullptr, bAttached));
        ASSERT_TRUE(pObject) << pName;
        EXPECT_FALSE(bAttached);
        EXPECT_EQ(pObject->GetClassName(), QLatin1String(pName));
    }
    // Data, PP and Volumes appear inside sentences but are not object elements; the lowercase and
    // plural names show the match is exact, and the empty name is refused too.
    for (const char *pName : { "Data", "PP", "Volumes", "oxbox", "OxBoxes", "" }) {
        EXPECT_FALSE(processor.IsKnownElement(QString::fromLatin1(pName))) << pName;
        bool bAttached = true;
        EXPECT_EQ(processor.CreateObject(QLatin1String(pName), nullptr, bAttached), nullptr);
    }
}

} // namespace
