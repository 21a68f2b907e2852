#ifndef CHIPTEXT_H
#define CHIPTEXT_H

#include <QString>

// Texts in chip records: one Latin-1 byte per character, ended by a 0 byte or
// by the field's length.
namespace ChipText {

QString FromBytes(const uchar *pBytes, int iMaxLength);
// Characters above 255 and the positions past the text's end become 0.
void ToBytes(const QString &text, uchar *pBytes, int iLength);

} // namespace ChipText

#endif // CHIPTEXT_H
