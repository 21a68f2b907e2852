#include "OxCharCodes.h"

#include <QList>

QString EncodeCharCodes(const QString &text)
{
    QString result;
    result.reserve(text.size() * 5);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0)
            result += QLatin1String(", ");
        result += QString::number(text.at(i).unicode());
    }
    return result;
}

QString DecodeCharCodes(QStringView codes)
{
    QString result;
    for (QStringView part : codes.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint code = part.trimmed().toUInt(&ok, 10);
        result += QChar(char16_t(ok && code <= 0xFFFF ? code : 0));
    }
    return result;
}
