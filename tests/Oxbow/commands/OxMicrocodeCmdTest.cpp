/*
 * Tests firmware-image validation and execution for OxMicrocodeCmd. ValidImage builds a 64 KiB
 * image whose code area, product id, version and checksum word agree, and the tests change single
 * bytes to show which bytes the size, data-checksum and product-id checks read. The execution
 * tests send each command through Sentence and ParseOne, so ServerSideExecute runs on a parsed
 * copy. They then check the result code, the info text, the first box's microcode version and
 * whether the reply still carries an image.
 */
#include "OxMicrocodeCmd.h"
#include "OxBlob.h"
#include "OxBox.h"
#include "OxObjectFactory.h"
#include "OxSystem.h"
#include "SentenceTestSupport.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace OxSentenceTest;

namespace {

// A firmware image that passes both checks: code bytes, product id, version
// and the data checksum word.
QByteArray ValidImage(int size = 0x10000, quint16 productId = 0x8810)
{
    // Bytes past the code area stay zero, so sizes above 0x10000 only add zero bytes after the
    // trailer.
    QByteArray image(size, '\0');
    quint32 sum = 0;
    // The code area is bytes 0 to 0xDFFF, and the varying pattern makes any single-byte change
    // there alter the sum.
    for (int i = 0; i < 0xE000; ++i) {
        image[i] = char((i * 31 + 7) & 0xFF);
        sum += quint8(image.at(i));
    }
    // The product id sits big-endian at 0xFFF6–0xFFF7, just before the version word at 0xFFF8.
    qToBigEndian<quint16>(productId, image.data() + 0xFFF6);
    qToBigEndian<quint32>(0x01020304, image.data() + 0xFFF8);
    // The low 24 bits are chosen so that they plus the code sum carry exactly into the marker
    // byte: for a sum of 0x123456 the word is 0x5AEDCBAA, and 0xEDCBAA + 0x123456 = 0x1000000,
    // which turns 0x5A into 0x5B.
    qToBigEndian<quint32>(0x5A000000u | (0x1000000u - (sum & 0xFFFFFF)), image.data() + 0xFFFC);
    return image;
}

TEST(FirmwareImage, SizeMustBe64KiBWithUpToThreeBytesMore)
{
    OxMicrocodeCmd command;
    for (const int size : { 0x10000, 0x10001, 0x10002, 0x10003 })
        EXPECT_TRUE(command.CheckDataChecksum(ValidImage(size))) << size;
    // One byte past the allowed slack, one byte short of 64 KiB, and empty input are all refused.
    EXPECT_FALSE(command.CheckDataChecksum(ValidImage(0x10004)));
    EXPECT_FALSE(command.CheckDataChecksum(ValidImage(0x10000).left(0xFFFF)));
    EXPECT_FALSE(command.CheckDataChecksum(QByteArray()));
}

TEST(FirmwareImage, ChecksumCoversTheCodeAreaOnly)
{
    OxMicrocodeCmd command;
    QByteArray outside = ValidImage();
    // 0xE000 is the first byte after the code area and 0xFFF9 lies inside the version, so neither
    // byte enters the sum.
    outside[0xE000] = char(outside.at(0xE000) + 1);
    outside[0xFFF9] = char(0x77); // the version
    EXPECT_TRUE(command.CheckDataChecksum(outside));

    QByteArray inside = ValidImage();
    // 0xDFFF is the last byte of the code area.
    inside[0xDFFF] = char(inside.at(0xDFFF) + 1);
    EXPECT_FALSE(command.CheckDataChecksum(inside));

    QByteArray wrongMarker = ValidImage();
    // Raising the marker to 0x5B makes the carry land on 0x5C, so the check fails.
    wrongMarker[0xFFFC] = char(0x5B);
    EXPECT_FALSE(command.CheckDataChecksum(wrongMarker));
}

TEST(FirmwareImage, ZeroSumCarriesIntoTheMarker)
{
    OxMicrocodeCmd command;
    QByteArray image(0x10000, '\0');
    // With all-zero code the sum is zero and nothing carries, so the stored marker must already
    // read 0x5B; this is also what ValidImage writes for a zero sum, since 0x1000000 - 0 sets that
    // bit.
    qToBigEndian<quint32>(0x5B000000u, image.data() + 0xFFFC);
    EXPECT_TRUE(command.CheckDataChecksum(image));
}

TEST(FirmwareImage, ProductIdIsZeroOrTheChip)
{
    OxMicrocodeCmd command;
    EXPECT_TRUE(command.CheckProductID(ValidImage(0x10000, 0x8810)));
    EXPECT_TRUE(command.CheckProductID(ValidImage(0x10000, 0)));
    // 0x1088 is the byte-swapped id, so refusing it shows that the id is read big-endian.
    EXPECT_FALSE(command.CheckProductID(ValidImage(0x10000, 0x1088)));
    EXPECT_FALSE(command.CheckProductID(ValidImage(0x10000, 0x8811)));
    // Too short to hold an id: refused, never read past the end.
    EXPECT_FALSE(command.CheckProductID(QByteArray(0xFFF7, '\0')));
    EXPECT_FALSE(command.CheckProductID(QByteArray()));
}

TEST(FirmwareImage, LoadedImageIsChecked)
{
    OxMicrocodeCmd command;
    // A fresh command holds no image, so the check fails.
    EXPECT_FALSE(command.CheckLoadedImage());
    command.SetImage(new OxBlob);
    command.GetImage()->SetData(ValidImage());
    EXPECT_TRUE(command.CheckLoadedImage());
    command.SetImage(new OxBlob); // the first image is deleted
    // The replacement blob has no data and fails the check.
    EXPECT_FALSE(command.CheckLoadedImage());
    // A path that cannot be opened makes LoadFile return false.
    EXPECT_FALSE(command.LoadFile(QStringLiteral("/nonexistent/firmware.bin")));
}

// One row of the execution table: whether an OxSystem is attached, which image is sent, and the
// expected result code, info text and first-box version afterwards.
struct ExecuteCase
{
    const char *name;
    bool bSystem;
    int imageKind; // 0 none, 1 valid, 2 damaged in transit, 3 bad data checksum
    OxCommand::ExecResult result;
    const char *info;
    const char *version;
};

TEST(FirmwareImage, LibraryExecutionChecksInOrder)
{
    // The rows cover each refusal in the order ServerSideExecute applies them: a missing system
    // first, then the transmission checksum, then the data checksum. A missing image still
    // succeeds and only assigns version numbers.
    const ExecuteCase cases[] = {
        { "no system", false, 1, OxCommand::RESULT_MISSING_DATA,
            "OxMicrocodeCmd::ServerSideExecute() - no OxSystem object supplied.\n", "Unknown" },
        { "versions", true, 0, OxCommand::RESULT_SUCCESS, "OxMicrocodeCmd::ServerSideExecute(A)",
            "1.1234" },
        { "transit", true, 2, OxCommand::RESULT_CHECKSUM_ERROR,
            "OxMicrocodeCmd::ServerSideExecute() - Invalid transmission checksum.", "Unknown" },
        { "data", true, 3, OxCommand::RESULT_CHECKSUM_ERROR,
            "OxMicrocodeCmd::ServerSideExecute() - Invalid microcode checksum.", "Unknown" },
        { "install", true, 1, OxCommand::RESULT_SUCCESS, "OxMicrocodeCmd::ServerSideExecute(B)",
            "New microcode" },
    };
    for (const ExecuteCase &c : cases) {
        OxMicrocodeCmd sent;
        OxSystem *pSystem = nullptr;
        if (c.bSystem) {
            // Two boxes are created so that numbering reaches past the first box; only the first
            // box starts at "Unknown".
            pSystem = OxObjectFactory::Instance()->NewSystem();
            OxBox *pFirst = OxObjectFactory::Instance()->NewBox(pSystem);
            pFirst->SetMicrocodeVersion0(QStringLiteral("Unknown"));
            OxObjectFactory::Instance()->NewBox(pSystem);
            sent.SetObject(pSystem, true);
        }
        if (c.imageKind != 0) {
            QByteArray image = ValidImage();
            // Kind 3 changes a code byte after ValidImage has written the checksum, so only the
            // data checksum fails.
            if (c.imageKind == 3)
                image[5] = char(image.at(5) + 1);
            sent.SetImage(new OxBlob);
            sent.GetImage()->SetData(image);
        }
        // The command is serialized and parsed back, so execution runs on the parsed copy.
        QByteArray sentence = Sentence(sent);
        if (c.imageKind == 2) {
            // The 13 characters of "<Data value='" plus 7 more land inside the value; flipping
            // that character between A and B makes the transmitted data differ from what was sent.
            const qsizetype at = sentence.indexOf("<Data value='") + 20;
            sentence[at] = sentence.at(at) == 'A' ? 'B' : 'A';
        }
        auto pParsed = ParseOne(sentence);
        ASSERT_TRUE(pParsed) << c.name;
        auto *pCommand = static_cast<OxMicrocodeCmd *>(pParsed.get());
        EXPECT_EQ(pCommand->ServerSideExecute(nullptr), c.result) << c.name;
        EXPECT_EQ(pCommand->GetExecInfo(), QString::fromLatin1(c.info)) << c.name;
        if (c.bSystem) {
            // The parsed command carries its own OxSystem, and that is where execution writes the
            // versions.
            auto *pReplySystem = static_cast<OxSystem *>(pCommand->GetObject());
            EXPECT_EQ(
                pReplySystem->GetBoxAt(0)->GetMicrocodeVersion0(), QString::fromLatin1(c.version))
                << c.name;
        }
        // A successful execution leaves no image on the reply.
        if (c.result == OxCommand::RESULT_SUCCESS) {
            EXPECT_EQ(pCommand->GetImage(), nullptr) << c.name;
        }
    }
}

TEST(FirmwareImage, SecondBoxGetsTheNextVersionNumber)
{
    OxMicrocodeCmd command;
    OxSystem *pSystem = OxObjectFactory::Instance()->NewSystem();
    OxObjectFactory::Instance()->NewBox(pSystem);
    OxObjectFactory::Instance()->NewBox(pSystem);
    command.SetObject(pSystem, true);
    // With no image, execution only numbers the boxes: box 0 gets 1.1234, as in the table, and box
    // 1 gets the next number, 1.1235.
    command.ServerSideExecute(nullptr);
    EXPECT_EQ(pSystem->GetBoxAt(1)->GetMicrocodeVersion0(), QStringLiteral("1.1235"));
}

} // namespace
