#ifndef OXCHARCODES_H
#define OXCHARCODES_H

#include <QString>

// Text attributes travel as the decimal UTF-16 codes of their characters,
// joined by ", ", so the stream stays pure ASCII and needs no escaping.
QString EncodeCharCodes(const QString &text);
QString DecodeCharCodes(QStringView codes);

#endif // OXCHARCODES_H
