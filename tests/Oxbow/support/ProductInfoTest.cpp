/*
 * Tests of the process-wide product branding, of UserConfigHandler reading the settings XML from a
 * buffer or a file, and of the one-line title form that ProductInfo::SafeTitle and ApplyUserTitle
 * produce. The parameterised suites use each case's name both as the test name and, through
 * PrintTo, in failure messages. Title tests call ApplyBranding again once they finish, so the
 * branded product name is restored for later tests.
 */
#include "ProductInfo.h"
#include "UserConfigHandler.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The branding values are process-wide; this test runs before anything
// else changes them only when run alone, so it checks them in one place.
TEST(ProductInfo, BrandingReplacesTheGenericValues)
{
    // The generic values are checked only when branding has not already been applied earlier in
    // the same process.
    const bool bGeneric = ProductInfo::GetMakerName() == QLatin1String("Oxbow");
    if (bGeneric) {
        EXPECT_EQ(ProductInfo::GetProductName(), QStringLiteral("Ox3100"));
        EXPECT_EQ(ProductInfo::GetHelpFileName(), QStringLiteral("Ox3100.pdf"));
        EXPECT_TRUE(ProductInfo::GetLogoPath().isEmpty());
    }
    ProductInfo::ApplyBranding();
    EXPECT_EQ(ProductInfo::GetMakerName(), QStringLiteral("Mardon"));
    EXPECT_EQ(ProductInfo::GetProductName(), QStringLiteral("Tovrim"));
    EXPECT_EQ(ProductInfo::GetHelpFileName(), QStringLiteral("TovrimHelp.pdf"));
    EXPECT_EQ(ProductInfo::GetAppFontFamily(), QStringLiteral("Futura Medium"));
    EXPECT_EQ(ProductInfo::GetLogoPath(), QStringLiteral("Drell 8810 Config/UserLogo.xpm"));
    EXPECT_EQ(ProductInfo::GetVersion(), QStringLiteral("4.0.0.10"));
    EXPECT_TRUE(ProductInfo::GetAllowPolicyChanges());
    EXPECT_FALSE(ProductInfo::GetAllowAdvancedConfig());
}

// For allowPolicy and allowAdvanced, -1 means absent, 1 means true and 0 means false; errorElement
// names the element where parsing stopped, or is empty.
struct SettingsCase
{
    const char *name;
    const char *xml;
    bool bParsed;
    const char *title;
    int allowPolicy;
    int allowAdvanced;
    const char *errorElement;
};

void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

class UserSettings : public testing::TestWithParam<SettingsCase>
{
};

TEST_P(UserSettings, ReadsTheSettings)
{
    const SettingsCase &c = GetParam();
    QByteArray xml(c.xml);
    QBuffer buffer(&xml);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    UserConfigHandler handler;
    EXPECT_EQ(handler.Parse(&buffer), c.bParsed);
    EXPECT_EQ(handler.GetTitleBarText(), QString::fromUtf8(c.title));
    EXPECT_EQ(handler.GetAllowPolicyChanges(), c.allowPolicy);
    EXPECT_EQ(handler.GetAllowAdvancedConfig(), c.allowAdvanced);
    EXPECT_EQ(handler.GetErrorElement(), QString::fromUtf8(c.errorElement));
}

