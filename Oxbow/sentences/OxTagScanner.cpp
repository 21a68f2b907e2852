/*
 * Finds start tags that carry too many attributes, and declarations, in text that arrives in
 * pieces. Scan walks each piece as a state machine. Its state, the open quote, the attribute count
 * and the run of closing characters are kept in members between calls, so a tag or comment cut
 * between pieces carries on in the next piece. Plain text and whole stretches of a tag are skipped
 * with searches, and only the characters that change state are looked at one by one. After a
 * refusal, Reset must be called before any piece can pass again.
 */
#include "OxTagScanner.h"

#include <cstring>

namespace {

// The first of the given characters in [p, pEnd), or pEnd.
template <char... Wanted>
const char *FindAny(const char *p, const char *pEnd)
{
    // The fold keeps going while *p differs from every wanted character; for FindAny<'>', '='>
    // over "a b=c>" it stops at the '='.
    while (p < pEnd && ((*p != Wanted) && ...))
        ++p;
    return p;
}

const char *Find(const char *p, const char *pEnd, char c)
{
    // When p == pEnd the length is 0, memchr finds nothing and pEnd comes back.
    const void *pFound = std::memchr(p, c, size_t(pEnd - p));
    return pFound ? static_cast<const char *>(pFound) : pEnd;
}

} // namespace

OxTagScanner::OxTagScanner(int iMaxAttributes)
    : iMax(iMaxAttributes)
{
}

void OxTagScanner::Reset()
{
    eState = State::Text;
    cQuote = 0;
    iAttributes = 0;
    iRun = 0;
}

qsizetype OxTagScanner::Scan(const char *pText, qsizetype size)
{
    const char *p = pText;
    const char *const pEnd = pText + size;
    while (p < pEnd) {
        switch (eState) {
        case State::Text:
            p = Find(p, pEnd, '<');
            // A piece with no '<' leaves the state at Text, and nothing is refused.
            if (p == pEnd)
                return -1;
            eState = State::Open;
            ++p;
            break;
        case State::Open:
            if (*p == '/') {
                eState = State::EndTag;
            } else if (*p == '!') {
                eState = State::Bang;
            } else if (*p == '?') {
                eState = State::Instruction;
                iRun = 0;
            } else {
                // Whatever the name's first character is: the reader decides
                // whether it may start a name, we only count.
                eState = State::StartTag;
                iAttributes = 0;
                // p is not advanced, so the search in StartTag also sees this character; for "<>"
                // the tag closes there at once.
                continue; // the character belongs to the tag
            }
            ++p;
            break;
        case State::StartTag:
            p = FindAny<'>', '=', '\'', '"'>(p, pEnd);
            if (p == pEnd)
                return -1;
            if (*p == '>') {
                eState = State::Text;
            } else if (*p == '=') {
                // The count goes on from earlier pieces; with a limit of 64, the 65th '=' is
                // refused and its offset is returned.
                if (++iAttributes > iMax)
                    return p - pText;
            } else {
                // Only the same quote closes the value, so a '"' inside '...' is not taken for a
                // closer.
                cQuote = *p;
                eState = State::Value;
            }
            ++p;
            break;
        case State::Value:
            p = Find(p, pEnd, cQuote);
            if (p == pEnd)
                return -1;
            eState = State::StartTag;
            ++p;
            break;
        case State::EndTag:
            p = Find(p, pEnd, '>');
            if (p == pEnd)
                return -1;
            eState = State::Text;
            ++p;
            break;
        case State::Bang:
            if (*p == '-') {
                eState = State::BangDash;
            } else if (*p == '[') {
                eState = State::CData;
                iRun = 0;
            } else {
                eState = State::Declaration;
                // The state stays Declaration, so every later piece returns 0 from the Declaration
                // case.
                return p - pText;
            }
            ++p;
            break;
        case State::BangDash:
            if (*p != '-') {
                eState = State::Declaration;
                return p - pText;
            }
            eState = State::Comment;
            iRun = 0;
            ++p;
            break;
        case State::Comment:
        case State::CData:
        case State::Instruction: {
            // For "-->" two '-' must come before the '>', for "]]>" two ']', and for "?>" one '?'.
            // iRun carries over when the closer is cut between pieces.
            const char closer = eState == State::Comment ? '-' : eState == State::CData ? ']' : '?';
            const int iNeeded = eState == State::Instruction ? 1 : 2;
            for (; p < pEnd; ++p) {
                if (*p == '>' && iRun >= iNeeded) {
                    eState = State::Text;
                    ++p;
                    break;
                }
                // Any other character, including a '>' that does not close, starts the run again
                // from 0.
                iRun = *p == closer ? iRun + 1 : 0;
            }
            // If the body runs to the end of the piece, the while loop ends and -1 is returned
            // with the state kept.
            break;
        }
        case State::Declaration:
            return 0; // refused already
        }
    }
    // The whole piece was consumed and nothing was refused.
    return -1;
}
