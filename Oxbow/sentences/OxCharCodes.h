#ifndef OXCHARCODES_H
#define OXCHARCODES_H

#include <QString>

// Text attributes travel as the decimal UTF-16 codes of their characters,
// joined by ", ", so the stream stays pure ASCII and needs no escaping.
QString EncodeCharCodes(const QString &text);
QString DecodeCharCodes(QStringView codes);
// The same decoding into result; false when a part was no decimal number in
// 0..65535 (it still gives the character 0).
bool DecodeCharCodes(QStringView codes, QString &result);

#endif // OXCHARCODES_H