// Element names match in any case. A true or false value may be in any case, but any other value,
// including a leading blank, "yes" or "1", stops the parse at that element, so a later title such
// as "Late" is never read. An empty element counts as absent, and a root other than drell8810
// fails at once. Settings are found at any depth and in any order, a setting may itself be the
// root, and the last title read wins. Text that is not well formed fails, yet keeps what was read
// before the error and names no element.
const SettingsCase SETTINGS_CASES[] = {
    { "CaseInsensitiveNames",
      "<drell8810>\n <STATUSSCREENTITLEBAR>My Storage</STATUSSCREENTITLEBAR>\n</drell8810>", true,
      "My Storage", -1, -1, "" },
    { "TrueAndFalseInAnyCase",
      "<Drell8810><allowpolicychanges>TRUE</allowpolicychanges>"
      "<AllowAdvancedConfig>False</AllowAdvancedConfig></Drell8810>",
      true, "", 1, 0, "" },
    { "LeadingBlankStops",
      "<drell8810><allowpolicychanges> true</allowpolicychanges>"
      "<statusscreentitlebar>Late</statusscreentitlebar></drell8810>",
      false, "", -1, -1, "allowpolicychanges" },
    { "YesStops", "<drell8810><allowadvancedconfig>yes</allowadvancedconfig></drell8810>", false,
      "", -1, -1, "allowadvancedconfig" },
    { "OneStops", "<drell8810><AllowPolicyChanges>1</AllowPolicyChanges></drell8810>", false, "",
      -1, -1, "AllowPolicyChanges" },
    { "EmptyElementIsAbsent", "<drell8810><allowpolicychanges/></drell8810>", true, "", -1, -1,
      "" },
    { "OtherRootStopsAtOnce", "<settings><statusscreentitlebar>X</statusscreentitlebar></settings>",
      false, "", -1, -1, "settings" },
    { "AnyDepthAnyOrder",
      "<drell8810><drell8810><allowadvancedconfig>true</allowadvancedconfig></drell8810>"
      "<statusscreentitlebar>Deep</statusscreentitlebar></drell8810>",
      true, "Deep", -1, 1, "" },
    { "SettingAsRoot", "<statusscreentitlebar>Root</statusscreentitlebar>", true, "Root", -1, -1,
      "" },
    { "LastTitleWins",
      "<drell8810><statusscreentitlebar>One</statusscreentitlebar>"
      "<statusscreentitlebar>Two</statusscreentitlebar></drell8810>",
      true, "Two", -1, -1, "" },
    { "EntityJoinedWithinTheElement",
      "<drell8810><statusscreentitlebar>Fish &amp; Chips</statusscreentitlebar></drell8810>", true,
      "Fish & Chips", -1, -1, "" },
    { "NotWellFormed", "<drell8810><statusscreentitlebar>Half</drell8810>", false, "Half", -1, -1,
      "" },
};

