/*
 * Feeds hostile or broken sentences to the XML processor through Collector and checks how each
 * ends. The table aCases gives each input as a function, the expected Outcome and an optional
 * check of the delivered object. UseObject writes and clones every delivered object, and any
 * command payload, before the outcome is judged. An Error case must also leave the processor able
 * to deliver the next sentence. The stream tests at the end feed several pieces to one collector,
 * and cut or damage a real configuration sentence at every third byte.
 */
#include "OxBlob.h"
#include "OxBox.h"
#include "OxEventLog.h"
#include "OxHotSparePartition.h"
#include "OxLogicalVolume.h"
#include "OxMicrocodeCmd.h"
#include "OxPartialVolume.h"
#include "OxPeekPokeCmd.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSystem.h"
#include "SentenceTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace OxSentenceTest;

// Hostile or broken input from the network: every case ends in a clean parse
// error or in an object the parser refused to build into the tree, never in
// a crash, an assertion, a hang or an unbounded allocation. Whatever is
// delivered must survive writing, cloning and deletion.

namespace {

// Capacities and LBAs below are built in units of this many, 0x100000.
constexpr quint64 CHUNK = 0x100000;

QByteArray Repeat(const QByteArray &piece, int count)
{
    QByteArray result;
    result.reserve(piece.size() * count);
    for (int i = 0; i < count; ++i)
        result += piece;
    return result;
}

QByteArray Drive(int id, quint64 capacityChunks, const QByteArray &children = QByteArray())
{
    // A drive with the given id whose Capacity is capacityChunks chunks, with children inside.
    return "<OxPhysDrive id='" + QByteArray::number(id) + "' Capacity='"
        + QByteArray::number(capacityChunks * CHUNK) + "'>\n" + children + "</OxPhysDrive>\n";
}

QByteArray Partition(quint64 startChunk, quint64 sizeChunks, const QByteArray &extra = {})
{
    // EndLBA is the start of the last chunk: Partition(0, 10) spans 0 to 9 * CHUNK. With
    // sizeChunks 0 the unsigned sum wraps, and EndLBA becomes 2^64 - CHUNK, far past any drive.
    return "<OxPhysPartition StartLBA='" + QByteArray::number(startChunk * CHUNK) + "' EndLBA='"
        + QByteArray::number((startChunk + sizeChunks - 1) * CHUNK) + "'" + extra + "/>\n";
}

QByteArray Member(int position, int driveId, quint64 startLBA)
{
    // A PP member element; startLBA is taken as given, not in chunks, so tests pass a chunk
    // multiple to name a partition start.
    return "<PP PVPosn='" + QByteArray::number(position) + "' DriveId='"
        + QByteArray::number(driveId) + "' StartLBA='" + QByteArray::number(startLBA) + "'/>\n";
}

// Exercises what was delivered the way the receivers will.
void UseObject(OxObject *pObject)
{
    (void)XmlOf(*pObject);
    // Boxes and systems are cloned and the clone written as well; a command hands its payload on,
    // which goes through the same steps.
    if (pObject->GetType() == OxObject::TYPE_BOX) {
        std::unique_ptr<OxBox> pClone(static_cast<OxBox *>(pObject)->Clone());
        (void)XmlOf(*pClone);
    }
    if (pObject->GetType() == OxObject::TYPE_SYSTEM) {
        std::unique_ptr<OxSystem> pClone(static_cast<OxSystem *>(pObject)->Clone());
        (void)XmlOf(*pClone);
    }
    // dynamic_cast, since commands come in many types and other objects are no commands.
    if (auto *pCommand = dynamic_cast<OxCommand *>(pObject)) {
        if (OxObject *pPayload = pCommand->GetObject())
            UseObject(pPayload);
    }
}

enum class Outcome {
    Error, // Error(1), nothing delivered
    Delivered, // one object, no error
    Waiting, // nothing yet: the sentence is not complete
};

// One table row: name becomes the test name, input builds the bytes to feed, and check runs only
// when one object was delivered.
struct AdversarialCase
{
    const char *name;
    std::function<QByteArray()> input;
    Outcome outcome;
    std::function<void(OxObject *)> check; // for a delivered object
};

class ParserAdversarial : public ::testing::TestWithParam<AdversarialCase>
{
};

// Feed returns whether the input was accepted. Deliveries are used before any expectation, so a
// malformed object shows up as a crash in every kind of case.
TEST_P(ParserAdversarial, EndsCleanly)
{
    const AdversarialCase &c = GetParam();
    Collector collector;
    const bool bAccepted = collector.Feed(c.input());
    for (const Delivery &delivery : collector.deliveries) {
        if (delivery.pObject)
            UseObject(delivery.pObject.get());
    }
    switch (c.outcome) {
    case Outcome::Error:
        EXPECT_FALSE(bAccepted);
        ASSERT_EQ(collector.deliveries.size(), 1u);
        EXPECT_EQ(collector.deliveries.front().iError, OxXmlProcessor::XML_ERROR_PARSE);
        // The processor is usable again.
        collector.Feed("\n<OxTestEmailCmd/>\n");
        ASSERT_EQ(collector.deliveries.size(), 2u);
        EXPECT_TRUE(collector.deliveries.back().pObject);
        break;
    case Outcome::Delivered:
        EXPECT_TRUE(bAccepted);
        ASSERT_EQ(collector.deliveries.size(), 1u);
        ASSERT_TRUE(collector.deliveries.front().pObject);
        if (c.check)
            c.check(collector.deliveries.front().pObject.get());
        break;
    case Outcome::Waiting:
        EXPECT_TRUE(bAccepted);
        EXPECT_TRUE(collector.deliveries.empty());
        // Waiting means the processor holds a root object under construction.
        EXPECT_NE(collector.processor.GetRootObject(), nullptr);
        break; // the half-built tree goes with the processor
    }
}

OxBox *BoxOf(OxObject *pObject)
{
    return static_cast<OxBox *>(pObject);
}

const AdversarialCase aCases[] = {
    // ---- sizes read from attributes
    { "HugeTextSize",
        [] {
            // A TextSize far above MAX_TEXT_SIZE makes the whole sentence a parse error, here
            // inside a firmware command.
            return QByteArray("<OxMicrocodeCmd>\n<OxBlob checksum=\"1\" TextSize='4294967295'>\n"
                              "<Data value='AAAA' />\n</OxBlob>\n</OxMicrocodeCmd>\n");
        },
        Outcome::Error, {} },
    { "TextSizeJustAboveTheLimit",
        [] {
            // One past the limit is already an error.
            return "<OxBlob TextSize='" + QByteArray::number(OxBlob::MAX_TEXT_SIZE + 1)
                + "'></OxBlob>\n";
        },
        Outcome::Error, {} },
    { "MoreDataThanTextSize",
        [] {
            // TextSize 8 keeps only QUJDQUJD of the first Data child, which decodes to ABCABC; the
            // other 999 children add nothing.
            return "<OxMicrocodeCmd>\n<OxBlob TextSize='8'>\n"
                + Repeat("<Data value='QUJDQUJDQUJD' />\n", 1000)
                + "</OxBlob>\n</OxMicrocodeCmd>\n";
        },
        Outcome::Delivered,
        [](OxObject *p) {
            EXPECT_EQ(
                static_cast<OxMicrocodeCmd *>(p)->GetImage()->GetData(), QByteArray("ABCABC"));
        } },
    { "HugeLength",
        [] {
            // The claimed length is kept as sent, but none of the 400 data bytes sent are kept.
            return QByteArray("<OxPeekPokeCmd ReadOp='0' Length='2147483647'>\n")
                + Repeat("<Data value='ff ff ff ff' />\n", 100) + "</OxPeekPokeCmd>\n";
        },
        Outcome::Delivered,
        [](OxObject *p) {
            auto *pCommand = static_cast<OxPeekPokeCmd *>(p);
            EXPECT_TRUE(pCommand->GetData().isEmpty());
            EXPECT_EQ(pCommand->GetLength(), 2147483647);
        } },
    { "NegativeLength",
        [] {
            // A negative length keeps no data either.
            return QByteArray("<OxPeekPokeCmd Length='-7'><Data value='1 2'/></OxPeekPokeCmd>\n");
        },
        Outcome::Delivered,
        [](OxObject *p) { EXPECT_TRUE(static_cast<OxPeekPokeCmd *>(p)->GetData().isEmpty()); } },
    { "LengthAboveTheBytesSent",
        [] {
            // Length 512 with two bytes sent: the data and the received count hold only those two.
            return QByteArray("<OxPeekPokeCmd ReadOp='0' Length='512'>\n<Data value='1 2'/>\n"
                              "</OxPeekPokeCmd>\n");
        },
        Outcome::Delivered,
        [](OxObject *p) {
            auto *pCommand = static_cast<OxPeekPokeCmd *>(p);
            EXPECT_EQ(pCommand->GetData(), QByteArray("\x01\x02"));
            EXPECT_EQ(pCommand->GetReceivedDataCount(), 2);
        } },
    // ---- attributes per start tag, counted before the XML reader sees them
    { "AttributesAtTheLimit",
        [] {
            // Exactly MAX_ATTRIBUTES attributes are accepted; each value holds an equals sign,
            // which must not be counted as another attribute.
            QByteArray tag = "<OxTestCmd";
            for (int i = 0; i < OxXmlProcessor::MAX_ATTRIBUTES; ++i)
                tag += " a" + QByteArray::number(i) + "='x=y'";
            return tag + "/>\n";
        },
        Outcome::Delivered, {} },
    { "AttributesAboveTheLimitOverSeveralLines",
        [] {
            // One over the limit, with the attributes spread over lines, so the count carries from
            // one line to the next.
            QByteArray tag = "<OxTestCmd\n";
            for (int i = 0; i <= OxXmlProcessor::MAX_ATTRIBUTES; ++i)
                tag += " a" + QByteArray::number(i) + "=\"1\"\n";
            return tag + "/>\n";
        },
        Outcome::Error, {} },
    { "AttributesAboveTheLimitInAChild",
        [] {
            // The limit applies to any start tag, here a child of the command.
            QByteArray tag = "<OxTestCmd>\n<Data";
            for (int i = 0; i <= OxXmlProcessor::MAX_ATTRIBUTES; ++i)
                tag += " a" + QByteArray::number(i) + "=''";
            return tag + "/>\n</OxTestCmd>\n";
        },
        Outcome::Error, {} },
    { "AttributesAboveTheLimitUnderANameXmlAllowsOverLines",
        [] {
            // U+3021: a name start to XML, though no letter.
            QByteArray tag = "<OxTestCmd>\n<\xe3\x80\xa1";
            // A line break every 30 attributes, under an element name that begins with no letter.
            for (int i = 0; i <= OxXmlProcessor::MAX_ATTRIBUTES; ++i)
                tag += (i % 30 == 0 ? "\n" : " ") + ("a" + QByteArray::number(i)) + "=''";
            return tag + "/>\n</OxTestCmd>\n";
        },
        Outcome::Error, {} },
    { "AttributesAboveTheLimitAfterAQuoteInAComment",
        [] {
            // The apostrophe inside the comment must not be taken to open a quoted value that
            // would hide the attributes after it.
            QByteArray tag = "<OxTestCmd>\n<!-- <x ' -->\n<Data";
            for (int i = 0; i <= OxXmlProcessor::MAX_ATTRIBUTES; ++i)
                tag += " a" + QByteArray::number(i) + "=''";
            return tag + "/>\n</OxTestCmd>\n";
        },
        Outcome::Error, {} },
    { "EqualsSignsOutsideStartTagsAreNoAttributes",
        [] {
            // MAX_ATTRIBUTES + 1 equals pairs inside a comment, a CDATA section and a processing
            // instruction: none is a start tag, so none counts.
            const QByteArray many = Repeat(" b=1", OxXmlProcessor::MAX_ATTRIBUTES + 1);
            return "<OxTestCmd>\n<!-- <a" + many + "> -->\n<![CDATA[<a" + many + ">]]>\n<?pi <a"
                + many + "> ?>\n</OxTestCmd>\n";
        },
        Outcome::Delivered, {} },
    // ---- framing
    { "LineWithNoEnd",
        [] {
            // MAX_LINE_LENGTH + 1 bytes with no line end are already an error; the processor does
            // not wait for the line to end.
            return "<OxTestCmd ExecInfo='" + QByteArray(OxXmlProcessor::MAX_LINE_LENGTH + 1, '1');
        },
        Outcome::Error, {} },
    { "OverlongLine",
        [] {
            // The same with the line ended.
            return "<OxTestCmd ExecInfo='" + QByteArray(OxXmlProcessor::MAX_LINE_LENGTH, '1')
                + "'/>\n";
        },
        Outcome::Error, {} },
    { "OverlongSentence",
        [] {
            // floor(MAX_SENTENCE_SIZE / 100000) + 1 lines of over 100000 bytes each always add up
            // to more than MAX_SENTENCE_SIZE.
            return "<OxTestCmd>\n"
                + Repeat("<Data value='" + QByteArray(100000, 'x') + "'/>\n",
                    int(OxXmlProcessor::MAX_SENTENCE_SIZE / 100000) + 1)
                + "</OxTestCmd>\n";
        },
        Outcome::Error, {} },
    { "DeepNesting", [] { return "<OxTestCmd>" + Repeat("<a>", 10000) + "\n"; }, Outcome::Error,
        {} },
    { "DeepNestingOfObjects", [] { return Repeat("<OxTestCmd>\n", OxXmlProcessor::MAX_DEPTH + 1); },
        Outcome::Error, {} },
    { "NestingAtTheLimit",
        [] {
            // MAX_DEPTH nested commands are accepted; the case before shows that MAX_DEPTH + 1
            // open tags end in an error before the sentence is complete.
            return Repeat("<OxTestCmd>", OxXmlProcessor::MAX_DEPTH)
                + Repeat("</OxTestCmd>", OxXmlProcessor::MAX_DEPTH) + "\n";
        },
        Outcome::Delivered, {} },
    { "TruncatedSentence",
        [] {
            // Open tags with nothing wrong yet: the processor waits for the rest.
            return QByteArray("<OxSystem name=''>\n\t<OxBox id='0'>\n\t\t<OxPhysDrive id='0'>\n");
        },
        Outcome::Waiting, {} },
    { "TruncatedInsideATag",
        [] { return QByteArray("<OxConfigCmd>\n<OxBox id='0' SerialNumber='65, \n"); },
        Outcome::Waiting, {} },
    // ---- malformed and foreign content
    { "UnknownRoot", [] { return QByteArray("<Sentence/>\n"); }, Outcome::Error, {} },
    { "UnknownChildOfACommand",
        [] { return QByteArray("<OxTestCmd>\n<Foo a='1'><Bar/></Foo>\n</OxTestCmd>\n"); },
        Outcome::Delivered, {} },
    { "UnknownChildOfASystem",
        [] { return QByteArray("<OxSystem name=''>\n<Foo/>\n</OxSystem>\n"); }, Outcome::Error,
        {} },
    { "MismatchedEndTag", [] { return QByteArray("<OxTestCmd>\n</OxSystem>\n"); }, Outcome::Error,
        {} },
    { "Dtd",
        [] {
            // Any DOCTYPE is an error, even one whose entity is small.
            return QByteArray("<!DOCTYPE OxTestCmd [<!ENTITY a 'aaaaaaaaaa'>]>\n"
                              "<OxTestCmd ExecInfo='&a;'/>\n");
        },
        Outcome::Error, {} },
    { "AttributeDeclarationsOverManyLines",
        [] {
            // Refused at its first line: the reader's handling of these is
            // quadratic.
            QByteArray dtd = "<!DOCTYPE OxTestCmd [\n";
            for (int i = 0; i < 20000; ++i)
                dtd += "<!ATTLIST OxTestCmd a" + QByteArray::number(i) + " CDATA 'x'>\n";
            return dtd + "]>\n<OxTestCmd/>\n";
        },
        Outcome::Error, {} },
    { "UndeclaredEntity", [] { return QByteArray("<OxTestCmd ExecInfo='&lol;'/>\n"); },
        Outcome::Error, {} },
    { "InvalidUtf8", [] { return QByteArray("<OxTestCmd ExecInfo='\xff\xfe\xc0\x80'/>\n"); },
        Outcome::Error, {} },
    { "NulByte",
        [] {
            // sizeof minus one drops only the closing terminator, so the NUL between 1 and 2 is
            // fed.
            const char text[] = "<OxTestCmd ExecInfo='1\0002'/>\n";
            return QByteArray(text, sizeof(text) - 1);
        },
        Outcome::Error, {} },
    { "NonAsciiInACodeList", [] { return QByteArray("<OxTestCmd ExecInfo='\xc3\xa9, 65'/>\n"); },
        Outcome::Delivered,
        [](OxObject *p) {
            // The non-ASCII part of the code list reads as 0 and 65 as A, and the command is still
            // delivered.
            EXPECT_EQ(
                static_cast<OxCommand *>(p)->GetExecInfo(), QString(QChar(0)) + QLatin1Char('A'));
        } },
    { "MalformedNumbers",
        [] {
            // An id, temperature, change count and flag that are not numbers still give a
            // delivered box.
            return QByteArray("<OxBox id='x' Temperature='1e9' HowChanged='-1' "
                              "SystemFanSpeedOK='yes'></OxBox>\n");
        },
        Outcome::Delivered, {} },
    // ---- object counts
    { "TooManyObjects",
        [] {
            // MAX_OBJECTS children plus the outer command is one object over the limit.
            return "<OxTestCmd>\n" + Repeat("<OxTestCmd/>", OxXmlProcessor::MAX_OBJECTS) + "\n"
                + "</OxTestCmd>\n";
        },
        Outcome::Error, {} },
    { "TooManyPartitionsOnADrive",
        [] {
            QByteArray partitions;
            // MAX_PARTITIONS_PER_DRIVE + 1 one-chunk partitions placed side by side, all inside
            // the 1000-chunk drive, so only their count is wrong.
            for (unsigned i = 0; i <= OxXmlProcessor::MAX_PARTITIONS_PER_DRIVE; ++i)
                partitions += Partition(i, 1);
            return "<OxBox>\n" + Drive(0, 1000, partitions) + "</OxBox>\n";
        },
        Outcome::Error, {} },
    { "TooManyBoxes",
        [] {
            QByteArray boxes;
            // One box past MAX_BOXES, each with its own id.
            for (unsigned i = 0; i <= OxXmlProcessor::MAX_BOXES; ++i)
                boxes += "<OxBox id='" + QByteArray::number(i) + "'/>\n";
            return "<OxSystem name=''>\n" + boxes + "</OxSystem>\n";
        },
        Outcome::Error, {} },
    { "TooManyVolumes",
        [] {
            QByteArray volumes;
            // One volume past MAX_LOGICAL_VOLUMES, each with its own id.
            for (unsigned i = 0; i <= OxXmlProcessor::MAX_LOGICAL_VOLUMES; ++i)
                volumes += "<OxLogicalVolume id='" + QByteArray::number(i) + "'/>\n";
            return "<OxBox>\n" + volumes + "</OxBox>\n";
        },
        Outcome::Error, {} },
    // ---- drives
    { "DuplicateDriveIds", [] { return "<OxBox>\n" + Drive(0, 10) + Drive(0, 10) + "</OxBox>\n"; },
        Outcome::Error, {} },
    { "OutOfRangeDriveId", [] { return "<OxBox>\n" + Drive(7, 10) + "</OxBox>\n"; }, Outcome::Error,
        {} },
    { "NoDriveId", [] { return QByteArray("<OxBox>\n<OxPhysDrive id='4294967295'/>\n</OxBox>\n"); },
        Outcome::Error, {} },
    { "GappedDriveIds", [] { return "<OxBox>\n" + Drive(0, 10) + Drive(2, 10) + "</OxBox>\n"; },
        Outcome::Error, {} },
    { "DriveWithoutId", [] { return QByteArray("<OxBox>\n<OxPhysDrive/>\n</OxBox>\n"); },
        Outcome::Error, {} },
    { "SixDrives",
        [] {
            QByteArray drives;
            // Ids 0 to 5 are unique and without gaps, so the number of drives alone makes this an
            // error.
            for (int i = 0; i < 6; ++i)
                drives += Drive(i, 10);
            return "<OxBox>\n" + drives + "</OxBox>\n";
        },
        Outcome::Error, {} },
    { "DuplicateBoxIdsInASystem",
        [] {
            // The second box keeps the id -1 it was created with; the third
            // then collides with it and is dropped.
            return QByteArray("<OxSystem name=''>\n<OxBox id='1'/>\n<OxBox id='1'/>\n"
                              "<OxBox id='2'/>\n</OxSystem>\n");
        },
        Outcome::Delivered,
        [](OxObject *p) {
            auto *pSystem = static_cast<OxSystem *>(p);
            ASSERT_EQ(pSystem->GetNumBoxes(), 2u);
            EXPECT_EQ(pSystem->GetBoxAt(0)->GetId(), 1);
            EXPECT_EQ(pSystem->GetBoxAt(1)->GetId(), -1);
        } },
    // ---- members
    { "HotSpareNamedAsAMember",
        [] {
            // The hot spare of drive 1 protects nothing: it sits at the end of
            // the drive, start = capacity.
            return "<OxBox>\n" + Drive(0, 100, Partition(0, 10))
                + Drive(1, 100, "<OxHotSparePartition/>\n")
                + "<OxLogicalVolume id='0'>\n<OxPartialVolume id='0' mode='2'>\n" + Member(0, 0, 0)
                + Member(1, 1, 100 * CHUNK) + "</OxPartialVolume>\n</OxLogicalVolume>\n</OxBox>\n";
        },
        Outcome::Delivered,
        [](OxObject *p) {
            // The member naming the hot spare of drive 1 is dropped: one member remains and
            // position 1 is empty.
            OxPartialVolume *pPartial = BoxOf(p)->GetLogicalVolumeAt(0)->GetPartialVolume(0);
            EXPECT_EQ(pPartial->GetNumMembers(), 1u);
            EXPECT_EQ(pPartial->GetMember(1), nullptr);
        } },
    { "HotSpareProtectingAVolumeOfItsOwnDrive",
        [] {
            // Both members name drive 0, the volume's hot-spare drive; the sentence must still be
            // delivered.
            return "<OxBox>\n" + Drive(0, 100, Partition(0, 10) + "<OxHotSparePartition/>\n")
                + "<OxLogicalVolume id='0' hotspare='0'>\n<OxPartialVolume id='0' mode='2'>\n"
                + Member(0, 0, 0) + Member(1, 0, 90 * CHUNK)
                + "</OxPartialVolume>\n</OxLogicalVolume>\n</OxBox>\n";
        },
        Outcome::Delivered, {} },
    { "SecondHotSpareOnADrive",
        [] {
            // Of two hot spares on one drive only one is kept, counted among the drive's
            // partitions.
            return "<OxBox>\n" + Drive(0, 100, "<OxHotSparePartition/>\n<OxHotSparePartition/>\n")
                + "</OxBox>\n";
        },
        Outcome::Delivered,
        [](OxObject *p) { EXPECT_EQ(BoxOf(p)->GetDrive(0)->GetNumPartitions(), 1u); } },
    { "SparseMemberPositions",
        [] {
            // Members at positions 3 and 1 stay at those positions; position 0 stays empty.
            return "<OxBox>\n" + Drive(0, 100, Partition(0, 10)) + Drive(1, 100, Partition(0, 10))
                + "<OxLogicalVolume id='0' hotspare='1'>\n<OxPartialVolume id='0' mode='4'>\n"
                + Member(3, 0, 0) + Member(1, 1, 0)
                + "</OxPartialVolume>\n</OxLogicalVolume>\n</OxBox>\n";
        },
        Outcome::Delivered,
        [](OxObject *p) {
            OxPartialVolume *pPartial = BoxOf(p)->GetLogicalVolumeAt(0)->GetPartialVolume(0);
            EXPECT_NE(pPartial->GetMember(3), nullptr);
            EXPECT_EQ(pPartial->GetMember(0), nullptr);
        } },
    { "MemberPositionOutOfRange",
        [] {
            // Positions 9 and -5 do not stop the sentence from being delivered.
            return "<OxBox>\n" + Drive(0, 100, Partition(0, 10))
                + "<OxLogicalVolume id='0'>\n<OxPartialVolume id='0'>\n" + Member(9, 0, 0)
                + Member(-5, 0, 0) + "</OxPartialVolume>\n</OxLogicalVolume>\n</OxBox>\n";
        },
        Outcome::Delivered, {} },
    { "MemberOnAMissingDriveOrStart",
        [] {
            // Drive 4 is missing, no partition starts at LBA 12345 and the last member names no
            // drive, so all three are dropped.
            return "<OxBox>\n" + Drive(0, 100, Partition(0, 10))
                + "<OxLogicalVolume id='0'>\n<OxPartialVolume id='0'>\n" + Member(0, 4, 0)
                + Member(1, 0, 12345) + "<PP PVPosn='2' DriveId='4294967295' StartLBA='0'/>\n"
                + "</OxPartialVolume>\n</OxLogicalVolume>\n</OxBox>\n";
        },
        Outcome::Delivered,
        [](OxObject *p) {
            EXPECT_EQ(BoxOf(p)->GetLogicalVolumeAt(0)->GetPartialVolume(0)->GetNumMembers(), 0u);
        } },
    { "OnePartitionNamedByTwoPartialVolumes",
        [] {
            // One partition named as a member of two partial volumes is still delivered.
            return "<OxBox>\n" + Drive(0, 100, Partition(0, 10))
                + "<OxLogicalVolume id='0'>\n<OxPartialVolume id='0'>\n" + Member(0, 0, 0)
                + "</OxPartialVolume>\n<OxPartialVolume id='1'>\n" + Member(0, 0, 0)
                + "</OxPartialVolume>\n</OxLogicalVolume>\n</OxBox>\n";
        },
        Outcome::Delivered, {} },
    { "VolumesBeforeDrivesBindOneSided",
        [] {
            // A partition that names a volume declared before its drive is an error.
            return "<OxBox>\n<OxLogicalVolume id='0'>\n<OxPartialVolume id='0'>\n"
                   "</OxPartialVolume>\n</OxLogicalVolume>\n"
                + Drive(0, 100, Partition(0, 10, " LogicalVolumeID='0' PartialVolumeID='0'"))
                + "</OxBox>\n";
        },
        Outcome::Error, {} },
    { "HotSpareOfAMissingDrive",
        [] {
            // Volume 0 names the missing drive 3 as hot spare, and volume 1 names drive 0, which
            // has no hot-spare partition; both are delivered.
            return "<OxBox>\n" + Drive(0, 100)
                + "<OxLogicalVolume id='0' hotspare='3'/>\n<OxLogicalVolume hotspare='0' "
                  "id='1'/>\n</OxBox>\n";
        },
        Outcome::Delivered, {} },
    { "PartitionsPastTheEndOfTheDrive",
        [] {
            // A drive of 4 chunks holds a partition from chunk 2 running to chunk 11, one whose
            // end wraps as in Partition, one starting at the largest LBA and a hot spare, with a
            // member at chunk 2.
            return "<OxBox>\n"
                + Drive(0, 4,
                    Partition(2, 10) + Partition(0, 0)
                        + "<OxPhysPartition StartLBA='18446744073709551615' "
                          "EndLBA='0'/>\n<OxHotSparePartition/>\n")
                + "<OxLogicalVolume id='0' hotspare='0'>\n<OxPartialVolume id='0' mode='2'>\n"
                + Member(0, 0, 2 * CHUNK) + "</OxPartialVolume>\n</OxLogicalVolume>\n</OxBox>\n";
        },
        Outcome::Delivered, {} },
    // ---- misplaced objects
    { "ObjectsInTheWrongPlaces",
        [] {
            // Partitions, boxes, volumes, events, notify events and blobs, each nested where it
            // does not belong, inside a test command.
            return QByteArray("<OxTestCmd>\n<OxPhysPartition><OxBox><OxPhysDrive id='0'/></OxBox>"
                              "</OxPhysPartition>\n<OxLogicalVolume hotspare='0'><OxPartialVolume>"
                              "<PP DriveId='0' StartLBA='0'/></OxPartialVolume></OxLogicalVolume>\n"
                              "<OxEventLog><OxEventLog><OxEvent/></OxEventLog></OxEventLog>\n"
                              "<OxEmailNotifyCmd><OxNotifyEvent Type='3'><OxNotifyEvent Type='4'/>"
                              "</OxNotifyEvent></OxEmailNotifyCmd>\n"
                              "<OxBlob TextSize='4'><OxBlob TextSize='8'/></OxBlob>\n"
                              "</OxTestCmd>\n");
        },
        Outcome::Delivered,
        [](OxObject *p) {
            // The payload that remains is an event log.
            OxObject *pPayload = static_cast<OxCommand *>(p)->GetObject();
            ASSERT_NE(pPayload, nullptr);
            EXPECT_EQ(pPayload->GetType(), OxObject::TYPE_EVENT_LOG);
        } },
    { "SecondImageReplacesTheFirst",
        [] {
            // A second OxBlob in one firmware command replaces the first.
            return QByteArray(
                "<OxMicrocodeCmd>\n<OxBlob TextSize='4'><Data value='T3g='/></OxBlob>\n"
                "<OxBlob TextSize='4'><Data value='QUJD'/></OxBlob>\n"
                "</OxMicrocodeCmd>\n");
        },
        Outcome::Delivered,
        [](OxObject *p) {
            EXPECT_EQ(static_cast<OxMicrocodeCmd *>(p)->GetImage()->GetData(), QByteArray("ABC"));
        } },
};

// Each row's name becomes the test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sentences, ParserAdversarial, ::testing::ValuesIn(aCases),
    [](const ::testing::TestParamInfo<AdversarialCase> &info) {
        return std::string(info.param.name);
    });

