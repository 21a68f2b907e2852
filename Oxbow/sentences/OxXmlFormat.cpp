#include "OxXmlFormat.h"

#include "OxCharCodes.h"
#include "OxSizes.h"

#include <QXmlStreamAttribute>

namespace OxXml {

QString Attr(const char *name, const QString &value)
{
    return QLatin1Char(' ') + QLatin1String(name) + QLatin1String("='") + value
            + QLatin1Char('\'');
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

qint32 ToInt(QStringView value)
{
    bool ok = false;
    const qint32 result = value.trimmed().toInt(&ok, 10);
    return ok ? result : 0;
}

quint32 ToUInt(QStringView value)
{
    bool ok = false;
    const quint32 result = value.trimmed().toUInt(&ok, 10);
    return ok ? result : 0;
}

bool ReadInt(QStringView value, qint32 &result)
{
    bool ok = false;
    result = value.trimmed().toInt(&ok, 10);
    if (!ok)
        result = 0;
    return ok;
}

bool ReadUInt(QStringView value, quint32 &result)
{
    bool ok = false;
    result = value.trimmed().toUInt(&ok, 10);
    if (!ok)
        result = 0;
    return ok;
}

bool ReadText(QStringView value, QString &result)
{
    result = DecodeCharCodes(value);
    for (QStringView part : value.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        if (part.trimmed().toUInt(&ok, 10) > 0xFFFF || !ok)
            return false;
    }
    return true;
}

quint64 ToUInt64(QStringView value)
{
    bool ok = false;
    const quint64 result = value.trimmed().toULongLong(&ok, 10);
    return ok ? result : 0;
}

bool ToFlag(QStringView value)
{
    return ToUInt(value) != 0;
}

double ToDouble(QStringView value)
{
    bool ok = false;
    const double result = value.trimmed().toDouble(&ok);
    return ok ? result : 0.0;
}

QString ToText(QStringView value)
{
    return DecodeCharCodes(value);
}

bool Is(const QXmlStreamAttribute &attribute, const char *name)
{
    return attribute.name() == QLatin1String(name);
}

} // namespace OxXml
