#include "OxTagScanner.h"

#include <QByteArray>
#include <gtest/gtest.h>

// The attribute count must hold wherever the text is cut, and whatever
// markup surrounds the tags: a piece boundary or a quote, '<' or '=' inside
// a comment, a CDATA section or an instruction must neither hide a start
// tag's attributes nor count what is no attribute.

namespace {

constexpr int MAX = 4;

QByteArray Tag(const QByteArray &name, int iAttributes, char quote = '\'')
{
    QByteArray tag = "<" + name;
    for (int i = 0; i < iAttributes; ++i)
        tag += "\n a" + QByteArray::number(i) + "=" + quote + "x=" + quote;
    return tag + "/>";
}

// Where the scanner refuses the text given in two pieces cut at cut, as an
// offset in the whole text; -1 when it does not.
qsizetype RefusedAt(const QByteArray &text, qsizetype cut)
{
    OxTagScanner scanner(MAX);
    const qsizetype first = scanner.Scan(text.constData(), cut);
    if (first >= 0)
        return first;
    const qsizetype second = scanner.Scan(text.constData() + cut, text.size() - cut);
    return second >= 0 ? cut + second : -1;
}

TEST(OxTagScanner, CountsEveryStartTagWhereverTheTextIsCut)
{
    const QByteArray ideographic = "\xe3\x80\x87"; // U+3007, a name start to XML
    const QByteArray hangzhou = "\xe3\x80\xa1"; // U+3021
    const QByteArray linearB = "\xf0\x90\x80\x80"; // U+10000
    const struct
    {
        const char *pName;
        QByteArray text;
        bool bRefused;
    } cases[] = {
        { "at the limit", Tag("OxTestCmd", MAX), false },
        { "past it", Tag("OxTestCmd", MAX + 1), true },
        { "double quotes", Tag("OxTestCmd", MAX + 1, '"'), true },
        { "ideographic name", Tag(ideographic, MAX + 1), true },
        { "name of another kind", Tag(hangzhou + "x", MAX + 1), true },
        { "name beyond 16 bits", Tag(linearB, MAX + 1), true },
        { "name of digits", Tag("9", MAX + 1), true },
        { "child", "<a>" + Tag("b", MAX + 1) + "</a>", true },
        { "after an end tag", "<a></a>" + Tag("b", MAX + 1), true },
        { "quote in a comment",
            "<!-- it's <x \" -->" + Tag("OxTestCmd", MAX + 1), true },
        { "quote in a CDATA section",
            "<a><![CDATA[ ' <x ]] ]]>" + Tag("b", MAX + 1) + "</a>", true },
        { "quote in an instruction", "<?pi it's <x ?>" + Tag("OxTestCmd", MAX + 1), true },
        { "quote in a declaration's value",
            "<?xml version='1.0' encoding=\"UTF-8\"?>" + Tag("a", MAX + 1), true },
        { "markup inside comments, sections, instructions and values",
            "<!-- <a b=1 c=2 d=3 e=4 f=5> -- -> --><a><![CDATA[<b c=1 d=2 e=3 f=4 g=5>]]>"
            "<?pi <b c=1 d=2 e=3 f=4 g=5>?></a>" + Tag("c", MAX),
            false },
        { "comment closed right after its opening", "<!---->" + Tag("a", MAX + 1), true },
    };
    for (const auto &c : cases) {
        const qsizetype whole = RefusedAt(c.text, c.text.size());
        EXPECT_EQ(whole >= 0, c.bRefused) << c.pName;
        for (qsizetype cut = 0; cut <= c.text.size(); ++cut)
            ASSERT_EQ(RefusedAt(c.text, cut), whole) << c.pName << ", cut at " << cut;
    }
}

TEST(OxTagScanner, RefusesDeclarationsUntilReset)
{
    // No sentence holds a DTD, and the reader's handling of attribute
    // declarations is quadratic too.
    const struct
    {
        QByteArray text;
        qsizetype refused;
    } cases[] = {
        { "<a/>\n<!DOCTYPE a [ <!ATTLIST a b CDATA 'x'> ]>", 7 },
        { "<a><!ELEMENT", 5 },
        { "<!-x", 3 },
    };
    for (const auto &[text, refused] : cases) {
        OxTagScanner scanner(MAX);
        EXPECT_EQ(scanner.Scan(text.constData(), text.size()), refused) << text.constData();
        EXPECT_GE(scanner.Scan("<a/>", 4), 0);
        scanner.Reset();
        EXPECT_LT(scanner.Scan("<a/>", 4), 0);
    }
}

} // namespace
