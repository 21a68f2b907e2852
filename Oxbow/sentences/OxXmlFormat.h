#ifndef OXXMLFORMAT_H
#define OXXMLFORMAT_H

#include <QString>
#include <QXmlStreamAttribute>

// The value forms shared by every element writer and attribute reader.
// Writers produce " Name='value'"; readers tolerate blanks around digits and
// read anything malformed as 0.
namespace OxXml {

// ---- writing -------------------------------------------------------------
QString Attr(const char *name, const QString &value);
QString Int(qint64 value);            // signed decimal
QString UInt(quint32 value);          // unsigned decimal: an id of -1 gives 4294967295
QString UInt64(quint64 value);        // unsigned decimal
QString Flag(bool value);             // 1 or 0
QString Text(const QString &value);   // character-code list
QString Hex(quint64 value);           // 0x + lower-case digits, no leading zeros
QString GB(quint64 sectors);          // like %.6g of the GB value
QString Double(double value);         // like %.6g

// ---- reading -------------------------------------------------------------
qint32 ToInt(QStringView value);
quint32 ToUInt(QStringView value);
quint64 ToUInt64(QStringView value);
bool ToFlag(QStringView value);
double ToDouble(QStringView value);
QString ToText(QStringView value);
// The same, saying whether the value was well formed and in range; a value
// that is not gives 0 (or the text decoded as ToText does).
bool ReadInt(QStringView value, qint32 &result);
bool ReadUInt(QStringView value, quint32 &result);
bool ReadText(QStringView value, QString &result);

// Attribute name comparison, exact and case-sensitive.
template <qsizetype N>
inline bool Is(const QXmlStreamAttribute &attribute, const char (&name)[N])
{
    return attribute.name() == QLatin1StringView(name, N - 1);
}

} // namespace OxXml

#endif // OXXMLFORMAT_H
