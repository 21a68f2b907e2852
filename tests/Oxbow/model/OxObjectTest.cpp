/*
 * Tests for shared helpers. They cover the char-code encoding of strings, and conversions between
 * sectors, chunks and GB. They also cover how OxXml formats and parses attribute values, the
 * defaults of the OxObject base class, and the banner and exit behaviour of ReportAssertion and
 * OX_ASSERT.
 */
#include "OxAssert.h"
#include "OxCharCodes.h"
#include "OxObject.h"
#include "OxSizes.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>
#include <gtest/gtest.h>

#include <limits>

namespace {

// An input code list paired with the text it should decode to.
struct CodeListCase
{
    const char *codes;
    QString text;
};

TEST(CharCodes, EncodesEachCodeUnitJoinedByCommaBlank)
{
    EXPECT_EQ(EncodeCharCodes(QString()), QString());
    EXPECT_EQ(EncodeCharCodes(QStringLiteral("AB")), QStringLiteral("65, 66"));
    EXPECT_EQ(EncodeCharCodes(QString(QChar(0xE9))), QStringLiteral("233"));
    // The fewest and the most digits.
    EXPECT_EQ(EncodeCharCodes(QString(QChar(0)) + QChar(0xFFFF) + QChar(10)),
        QStringLiteral("0, 65535, 10"));
    // A surrogate pair travels as its two code units.
    EXPECT_EQ(EncodeCharCodes(QString::fromUcs4(U"\U0001F600")), QStringLiteral("55357, 56832"));
}

TEST(CharCodes, DecodesTolerantlyAndNeverFails)
{
    // Empty fields and extra blanks are skipped. A field that does not parse, or exceeds 65535
    // (such as 70000 or "65;66"), becomes code 0 instead of failing.
    const CodeListCase cases[] = {
        { "65, 66", QStringLiteral("AB") },
        { ",65,,66,", QStringLiteral("AB") },
        { "65,  66  ", QStringLiteral("AB") },
        { "", QString() },
        { "65;66", QString(QChar(0)) },
        { "70000", QString(QChar(0)) },
        { "x, 66", QString(QChar(0)) + QLatin1Char('B') },
    };
    for (const CodeListCase &c : cases)
        EXPECT_EQ(DecodeCharCodes(QString::fromLatin1(c.codes)), c.text) << c.codes;
}

TEST(CharCodes, RoundTripKeepsEveryString)
{
    const QString texts[] = { QString(), QStringLiteral("ketch"), QStringLiteral("a'b\"<c>&"),
                              QStringLiteral("Grüße ÆØÅ"), QString::fromUcs4(U"\u4e2d\U0001F600") };
    for (const QString &text : texts)
        EXPECT_EQ(DecodeCharCodes(EncodeCharCodes(text)), text);
}

// One chunk is 0x100000 sectors, and SectorsToChunks truncates, so 2 chunks less one sector is 1
// chunk. 2^21 sectors make 1 GB. GBToSectors clamps negative input to 0 and huge input to the
// largest quint64.
TEST(Sizes, ConversionsBetweenSectorsChunksAndGB)
{
    EXPECT_EQ(ChunksToSectors(1), 0x100000u);
    EXPECT_EQ(SectorsToChunks(0x100000 * 2 - 1), 1u);
    EXPECT_EQ(SectorsToChunks(0x100000 - 1), 0u);
    EXPECT_DOUBLE_EQ(SectorsToGB(quint64(1) << 21), 1.0);
    EXPECT_GT(SectorsToGB(std::numeric_limits<quint64>::max()), 0.0);
    EXPECT_EQ(GBToSectors(1.5), quint64(3) << 20);
    EXPECT_EQ(GBToSectors(-2.0), 0u);
    EXPECT_EQ(GBToSectors(1e300), std::numeric_limits<quint64>::max());
}

TEST(XmlFormat, WritesValuesInTheSharedForms)
{
    // quint32(-1) shows that UInt writes the unsigned form.
    EXPECT_EQ(OxXml::Attr("id", OxXml::UInt(quint32(-1))), QStringLiteral(" id='4294967295'"));
    EXPECT_EQ(OxXml::Attr("SerialNumber", QString()), QStringLiteral(" SerialNumber=''"));
    EXPECT_EQ(OxXml::Int(-3), QStringLiteral("-3"));
    EXPECT_EQ(OxXml::Hex(0x1A00000), QStringLiteral("0x1a00000"));
    EXPECT_EQ(OxXml::Hex(0), QStringLiteral("0x0"));
    // GB and Double keep six significant digits: 250059350016 bytes is 232.886 GB, and 1234567
    // becomes 1.23457e+06.
    EXPECT_EQ(OxXml::GB(quint64(3) << 20), QStringLiteral("1.5"));
    EXPECT_EQ(OxXml::GB(quint64(250059350016) / 512), QStringLiteral("232.886"));
    EXPECT_EQ(OxXml::Double(100.0), QStringLiteral("100"));
    EXPECT_EQ(OxXml::Double(1234567.0), QStringLiteral("1.23457e+06"));
}

TEST(XmlFormat, ReadsNumbersTolerantly)
{
    EXPECT_EQ(OxXml::ToInt(u" -12 "), -12);
    EXPECT_EQ(int(OxXml::ToUInt(u"4294967295")), -1);
    // A number followed by junk reads as 0. A flag is true for a nonzero number and false for text
    // that is not a number.
    EXPECT_EQ(OxXml::ToUInt(u"12x"), 0u);
    EXPECT_EQ(OxXml::ToUInt64(u"18446744073709551615"), std::numeric_limits<quint64>::max());
    EXPECT_TRUE(OxXml::ToFlag(u"7"));
    EXPECT_FALSE(OxXml::ToFlag(u"yes"));
    EXPECT_DOUBLE_EQ(OxXml::ToDouble(u"42.5"), 42.5);
    EXPECT_EQ(OxXml::ToText(u"65, 66"), QStringLiteral("AB"));
}

// The smallest concrete subclass that reaches the OxObject defaults; it writes nothing.
class PlainObject : public OxObject
{
public:
    int GetType() const override { return TYPE_EVENT; }
    QString GetClassName() const override { return QStringLiteral("PlainObject"); }
    QTextStream &WriteXml(QTextStream &stream) override { return stream; }
};

TEST(ObjectBase, SetModifiedReportsAChange)
{
    PlainObject object;
    EXPECT_FALSE(object.IsModified());
    EXPECT_TRUE(object.SetModified(true));
    EXPECT_FALSE(object.SetModified(true));
    EXPECT_TRUE(object.IsModified());
    // A copy keeps the modified flag.
    const PlainObject copy(object);
    EXPECT_TRUE(copy.IsModified());
    EXPECT_FALSE(object.IsCommand());
    EXPECT_EQ(object.GetSelf(), &object);
    EXPECT_TRUE(object.ReadAttributes(QXmlStreamAttributes()));
    EXPECT_TRUE(object.HandleUnknownElement(QStringLiteral("Anything"), QXmlStreamAttributes()));
}

// A regex: \*{72} matches a line of 72 asterisks, and the file, line and expression fields are
// matched literally.
const char *const BANNER_PATTERN = "\n\\*{72}\n\\*\\*\\*\tAssertion failure!\n"
                                   "\\*\\*\\*\tfile   : \"here.cpp\"\n"
                                   "\\*\\*\\*\tline   : 42\n"
                                   "\\*\\*\\*\texpr   : \"pDrive != 0\".\n\\*{72}\n\n";

TEST(AssertionReporterDeathTest, AbortsAfterTheBanner)
{
    // With the abort flag set, the process dies after printing the banner.
    EXPECT_DEATH(ReportAssertion("here.cpp", 42, "pDrive != 0", true, -1), BANNER_PATTERN);
}

TEST(AssertionReporterDeathTest, ExitsWithTheGivenStatus)
{
    // Without abort and with a nonzero status, the process exits with that status.
    EXPECT_EXIT(ReportAssertion("here.cpp", 42, "pDrive != 0", false, 3),
                testing::ExitedWithCode(3), "Exiting \\(status = 3\\)\\.");
}

TEST(AssertionReporter, ReturnsWithStatusZero)
{
    testing::internal::CaptureStderr();
    // A status of 0 with no abort prints the exit line and returns, so the test can read stderr.
    ReportAssertion("here.cpp", 42, "pDrive != 0", false, 0);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("Exiting (status = 0).\n"), std::string::npos);
}

TEST(AssertionReporterDeathTest, MacroReportsTheExpression)
{
    const int *pDrive = nullptr;
    EXPECT_DEATH(OX_ASSERT(pDrive != 0), "expr   : \"pDrive != 0\"");
}

} // namespace
