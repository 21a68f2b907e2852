#include "OxCharCodes.h"
#include "OxXmlFormat.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <vector>

// The attribute readers take a short way for the forms the writers produce;
// whatever the text, they must read exactly what the general rule reads:
// code lists split at every comma (empty parts dropped), each part trimmed
// and read as a decimal number, 0 for anything malformed or past 0xFFFF;
// numbers trimmed and read by QString.

namespace {

QString ReferenceDecode(QStringView codes, bool &bValid)
{
    QString result;
    bValid = true;
    for (QStringView part : codes.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint code = part.trimmed().toUInt(&ok, 10);
        bValid = bValid && ok && code <= 0xFFFF;
        result += QChar(char16_t(ok && code <= 0xFFFF ? code : 0));
    }
    return result;
}

// Texts near every turn of the short ways: blanks of both kinds, signs,
// leading zeros, the 16-, 32- and 64-bit limits, other scripts' digits.
std::vector<QString> TrickyValues()
{
    std::vector<QString> values = {
        QString(), QStringLiteral(" "), QStringLiteral(","), QStringLiteral(",,"),
        QStringLiteral("65, 66"), QStringLiteral(" 65 ,\t66\r\n"), QStringLiteral("65;66"),
        QStringLiteral("0"), QStringLiteral("00065"), QStringLiteral("65535"),
        QStringLiteral("65536"), QStringLiteral("0000000000065535"), QStringLiteral("+65"),
        QStringLiteral("-65"), QStringLiteral("-0"), QStringLiteral("- 5"), QStringLiteral("--5"),
        QStringLiteral("999999999"), QStringLiteral("1000000000"), QStringLiteral("2147483647"),
        QStringLiteral("2147483648"), QStringLiteral("-2147483648"), QStringLiteral("-2147483649"),
        QStringLiteral("4294967295"), QStringLiteral("4294967296"),
        QStringLiteral("999999999999999999"), QStringLiteral("9223372036854775808"),
        QStringLiteral("18446744073709551615"), QStringLiteral("18446744073709551616"),
        QStringLiteral("0x41"), QStringLiteral("1e3"), QStringLiteral("6 5"),
        QStringLiteral("\u00a065\u00a0"), QStringLiteral("\u3000" "66"),
        QStringLiteral("\u0661\u0662"), QStringLiteral("\uff16\uff15"), QStringLiteral("6\u00005"),
        QStringLiteral("\v65\f"),
    };
    return values;
}

// Short random texts over the characters that matter.
std::vector<QString> RandomValues(int iCount)
{
    const QString alphabet = QStringLiteral("0123456789000, ,\t\n-+x\u00a0\u0663");
    QRandomGenerator random(20240229);
    std::vector<QString> values;
    for (int i = 0; i < iCount; ++i) {
        QString value;
        const int iLength = int(random.bounded(24));
        for (int j = 0; j < iLength; ++j)
            value += alphabet.at(int(random.bounded(alphabet.size())));
        values.push_back(value);
    }
    return values;
}

TEST(AttributeReading, ShortWaysReadWhatTheGeneralRuleReads)
{
    std::vector<QString> values = TrickyValues();
    for (const QString &value : RandomValues(20000))
        values.push_back(value);
    for (const QString &value : values) {
        const std::string shown = value.toStdString();
        bool bValid = false;
        const QString expected = ReferenceDecode(value, bValid);
        EXPECT_EQ(DecodeCharCodes(value), expected) << shown;
        EXPECT_TRUE(DecodeCharCodes(value).isNull() == expected.isNull()) << shown;
        QString read = QStringLiteral("stale");
        EXPECT_EQ(OxXml::ReadText(value, read), bValid) << shown;
        EXPECT_EQ(read, expected) << shown;

        bool ok = false;
        const qint32 iInt = value.trimmed().toInt(&ok, 10);
        EXPECT_EQ(OxXml::ToInt(value), ok ? iInt : 0) << shown;
        qint32 iRead = 7;
        EXPECT_EQ(OxXml::ReadInt(value, iRead), ok) << shown;
        EXPECT_EQ(iRead, ok ? iInt : 0) << shown;

        const quint32 uiInt = value.trimmed().toUInt(&ok, 10);
        EXPECT_EQ(OxXml::ToUInt(value), ok ? uiInt : 0u) << shown;
        quint32 uiRead = 7;
        EXPECT_EQ(OxXml::ReadUInt(value, uiRead), ok) << shown;
        EXPECT_EQ(uiRead, ok ? uiInt : 0u) << shown;

        const quint64 uiLong = value.trimmed().toULongLong(&ok, 10);
        EXPECT_EQ(OxXml::ToUInt64(value), ok ? uiLong : 0u) << shown;
    }
}

} // namespace