INSTANTIATE_TEST_SUITE_P(Cases, UserSettings, testing::ValuesIn(SETTINGS_CASES),
                         [](const testing::TestParamInfo<SettingsCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(UserSettingsFile, MissingFileSetsBothStatusBits)
{
    QTemporaryDir dir;
    UserConfigHandler handler;
    // A missing file returns both bits OR'd together and leaves every setting at its absent value.
    EXPECT_EQ(handler.ParseFile(dir.filePath(QStringLiteral("absent.xml"))),
              UserConfigHandler::FILE_MISSING | UserConfigHandler::PARSE_FAILED);
    EXPECT_EQ(handler.GetAllowPolicyChanges(), -1);
}

TEST(UserSettingsFile, ReadsTheFileAtTheDefaultPath)
{
    QTemporaryDir dir;
    // DefaultPath is relative and sits under a "Drell 8810 Config" directory, so the test creates
    // that directory inside the temporary one. A return value of 0 means success.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Drell 8810 Config")));
    QFile file(dir.filePath(UserConfigHandler::DefaultPath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<drell8810><statusscreentitlebar>Vault</statusscreentitlebar></drell8810>\n");
    file.close();
    UserConfigHandler handler;
    EXPECT_EQ(handler.ParseFile(file.fileName()), 0);
    EXPECT_EQ(handler.GetTitleBarText(), QStringLiteral("Vault"));
}

// Only a regular file of a settings file's size is read, and nothing else
// blocks or swamps the reader: it fails to parse at once, without counting
// as missing.
TEST(UserSettingsFile, OnlyARegularFileOfBoundedSizeIsRead)
{
    QTemporaryDir dir;
    // A title, padded with blanks to the size given.
    const auto settingsFile = [&](const QString &name, qint64 size) {
        const QByteArray start("<drell8810><statusscreentitlebar>Big</statusscreentitlebar>");
        const QByteArray end("</drell8810>\n");
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(start + QByteArray(size - start.size() - end.size(), ' ') + end);
        return file.fileName();
    };
    const QString fifo = dir.filePath(QStringLiteral("fifo.xml"));
    // A FIFO would block a reader, and a link to /dev/zero would supply endless bytes. Together
    // with the oversized file and a directory, each of these must return PARSE_FAILED alone, never
    // FILE_MISSING.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = dir.filePath(QStringLiteral("device.xml"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    const QString large
        = settingsFile(QStringLiteral("large.xml"), UserConfigHandler::MAX_FILE_SIZE + 1);

    for (const QString &path : { fifo, device, large, dir.path() }) {
        UserConfigHandler handler;
        EXPECT_EQ(handler.ParseFile(path), UserConfigHandler::PARSE_FAILED) << path.toStdString();
        EXPECT_TRUE(handler.GetTitleBarText().isEmpty());
    }
    UserConfigHandler handler;
    // A file of exactly MAX_FILE_SIZE bytes is accepted, so the limit is inclusive.
    EXPECT_EQ(handler.ParseFile(
                  settingsFile(QStringLiteral("full.xml"), UserConfigHandler::MAX_FILE_SIZE)),
        0);
    EXPECT_EQ(handler.GetTitleBarText(), QStringLiteral("Big"));
}

// text is the raw input and title the expected safe form; an empty title means the product name
// stays as branded.
struct TitleCase
{
    const char *name;
    QString text;
    QString title;
};

void PrintTo(const TitleCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProductTitle : public testing::TestWithParam<TitleCase>
{
};

// The one form the title takes everywhere: a window title, a mail header,
// a file name.
TEST_P(ProductTitle, IsOneTrimmedBoundedLine)
{
    const TitleCase &c = GetParam();
    EXPECT_EQ(ProductInfo::SafeTitle(c.text), c.title);
    ProductInfo::ApplyBranding();
    // ApplyUserTitle must give the same result as SafeTitle, except that an empty result keeps
    // "Tovrim" rather than clearing the name.
    ProductInfo::ApplyUserTitle(c.text);
    EXPECT_EQ(
        ProductInfo::GetProductName(), c.title.isEmpty() ? QStringLiteral("Tovrim") : c.title);
    ProductInfo::ApplyBranding();
}

// Exactly MAX_TITLE_LENGTH characters, the longest title that is kept whole.
const QString LONG_TITLE = QString(ProductInfo::MAX_TITLE_LENGTH, QLatin1Char('L'));

// A CR LF pair becomes a single blank, as do U+2028, U+0085 and tab. DEL and C1 control characters
// are dropped without a blank, and input made only of blanks comes out empty. For a title cut to
// MAX_TITLE_LENGTH: with max - 1 letters followed by an emoji, the two-unit character would
// straddle the cut, so all of it is dropped. With max - 1 letters followed by " Tail", the cut
// ends on the blank, and that blank is trimmed, leaving max - 1 letters.
const TitleCase TITLE_CASES[] = {
    { "Plain", QStringLiteral("Fish & Chips"), QStringLiteral("Fish & Chips") },
    { "PrettyPrinted", QStringLiteral("\n    My Storage\n  "), QStringLiteral("My Storage") },
    { "LineBreakInside", QStringLiteral("Evil\r\nBcc: victim@example.com"),
        QStringLiteral("Evil Bcc: victim@example.com") },
    { "OtherLineBreaks", QStringLiteral("A\u2028B\u0085C\tD"), QStringLiteral("A B C D") },
    { "ControlCharactersDropped", QStringLiteral("A\u007fB\u0080C\u009f"), QStringLiteral("ABC") },
    { "OnlyBlanksLeavesTheName", QStringLiteral(" \n\t "), QString() },
    { "LongTitleCut", LONG_TITLE + QStringLiteral("MORE"), LONG_TITLE },
    { "NoHalfCharacterAtTheCut",
        LONG_TITLE.left(ProductInfo::MAX_TITLE_LENGTH - 1) + QStringLiteral("\U0001F600"),
        LONG_TITLE.left(ProductInfo::MAX_TITLE_LENGTH - 1) },
    { "NoBlankAtTheCut",
        LONG_TITLE.left(ProductInfo::MAX_TITLE_LENGTH - 1) + QStringLiteral(" Tail"),
        LONG_TITLE.left(ProductInfo::MAX_TITLE_LENGTH - 1) },
};

INSTANTIATE_TEST_SUITE_P(Cases, ProductTitle, testing::ValuesIn(TITLE_CASES),
    [](const testing::TestParamInfo<TitleCase> &info) { return std::string(info.param.name); });

} // namespace
