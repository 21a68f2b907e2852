/*
 * Turns typed values into attribute text and reads attribute text back. Attr puts a name and an
 * already formatted value together, and the other writers format numbers, flags and texts. Integer
 * readers first try a fast path for plain decimal digits. Anything that path rejects goes to
 * QString's conversion, and a failure there gives 0. Texts go through the character-code encoding
 * in both directions.
 */
#include "OxXmlFormat.h"

#include "OxCharCodes.h"
#include "OxSizes.h"


namespace OxXml {

QString Attr(const char *name, const QString &value)
{
    // Built in one buffer: a status sentence has tens of thousands.
    const QLatin1String latinName(name);
    QString attribute;
    // The extra 4 are the space, '=' and the two quotes; name "Id" with value "7" gives " Id='7'",
    // which is 7 characters.
    attribute.reserve(latinName.size() + value.size() + 4);
    attribute.append(QLatin1Char(' ')).append(latinName).append(QLatin1String("='"));
    attribute.append(value).append(QLatin1Char('\''));
    return attribute;
}

QString Int(qint64 value)
{
    return QString::number(value);
}

QString UInt(quint32 value)
{
    return QString::number(value);
}

QString UInt64(quint64 value)
{
    return QString::number(value);
}

QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString Text(const QString &value)
{
    return EncodeCharCodes(value);
}

QString Hex(quint64 value)
{
    // For example, 255 gives "0xff".
    return QLatin1String("0x") + QString::number(value, 16);
}

QString GB(quint64 sectors)
{
    return Double(SectorsToGB(sectors));
}

QString Double(double value)
{
    // QString::number is locale independent, as %g in the C locale.
    return QString::number(value, 'g', 6);
}

namespace {

// The usual form of a number, ASCII digits (after a minus sign where one is
// allowed) with ASCII blanks around them, few enough not to overflow: read
// here. Anything else is left to QString, which reads every form the same.
bool ReadPlainDecimal(QStringView value, bool bSigned, int iMaxDigits, qint64 &result)
{
    const char16_t *p = value.utf16();
    const char16_t *pEnd = p + value.size();
    // Blank means space, or tab through carriage return.
    const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    while (p < pEnd && blank(*p))
        ++p;
    while (pEnd > p && blank(pEnd[-1]))
        --pEnd;
    // A minus sign is taken only for signed reads. For an unsigned read, "-5" fails here and is
    // left to QString.
    const bool bNegative = bSigned && p < pEnd && *p == u'-';
    if (bNegative)
        ++p;
    // An empty number fails, and so does one longer than iMaxDigits, which then goes to the slower
    // path.
    if (p == pEnd || pEnd - p > iMaxDigits)
        return false;
    qint64 magnitude = 0;
    for (; p < pEnd; ++p) {
        if (*p < u'0' || *p > u'9')
            return false;
        // No overflow can happen here: the digit count is capped at 18, which is below the 19
        // digits of the qint64 maximum.
        magnitude = magnitude * 10 + (*p - u'0');
    }
    result = bNegative ? -magnitude : magnitude;
    return true;
}

// 999999999 fits in both qint32 and quint32, so the casts after the fast path lose nothing. A
// 10-digit value such as 4294967295 takes the QString path instead.
constexpr int DIGITS_32 = 9;
constexpr int DIGITS_64 = 18;

} // namespace

qint32 ToInt(QStringView value)
{
    qint32 result = 0;
    ReadInt(value, result);
    return result;
}

quint32 ToUInt(QStringView value)
{
    quint32 result = 0;
    ReadUInt(value, result);
    return result;
}

bool ReadInt(QStringView value, qint32 &result)
{
    qint64 plain = 0;
    if (ReadPlainDecimal(value, true, DIGITS_32, plain)) {
        result = qint32(plain);
        return true;
    }
    bool ok = false;
    // Out-of-range text such as "2147483648" fails here and gives 0 with false.
    result = value.trimmed().toInt(&ok, 10);
    if (!ok)
        result = 0;
    return ok;
}

bool ReadUInt(QStringView value, quint32 &result)
{
    qint64 plain = 0;
    if (ReadPlainDecimal(value, false, DIGITS_32, plain)) {
        result = quint32(plain);
        return true;
    }
    bool ok = false;
    result = value.trimmed().toUInt(&ok, 10);
    if (!ok)
        result = 0;
    return ok;
}

bool ReadText(QStringView value, QString &result)
{
    return DecodeCharCodes(value, result);
}

quint64 ToUInt64(QStringView value)
{
    qint64 plain = 0;
    if (ReadPlainDecimal(value, false, DIGITS_64, plain))
        return quint64(plain);
    bool ok = false;
    const quint64 result = value.trimmed().toULongLong(&ok, 10);
    return ok ? result : 0;
}

bool ToFlag(QStringView value)
{
    // Any nonzero number counts as set, for example "2"; a malformed value reads as 0 and so gives
    // false.
    return ToUInt(value) != 0;
}

double ToDouble(QStringView value)
{
    bool ok = false;
    // Text that is not a number gives 0.0.
    const double result = value.trimmed().toDouble(&ok);
    return ok ? result : 0.0;
}

QString ToText(QStringView value)
{
    return DecodeCharCodes(value);
}

} // namespace OxXml
