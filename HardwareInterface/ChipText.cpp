/*
 * Converts between QStrings and the fixed-length Latin-1 text fields of chip records.
 */
#include "ChipText.h"

namespace ChipText {

QString FromBytes(const uchar *pBytes, int iMaxLength)
{
    int iLength = 0;
    // Stops at the first 0 byte or at iMaxLength, so a field with no terminator is read no further
    // than its length.
    while (iLength < iMaxLength && pBytes[iLength] != 0)
        ++iLength;
    return QString::fromLatin1(reinterpret_cast<const char *>(pBytes), iLength);
}

void ToBytes(const QString &text, uchar *pBytes, int iLength)
{
    for (int i = 0; i < iLength; ++i) {
        const ushort uiCode = i < text.size() ? text.at(i).unicode() : 0;
        pBytes[i] = uiCode > 255 ? 0 : uchar(uiCode);
    }
}

} // namespace ChipText