// Garbage between two sentences gives one parse-error delivery, and the next sentence is read as
// usual.
TEST(ParserAdversarialStream, GarbageBetweenSentencesOnlyCostsThatText)
{
    Collector collector;
    collector.Feed("<OxTestEmailCmd/>\n\n");
    collector.Feed("\x01\x02 not xml at all\n");
    collector.Feed("<OxTestEmailCmd/>\n\n");
    ASSERT_EQ(collector.deliveries.size(), 3u);
    EXPECT_TRUE(collector.deliveries.at(0).pObject);
    EXPECT_EQ(collector.deliveries.at(1).iError, OxXmlProcessor::XML_ERROR_PARSE);
    EXPECT_TRUE(collector.deliveries.at(2).pObject);
}

TEST(ParserAdversarialStream, EndlessBlankLinesDoNotAccumulate)
{
    Collector collector;
    // Twenty feeds of 10000 blank lines, a million bytes in all, are accepted without delivering
    // anything.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(collector.Feed(Repeat("   \r\n", 10000)));
    EXPECT_TRUE(collector.deliveries.empty());
    // A sentence after them is still delivered.
    collector.Feed("<OxTestEmailCmd/>\n");
    EXPECT_EQ(collector.deliveries.size(), 1u);
}

TEST(ParserAdversarialStream, EveryPrefixOfARealSentenceIsSafe)
{
    // A full configuration sentence: a system with one box, two drives, a hot spare and a volume
    // with members on both drives.
    const QByteArray sentence
        = "<OxConfigCmd eResult='0' ExecInfo='' RebuildPolicy='2'>\n<OxSystem name='104' "
          "Modified='0' NeedsPassword='1'>\n\t<OxBox id='0' SerialNumber='65'>\n"
        + Drive(0, 100,
            Partition(0, 10)
                + "<OxHotSparePartition>\n<Volumes id='0' />\n"
                  "</OxHotSparePartition>\n")
        + Drive(1, 100, Partition(0, 10))
        + "<OxLogicalVolume id='0' hotspare='0'>\n<OxPartialVolume id='0' mode='2'>\n"
        + Member(0, 0, 0) + Member(1, 1, 0)
        + "</OxPartialVolume>\n</OxLogicalVolume>\n\t</OxBox>\n</OxSystem>\n"
          "</OxConfigCmd>\n\n";
    // The whole sentence parses, so any failure below comes from the cuts.
    ASSERT_TRUE(ParseOne(sentence));
    // Every third cut point from 1; each gives one input truncated and ended with a line break,
    // and one missing the byte at the cut.
    for (qsizetype cut = 1; cut < sentence.size(); cut += 3) {
        // A truncated sentence waits; one with a byte dropped ends cleanly.
        Collector truncated;
        truncated.Feed(sentence.left(cut) + "\n");
        Collector damaged;
        damaged.Feed(sentence.left(cut) + sentence.mid(cut + 1));
        // Whatever the damaged input delivers is written and cloned like any delivered object.
        for (const Delivery &delivery : damaged.deliveries) {
            if (delivery.pObject)
                UseObject(delivery.pObject.get());
        }
    }
}

} // namespace
