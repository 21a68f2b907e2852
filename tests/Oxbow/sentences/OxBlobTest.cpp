/*
 * Checks OxBlob, which carries bytes as base64 text in Data child elements along with checksum and
 * TextSize attributes. Sending goes SetData, then XmlOf; receiving goes ReadAttributes, then
 * HandleUnknownElement once per Data child, as ReceivedBlob does it, and the text is decoded only
 * when GetData is called. The tests cover padding, line length, the decoder's tolerance of odd
 * text, the TextSize bound, the checksum and a round trip through the parser inside
 * OxMicrocodeCmd.
 */
#include "OxBlob.h"
#include "OxMicrocodeCmd.h"
#include "OxXmlFormat.h"
#include "SentenceTestSupport.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QXmlStreamAttributes>
#include <gtest/gtest.h>

using namespace OxSentenceTest;

namespace {

// Reproducible bytes: i*7 plus i/256, masked to a byte, so the first three are 0x00, 0x07 and
// 0x0E.
QByteArray Pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 256) & 0xFF);
    return data;
}

QString BlobXml(const QByteArray &data)
{
    OxBlob blob;
    blob.SetData(data);
    return XmlOf(blob);
}

// A blob as the parser hands it over: attributes, then the Data children.
std::unique_ptr<OxBlob> ReceivedBlob(quint64 checksum, const QByteArray &text)
{
    // Attributes are written with the OxXml formatters, as a sender would write them; the whole
    // text goes in one Data child.
    auto pBlob = std::make_unique<OxBlob>();
    QXmlStreamAttributes attributes;
    attributes.append(QStringLiteral("checksum"), OxXml::UInt64(checksum));
    attributes.append(QStringLiteral("TextSize"), OxXml::UInt(quint32(text.size())));
    EXPECT_TRUE(pBlob->ReadAttributes(attributes));
    QXmlStreamAttributes data;
    data.append(QStringLiteral("value"), QString::fromLatin1(text));
    EXPECT_TRUE(pBlob->HandleUnknownElement(QStringLiteral("Data"), data));
    return pBlob;
}

TEST(OxBlob, PaddingFollowsTheLastGroup)
{
    struct Case
    {
        int size;
        const char *text;
    };
    // Trace for two bytes, 0x00 0x07: their sixteen bits give A, A, c and one padding sign, so
    // every size from 1 to 3 fills exactly one four-character group.
    const Case cases[] = { { 1, "AA==" }, { 2, "AAc=" }, { 3, "AAcO" } };
    for (const Case &c : cases) {
        OxBlob blob;
        blob.SetData(Pattern(c.size));
        ASSERT_TRUE(blob.EncodeBase64());
        EXPECT_EQ(blob.GetTextSize(), 4u) << c.size;
        EXPECT_TRUE(BlobXml(Pattern(c.size)).contains(QLatin1String(c.text))) << c.size;
    }
}

TEST(OxBlob, WritesExactElementWithDoubleQuotedChecksum)
{
    const QByteArray data("Ox");
    // The two bytes O and x encode to T3g=; checksum is in double quotes, TextSize in single.
    EXPECT_EQ(BlobXml(data),
        QStringLiteral("<OxBlob checksum=\"%1\" TextSize='4'>\n<Data value='T3g=' />\n"
                       "</OxBlob>\n")
            .arg(qChecksum(data)));
}

TEST(OxBlob, FirmwareImageTravelsIn200CharacterLines)
{
    const QString xml = BlobXml(Pattern(0x10000));
    // 65536 bytes make 21846 groups of four, 87384 characters: 436 lines of 200 and a last line of
    // 184.
    EXPECT_TRUE(xml.contains(QLatin1String("TextSize='87384'")));
    const QStringList lines = xml.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The opening tag, 437 Data lines and the closing tag.
    ASSERT_EQ(lines.size(), 1 + 437 + 1);
    const QString prefix = QStringLiteral("<Data value='");
    const QString suffix = QStringLiteral("' />");
    for (int i = 1; i <= 436; ++i)
        EXPECT_EQ(lines.at(i).size(), prefix.size() + 200 + suffix.size()) << i;
    EXPECT_EQ(lines.at(437).size(), prefix.size() + 184 + suffix.size());
}

TEST(OxBlob, EmptyBlobWritesNothing)
{
    // No data means no element at all, not an empty one.
    EXPECT_TRUE(BlobXml(QByteArray()).isEmpty());
}

TEST(OxBlob, ReceivedTextDecodesToTheSameBytes)
{
    for (const int size : { 1, 2, 3, 200, 0x10000, 0x10003 }) {
        const QByteArray data = Pattern(size);
        const QByteArray text = data.toBase64();
        auto pBlob = ReceivedBlob(qChecksum(data), text);
        EXPECT_EQ(pBlob->GetData(), data) << size;
        EXPECT_TRUE(pBlob->VerifyChecksum()) << size;
    }
}

