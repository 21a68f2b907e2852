#ifndef OXTAGSCANNER_H
#define OXTAGSCANNER_H

#include <QtGlobal>

// Counts the attributes of every start tag in raw sentence text (UTF-8), so
// that a tag with too many is refused before the XML reader, whose
// duplicate-attribute check is quadratic, sees it. Text may come in pieces
// cut anywhere, a tag over several lines or reads included.
//
// It follows the markup the reader follows: anything after '<' that is not
// an end tag, a comment, a CDATA section or an instruction is taken for a
// start tag whatever its name begins with, and every '=' in it outside a
// quoted value is one attribute. On text the reader accepts it therefore
// counts exactly what the reader will; where the two part ways the reader
// has already stopped with an error. A declaration ("<!DOCTYPE", or any other
// "<!" that opens no comment or CDATA section) is refused as well: sentences
// never hold one, and the reader's handling of attribute declarations is
// quadratic too.
class OxTagScanner
{
public:
    explicit OxTagScanner(int iMaxAttributes);

    // Scans the next piece; the offset in it of the character that took a
    // start tag past the limit or opened a declaration, or -1. Once refused,
    // every piece is, until Reset.
    qsizetype Scan(const char *pText, qsizetype size);
    // Back to the state before any text.
    void Reset();

private:
    enum class State {
        Text,
        Open, // after '<'
        StartTag,
        Value, // quoted, in a start tag
        EndTag,
        Bang, // after "<!"
        BangDash, // after "<!-"
        Comment,
        CData,
        Instruction,
        Declaration,
    };

    int iMax;
    State eState = State::Text;
    char cQuote = 0;
    int iAttributes = 0;
    int iRun = 0; // closing characters seen in a row: '-', ']' or '?'
};

#endif // OXTAGSCANNER_H
