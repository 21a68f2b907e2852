#include "OxCharCodes.h"

namespace {

// QChar::isSpace for ASCII.
bool IsAsciiBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// One part between commas. The usual form, ASCII digits with ASCII blanks
// around them, is read here; anything else as QString reads numbers.
char16_t PartCode(QStringView part, bool &bValid)
{
    const char16_t *p = part.utf16();
    const char16_t *pEnd = p + part.size();
    while (p < pEnd && IsAsciiBlank(*p))
        ++p;
    while (pEnd > p && IsAsciiBlank(pEnd[-1]))
        --pEnd;
    if (p == pEnd) {
        bValid = false;
        return 0;
    }
    uint code = 0;
    bool bDigits = true;
    for (const char16_t *q = p; q < pEnd && bDigits; ++q) {
        bDigits = *q >= u'0' && *q <= u'9';
        code = qMin(code * 10 + (*q - u'0'), 0x10000u); // past 0xFFFF is all the same
    }
    if (!bDigits) {
        bool ok = false;
        code = part.trimmed().toUInt(&ok, 10);
        bValid = ok && code <= 0xFFFF;
        return bValid ? char16_t(code) : 0;
    }
    bValid = code <= 0xFFFF;
    return bValid ? char16_t(code) : 0;
}

} // namespace

QString EncodeCharCodes(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // At most five digits and the separator a character, written in place.
    QString result(text.size() * 7, Qt::Uninitialized);
    char16_t *pOut = reinterpret_cast<char16_t *>(result.data());
    char16_t *const pStart = pOut;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0) {
            *pOut++ = u',';
            *pOut++ = u' ';
        }
        char16_t digits[5];
        int iCount = 0;
        uint code = text.at(i).unicode();
        do {
            digits[iCount++] = char16_t(u'0' + code % 10);
            code /= 10;
        } while (code != 0);
        while (iCount > 0)
            *pOut++ = digits[--iCount];
    }
    result.truncate(pOut - pStart);
    return result;
}

QString DecodeCharCodes(QStringView codes)
{
    QString result;
    DecodeCharCodes(codes, result);
    return result;
}

bool DecodeCharCodes(QStringView codes, QString &result)
{
    if (codes.isEmpty()) {
        result = QString();
        return true;
    }
    // Split at every comma; empty parts are dropped.
    QString decoded(codes.count(u',') + 1, Qt::Uninitialized);
    char16_t *pOut = reinterpret_cast<char16_t *>(decoded.data());
    qsizetype count = 0;
    bool bAllValid = true;
    for (qsizetype start = 0; start < codes.size();) {
        qsizetype end = codes.indexOf(u',', start);
        if (end < 0)
            end = codes.size();
        if (end > start) {
            bool bValid = true;
            pOut[count++] = PartCode(codes.sliced(start, end - start), bValid);
            bAllValid = bAllValid && bValid;
        }
        start = end + 1;
    }
    if (count == 0) {
        result = QString();
    } else {
        decoded.truncate(count);
        result = std::move(decoded);
    }
    return bAllValid;
}