TEST(OxBlob, DecodingSkipsForeignCharactersAndStopsAfterPadding)
{
    struct Case
    {
        const char *text;
        QByteArray data;
    };
    // Foreign characters are skipped, a group holding padding ends the text, an early '=' reads as
    // 0, and an incomplete last group yields only whole bytes: QU has twelve bits, one byte.
    const Case cases[] = {
        { "T3g=", QByteArray("Ox") },
        { "T 3\ng\t=", QByteArray("Ox") },
        { "T3g=QUJD", QByteArray("Ox") }, // the padded group ends it
        { "TQ==QUJD", QByteArray("M") },
        { "TQ=xQUJD", QByteArray("M") }, // '=' third in its group is padding
        { "QUJD", QByteArray("ABC") },
        { "QU", QByteArray("A") }, // incomplete last group: whole bytes
        { "=UJD", QByteArray::fromHex("0142") + "C" }, // an early '=' counts as 0
        { "", QByteArray() },
    };
    for (const Case &c : cases) {
        auto pBlob = ReceivedBlob(0, QByteArray(c.text));
        EXPECT_EQ(pBlob->GetData(), c.data) << c.text;
    }
}

TEST(OxBlob, ChecksumIsJudgedOnTheDecodedData)
{
    const QByteArray data = Pattern(300);
    QByteArray text = data.toBase64();
    // Damage one character: the text still decodes, to other bytes.
    text[10] = text.at(10) == 'A' ? 'B' : 'A';
    auto pDamaged = ReceivedBlob(qChecksum(data), text);
    EXPECT_FALSE(pDamaged->VerifyChecksum());

    auto pIntact = ReceivedBlob(qChecksum(data), data.toBase64());
    EXPECT_TRUE(pIntact->VerifyChecksum());

    // A text of nothing but foreign characters decodes to nothing.
    auto pGarbage = ReceivedBlob(qChecksum(data), QByteArray("!!!!"));
    EXPECT_FALSE(pGarbage->VerifyChecksum());

    OxBlob empty;
    // A blob with no data and no checksum set verifies.
    EXPECT_TRUE(empty.VerifyChecksum());
}

TEST(OxBlob, ReceivedBlobKeepsItsTextUntilDecoded)
{
    const QByteArray data = Pattern(50);
    auto pBlob = ReceivedBlob(qChecksum(data), data.toBase64());
    // Written before its data is asked for: nothing, and nothing lost.
    EXPECT_TRUE(XmlOf(*pBlob).isEmpty());
    EXPECT_EQ(pBlob->GetData(), data);
    // Once decoded, it writes exactly what a blob given the same bytes directly writes.
    EXPECT_EQ(XmlOf(*pBlob), BlobXml(data));
}

TEST(OxBlob, TextBeyondTextSizeIsDropped)
{
    OxBlob blob;
    QXmlStreamAttributes attributes;
    // TextSize 4 caps the text: of two Data children of twelve characters each, only T3g= is kept,
    // which decodes to Ox.
    attributes.append(QStringLiteral("TextSize"), QStringLiteral("4"));
    ASSERT_TRUE(blob.ReadAttributes(attributes));
    QXmlStreamAttributes data;
    data.append(QStringLiteral("value"), QStringLiteral("T3g=QUJDQUJD"));
    blob.HandleUnknownElement(QStringLiteral("Data"), data);
    blob.HandleUnknownElement(QStringLiteral("Data"), data);
    EXPECT_EQ(blob.GetData(), QByteArray("Ox"));
}

TEST(OxBlob, HugeTextSizeIsRefusedBeforeAllocation)
{
    OxBlob blob;
    QXmlStreamAttributes attributes;
    attributes.append(QStringLiteral("TextSize"), QStringLiteral("4294967295"));
    // The refused size leaves TextSize at 0; MAX_TEXT_SIZE itself is still accepted.
    EXPECT_FALSE(blob.ReadAttributes(attributes));
    EXPECT_EQ(blob.GetTextSize(), 0u);

    QXmlStreamAttributes largest;
    largest.append(QStringLiteral("TextSize"), OxXml::UInt(OxBlob::MAX_TEXT_SIZE));
    EXPECT_TRUE(blob.ReadAttributes(largest));
}

TEST(OxBlob, LoadFileTakesTheWholeFile)
{
    const QByteArray data = Pattern(1000);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(data);
    file.close();

    OxBlob blob;
    ASSERT_TRUE(blob.LoadFile(file.fileName()));
    EXPECT_EQ(blob.GetData(), data);
    EXPECT_EQ(blob.CalcChecksum(), qChecksum(data));
    // A failed load leaves the earlier data in place.
    EXPECT_FALSE(blob.LoadFile(file.fileName() + QStringLiteral(".missing")));
    EXPECT_EQ(blob.GetData(), data);
}

TEST(OxBlob, RoundTripThroughTheParserInsideAFirmwareCommand)
{
    const QByteArray image = Pattern(0x10002);
    OxMicrocodeCmd command;
    command.SetImage(new OxBlob);
    command.GetImage()->SetData(image);
    const QByteArray sentence = Sentence(command);

    auto pObject = ParseOne(sentence);
    ASSERT_TRUE(pObject);
    ASSERT_EQ(pObject->GetType(), OxObject::TYPE_MICROCODE_CMD);
    auto *pParsed = static_cast<OxMicrocodeCmd *>(pObject.get());
    ASSERT_TRUE(pParsed->GetImage());
    EXPECT_TRUE(pParsed->GetImage()->VerifyChecksum());
    EXPECT_EQ(pParsed->GetImage()->GetData(), image);
    // Writing the parsed command reproduces the sentence byte for byte.
    EXPECT_EQ(Sentence(*pParsed), sentence);
}

} // namespace
