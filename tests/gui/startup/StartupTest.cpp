// Start-up: the command line, the settings file and what it permits, the
// splash screen and the about dialog.

#include "DaemonFixture.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiScriptedPrompter.h"

#include "ProductInfo.h"
#include "guiAbout.h"
#include "guiSplash.h"
#include "guiStartup.h"
#include "guiSystemDisplay.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs in a temporary working directory, with the settings file given (none
// when empty), and puts the branding back afterwards.
class SettingsFolder
{
public:
    // The temporary folder exists before this body runs, so the process can switch into it at
    // once; relative settings paths then resolve inside it. Empty contents leave the folder
    // without a settings file, which is how the missing-file case is set up.
    explicit SettingsFolder(const QByteArray &contents)
    {
        strOld = QDir::currentPath();
        QDir::setCurrent(dir.path());
        if (!contents.isEmpty()) {
            QDir().mkpath(QStringLiteral("Drell 8810 Config"));
            QFile file(QStringLiteral("Drell 8810 Config/UserConfig.xml"));
            if (file.open(QIODevice::WriteOnly))
                file.write(contents);
        }
    }
    // ApplySettings changes process-wide branding and the two permission flags, so they are reset
    // here for the next test; the working directory is put back before the dir member is destroyed
    // and removes the folder.
    ~SettingsFolder()
    {
        QDir::setCurrent(strOld);
        ProductInfo::ApplyBranding();
        ProductInfo::SetAllowPolicyChanges(true);
        ProductInfo::SetAllowAdvancedConfig(false);
    }

private:
    QTemporaryDir dir;
    QString strOld;
};

// The same relative path SettingsFolder writes to, used to build the expected prompt texts.
const QString SETTINGS = QStringLiteral("Drell 8810 Config/UserConfig.xml");

// Should reading a FIFO wait for a writer, this one comes after a while and
// goes at once, so that the test fails rather than hangs.
class FifoRescuer
{
public:
    // The thread starts in the initializer list and runs Run at once; path must be declared before
    // thread so it is ready when Run reads it.
    explicit FifoRescuer(const QString &path)
        : path(QFile::encodeName(path))
        , thread([this] { Run(); })
    {
    }
    ~FifoRescuer() { Stop(); }

    // Whether a reader had to be rescued.
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            bStop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        return bRescued;
    }

private:
    // Waits 10 seconds first, so a reader that returns promptly never meets a writer. After that
    // it tries every 100 ms to open the FIFO for writing; a non-blocking write open of a FIFO
    // succeeds only while a reader has it open, and closing it at once gives that reader end of
    // file.
    void Run()
    {
        std::unique_lock<std::mutex> locker(mutex);
        wake.wait_for(locker, std::chrono::seconds(10), [this] { return bStop; });
        while (!bStop) {
            // Opens only while a reader waits; end of file for it once closed.
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                bRescued = true;
                ::close(fd);
            }
            wake.wait_for(locker, std::chrono::milliseconds(100), [this] { return bStop; });
        }
    }

    const QByteArray path;
    std::mutex mutex;
    std::condition_variable wake;
    bool bStop = false;
    // Atomic because Stop may read it on the test thread while Run may still write it on its own.
    std::atomic<bool> bRescued { false };
    std::thread thread;
};

// A main window whose box windows hold changes not yet downloaded.
class EditedDisplay : public guiSystemDisplay
{
public:
    EditedDisplay()
        : guiSystemDisplay(
            QString(), nullptr, QStringLiteral("127.0.0.1"), DaemonFixture::FreePort(), 0)
    {
    }
    // Always reporting unsaved box changes makes every close or quit of this window ask first.
    bool CheckForModifiedConfiguration() override { return true; }
};

// What the tool bar shows, separators as "|".
QStringList VisibleToolBar(const guiSystemDisplay &display)
{
    QStringList shown;
    // Takes the first tool bar child and keeps only visible actions, so hidden ones leave no
    // trace; e.g. two visible actions with a separator between give {"A", "|", "B"}.
    for (QAction *pAction : display.findChild<QToolBar *>()->actions())
        if (pAction->isVisible())
            shown << (pAction->isSeparator() ? QStringLiteral("|") : pAction->text());
    return shown;
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    // Rows with a bad port keep the default port 51115 and expect a warning; the third argument
    // and beyond are ignored. 65536 is one past the largest quint16 port, and 0 is refused as
    // well.
    void ReadsHostAndPort_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("warns");
        QTest::newRow("none") << QStringList() << QStringLiteral("localhost") << 51115 << false;
        QTest::newRow("host") << QStringList { QStringLiteral("boxes") } << QStringLiteral("boxes")
                              << 51115 << false;
        QTest::newRow("host and port")
            << QStringList { QStringLiteral("boxes"), QStringLiteral("6000") }
            << QStringLiteral("boxes") << 6000 << false;
        QTest::newRow("not a number")
            << QStringList { QStringLiteral("boxes"), QStringLiteral("port") }
            << QStringLiteral("boxes") << 51115 << true;
        QTest::newRow("too big") << QStringList { QStringLiteral("h"), QStringLiteral("65536") }
                                 << QStringLiteral("h") << 51115 << true;
        QTest::newRow("zero") << QStringList { QStringLiteral("h"), QStringLiteral("0") }
                              << QStringLiteral("h") << 51115 << true;
        QTest::newRow("extra words ignored")
            << QStringList { QStringLiteral("h"), QStringLiteral("7"), QStringLiteral("x") }
            << QStringLiteral("h") << 7 << false;
    }

    // The program name is put first because ParseArguments reads the host and port from the words
    // after it.
    void ReadsHostAndPort()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, warns);
        const guiStartup::Options options
            = guiStartup::ParseArguments(QStringList { QStringLiteral("OxManager") } + arguments);
        QCOMPARE(options.host, host);
        QCOMPARE(int(options.port), port);
        QCOMPARE(!options.warning.isEmpty(), warns);
        // Each warning row has a bad port at index 1, and the warning must quote it, e.g. "port"
        // appears as "\"port\"".
        if (warns)
            QVERIFY(
                options.warning.contains(QLatin1Char('"') + arguments.at(1) + QLatin1Char('"')));
    }

    // Status 3 is what ApplySettings returns for a missing file; passing it on to the display
    // makes the display show the prompt. With no file, the permission flags keep the values
    // SettingsFolder's destructor resets them to.
    void WarnsOfAMissingSettingsFile()
    {
        SettingsFolder folder({});
        QString element;
        const int iStatus = guiStartup::ApplySettings(element);
        QCOMPARE(iStatus, 3);
        guiScriptedPrompter prompter;
        guiSystemDisplay::ResetFirstRefusal();
        guiSystemDisplay display(
            element, nullptr, QStringLiteral("127.0.0.1"), DaemonFixture::FreePort(), iStatus);
        QCOMPARE(prompter.prompts.value(0).text,
            QStringLiteral("The file ") + SETTINGS + QStringLiteral(" is missing.  "));
        QCOMPARE(prompter.prompts.value(0).caption, QStringLiteral("Tovrim"));
        QVERIFY(ProductInfo::GetAllowPolicyChanges());
        QVERIFY(!ProductInfo::GetAllowAdvancedConfig());
    }

    // The &amp; entity must come out as a single "&" in the window title, and AllowPolicyChanges
    // false hides the box and policy actions while the rest keep their shortcuts.
    void SettingsCanForbidPolicyChanges()
    {
        SettingsFolder folder("<Drell8810>\n"
                              "<StatusScreenTitleBar>Vault &amp; Co</StatusScreenTitleBar>\n"
                              "<AllowPolicyChanges>false</AllowPolicyChanges>\n"
                              "</Drell8810>\n");
        QString element;
        QCOMPARE(guiStartup::ApplySettings(element), 0);
        guiScriptedPrompter prompter;
        guiSystemDisplay::ResetFirstRefusal();
        guiSystemDisplay display(
            element, nullptr, QStringLiteral("127.0.0.1"), DaemonFixture::FreePort(), 0);
        QCOMPARE(display.windowTitle(), QStringLiteral("Vault & Co"));
        auto action
            = [&](const char *name) { return display.findChild<QAction *>(QLatin1String(name)); };
        QVERIFY(!action("Configure Box")->isVisible());
        QVERIFY(!action("Specify Policy")->isVisible());
        QVERIFY(action("Event Log")->isVisible());
        QCOMPARE(
            action("Setup Email Notification")->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
        QCOMPARE(action("Event Log")->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
        QVERIFY(prompter.prompts.isEmpty());
        // No stray separator where the hidden actions were.
        QCOMPARE(VisibleToolBar(display),
            (QStringList { QStringLiteral("Setup &Email Notification"), QStringLiteral("|"),
                QStringLiteral("&Event Log"), QStringLiteral("|"), QStringLiteral("Specify Firmware"),
                QStringLiteral("|") }));
    }

    // A FIFO in the settings file's place is not waited on: the start-up
    // goes on at once with the built-in values and says the file is faulty.
    void SkipsASettingsFileThatIsNoRegularFile()
    {
        // Creates the folder and a FIFO at the settings path, then arms the rescuer before
        // reading. Stop returning false proves ApplySettings never sat waiting for a writer;
        // status 2 is the faulty-file result, and the prompt names an empty tag.
        SettingsFolder folder({});
        QVERIFY(QDir().mkpath(QStringLiteral("Drell 8810 Config")));
        QCOMPARE(::mkfifo(QFile::encodeName(SETTINGS).constData(), 0600), 0);
        FifoRescuer rescuer(SETTINGS);
        QString element;
        const int iStatus = guiStartup::ApplySettings(element);
        QVERIFY(!rescuer.Stop());
        QCOMPARE(iStatus, 2);
        guiScriptedPrompter prompter;
        guiSystemDisplay::ResetFirstRefusal();
        guiSystemDisplay display(
            element, nullptr, QStringLiteral("127.0.0.1"), DaemonFixture::FreePort(), iStatus);
        QCOMPARE(prompter.prompts.value(0).text,
            QStringLiteral("Error discovered in ") + SETTINGS
                + QStringLiteral(" file at the tag , reverting back to Vantrel defaults."));
        QCOMPARE(display.windowTitle(), QStringLiteral("Tovrim"));
    }

    // The line break row uses the XML character reference for a line feed, which must become a
    // space; the 300-character row is cut to MAX_TITLE_LENGTH characters.
    void TitleIsOneTrimmedLine_data()
    {
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("pretty-printed") << QByteArray("My Storage") << QStringLiteral("My Storage");
        QTest::newRow("line break inside") << QByteArray("Evil&#10;Bcc: victim@example.com")
                                           << QStringLiteral("Evil Bcc: victim@example.com");
        QTest::newRow("long") << QByteArray(300, 'L')
                              << QString(ProductInfo::MAX_TITLE_LENGTH, QLatin1Char('L'));
    }

    // A title laid out on a line of its own, as an editor indents it, or
    // holding a line break, gives window titles of one trimmed line.
    void TitleIsOneTrimmedLine()
    {
        QFETCH(QByteArray, title);
        QFETCH(QString, shown);
        // Tag names are lower case here, and the title sits on its own indented line between
        // newlines, so the whitespace around it must be trimmed away.
        SettingsFolder folder("<drell8810>\n  <statusscreentitlebar>\n    " + title
            + "\n  </statusscreentitlebar>\n</drell8810>\n");
        QString element;
        QCOMPARE(guiStartup::ApplySettings(element), 0);
        guiScriptedPrompter prompter;
        guiSystemDisplay::ResetFirstRefusal();
        guiSystemDisplay display(
            element, nullptr, QStringLiteral("127.0.0.1"), DaemonFixture::FreePort(), 0);
        display.show();
        QCOMPARE(display.windowTitle(), shown);
        display.DisplayAbout();
        auto *pAbout = display.findChild<guiAbout *>();
        QVERIFY(pAbout);
        QCOMPARE(pAbout->windowTitle(), QStringLiteral("About ") + shown);
        // The screenshot name comes from the data tag with spaces turned to hyphens, e.g.
        // "title-line-break-inside".
        QVERIFY(Screenshot::Save(&display,
            QStringLiteral("title-")
                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), u'-')));
        delete pAbout;
    }

    // Undownloaded changes: Quit asks once, and Yes closes the window; No to
    // closing the window keeps it.
    void QuitAsksOnce()
    {
        // The prompter is created before the window so it catches every prompt; the list is
        // cleared after show so only the two closing questions are counted.
        guiScriptedPrompter prompter;
        guiSystemDisplay::ResetFirstRefusal();
        EditedDisplay display;
        display.show();
        prompter.prompts.clear();
        prompter.AnswerNo();
        // With No, close returns false and the window stays; then Yes and Quit hide it. Exactly
        // two prompts means Quit asked once and the close it causes did not ask again.
        QVERIFY(!display.close());
        QVERIFY(display.isVisible());
        prompter.AnswerYes();
        display.Quit();
        QVERIFY(!display.isVisible());
        QCOMPARE(prompter.prompts.size(), 2);
        QVERIFY(prompter.LastText().startsWith(
            QStringLiteral("There have been changes since the last download to\n")));
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }

    // An unknown value "maybe" gives status 2, and the prompt names the AllowPolicyChanges tag.
    // The caption uses the title already read from the same file.
    void NamesTheFaultySetting()
    {
        SettingsFolder folder("<Drell8810>\n"
                              "<StatusScreenTitleBar>Vault</StatusScreenTitleBar>\n"
                              "<AllowPolicyChanges>maybe</AllowPolicyChanges>\n"
                              "</Drell8810>\n");
        QString element;
        const int iStatus = guiStartup::ApplySettings(element);
        QCOMPARE(iStatus, 2);
        guiScriptedPrompter prompter;
        guiSystemDisplay::ResetFirstRefusal();
        guiSystemDisplay display(
            element, nullptr, QStringLiteral("127.0.0.1"), DaemonFixture::FreePort(), iStatus);
        QCOMPARE(prompter.prompts.value(0).text,
            QStringLiteral("Error discovered in ") + SETTINGS
                + QStringLiteral(" file at the tag AllowPolicyChanges, reverting back to "
                                 "Vantrel defaults."));
        QCOMPARE(prompter.prompts.value(0).caption, QStringLiteral("Vault"));
    }

    void AboutDialogsOpenAndCloseOneByOne()
    {
        guiScriptedPrompter prompter;
        guiSystemDisplay::ResetFirstRefusal();
        guiSystemDisplay display(
            QString(), nullptr, QStringLiteral("127.0.0.1"), DaemonFixture::FreePort(), 0);
        // Each call opens a new dialog rather than reusing one, so two are found afterwards.
        display.DisplayAbout();
        display.DisplayAbout();
        QList<guiAbout *> dialogs = display.findChildren<guiAbout *>();
        QCOMPARE(dialogs.size(), 2);
        QCOMPARE(dialogs.first()->windowTitle(), QStringLiteral("About Tovrim"));
        auto *pTitle = dialogs.first()->findChild<QLabel *>(QStringLiteral("title"));
        QCOMPARE(pTitle->text(), QStringLiteral("Tovrim Configuration Tool"));
        QVERIFY(dialogs.first()
                    ->findChild<QLabel *>(QStringLiteral("notice"))
                    ->text()
                    .startsWith(QStringLiteral("Version: ")));
        QVERIFY(Screenshot::Save(dialogs.first(), QStringLiteral("about-dialog")));
        // The QPointer clears once the dialog is deleted after Close; QTRY keeps the event loop
        // turning until then, and the second dialog must survive.
        QPointer<guiAbout> first = dialogs.first();
        first->findChild<QPushButton *>(QStringLiteral("Close"))->click();
        QTRY_VERIFY(first.isNull());
        QCOMPARE(display.findChildren<guiAbout *>().size(), 1);
    }

    void MessageBoxesAreNonModalAndPlain()
    {
        // Both static calls create top-level boxes found below by object name; markup in the
        // warning text must appear literally, since the box uses plain text.
        guiSystemDisplay::ShowWarningBox(QStringLiteral("<b>Box</b> & Co"));
        guiSystemDisplay::ShowInfoBox(QStringLiteral("The password was successfully changed."));
        QPointer<QMessageBox> pWarning, pInfo;
        for (QWidget *pWidget : QApplication::topLevelWidgets()) {
            if (pWidget->objectName() == QStringLiteral("warning box"))
                pWarning = qobject_cast<QMessageBox *>(pWidget);
            else if (pWidget->objectName() == QStringLiteral("info box"))
                pInfo = qobject_cast<QMessageBox *>(pWidget);
        }
        QVERIFY(pWarning && pInfo);
        QVERIFY(!pWarning->isModal());
        QCOMPARE(pWarning->textFormat(), Qt::PlainText);
        QCOMPARE(pWarning->text(), QStringLiteral("<b>Box</b> & Co"));
        QCOMPARE(pWarning->windowTitle(), QStringLiteral("Tovrim"));
        QCOMPARE(pInfo->icon(), QMessageBox::Information);
        QVERIFY(Screenshot::Save(pWarning, QStringLiteral("warning-box")));
        QVERIFY(Screenshot::Save(pInfo, QStringLiteral("info-box")));
        pWarning->close();
        pInfo->close();
        // Closing must delete the boxes; QTRY lets the event loop run the deferred deletion.
        QTRY_VERIFY(pWarning.isNull() && pInfo.isNull());
    }

    void HelpOpensTheHelpFile()
    {
        SettingsFolder folder({});
        guiScriptedPrompter prompter;
        guiSystemDisplay::ResetFirstRefusal();
        guiSystemDisplay display(QString(), nullptr, QStringLiteral("127.0.0.1"),
                                 DaemonFixture::FreePort(), 0);
        QUrl opened;
        bool bOpens = true;
        // Replaces the desktop opener with one that records the URL and reports success as bOpens
        // says; the callback argument is ignored.
        guiSystemDisplay::SetUrlOpener([&](const QUrl &url, const std::function<void()> &) {
            opened = url;
            return bOpens;
        });
        prompter.prompts.clear();
        const QString programFolder = QCoreApplication::applicationDirPath();
        // The "cannot find" check runs only when no help file sits beside the program, since that
        // folder is also searched.
        if (!QFileInfo::exists(QDir(programFolder).filePath(ProductInfo::GetHelpFileName()))) {
            display.DisplayHelp();
            QCOMPARE(
                prompter.LastText(), QStringLiteral("Unable to find the Help file to display."));
        }

        // An empty help file in the working directory, which is the temporary folder and the first
        // one searched.
        QFile help(ProductInfo::GetHelpFileName());
        QVERIFY(help.open(QIODevice::WriteOnly));
        help.close();
        prompter.prompts.clear();
        display.DisplayHelp();
        QVERIFY(prompter.prompts.isEmpty());
        QCOMPARE(opened, QUrl::fromLocalFile(QFileInfo(help).absoluteFilePath()));
        bOpens = false;
        display.DisplayHelp();
        QVERIFY(prompter.LastText().startsWith(
            QStringLiteral("Unable to find Adobe Reader to display the help file.")));
        // Passing nullptr puts the real opener back, which later tests depend on.
        guiSystemDisplay::SetUrlOpener(nullptr);
    }

    // The desktop's opener is run and watched: one that starts and then
    // fails (no viewer for the file) is reported with the file's path.
    void HelpThatCannotBeOpenedIsReported_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::newRow("opened") << 0;
        QTest::newRow("no viewer") << 3;
    }

    void HelpThatCannotBeOpenedIsReported()
    {
        QFETCH(int, exitCode);
        SettingsFolder folder({});
        guiScriptedPrompter prompter;
        guiSystemDisplay::ResetFirstRefusal();
        guiSystemDisplay display(
            QString(), nullptr, QStringLiteral("127.0.0.1"), DaemonFixture::FreePort(), 0);
        QFile help(ProductInfo::GetHelpFileName());
        QVERIFY(help.open(QIODevice::WriteOnly));
        help.close();
        const QString path = QFileInfo(help).absoluteFilePath();

        QTemporaryDir bin;
        // A fake xdg-open that writes its first argument to "opened" beside itself and exits with
        // the row's code; putting its folder first on PATH makes it the one that runs.
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\nexit "
            + QByteArray::number(exitCode) + "\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + oldPath);
        guiSystemDisplay::SetUrlOpener(nullptr);
        prompter.prompts.clear();

        display.DisplayHelp();
        // The opener runs as a process owned by the application; the second wait passes only once
        // it has ended and been deleted, so its exit code has been seen.
        QTRY_VERIFY(QFileInfo::exists(bin.filePath(QStringLiteral("opened"))));
        // Watched until it ends.
        QTRY_VERIFY(qApp->findChildren<QProcess *>().isEmpty());
        qputenv("PATH", oldPath);
        QFile opened(bin.filePath(QStringLiteral("opened")));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        // The desktop opener is given the file URL in encoded form, not a bare path.
        QCOMPARE(opened.readAll().trimmed(), QUrl::fromLocalFile(path).toEncoded());
        if (exitCode == 0) {
            QVERIFY(prompter.prompts.isEmpty());
            return;
        }
        QCOMPARE(prompter.prompts.size(), 1);
        QCOMPARE(prompter.prompts.first().kind, guiScriptedPrompter::NoticeKind);
        QCOMPARE(prompter.prompts.first().icon, int(QMessageBox::Warning));
        QCOMPARE(prompter.LastText(),
            QStringLiteral("The help file could not be opened: the desktop's viewer reported an "
                           "error.\n\nThe help file is ")
                + path);
    }

    // The help file is looked for in the working directory, beside the
    // program, then in the installed data folder; the build prints one beside
    // OxManager.
    void HelpFileIsShippedAndFound()
    {
        // The search order is the working directory, then the program folder, then ../share/oxbow
        // beside it, cleaned.
        const QStringList folders = guiSystemDisplay::HelpFolders();
        QCOMPARE(folders.size(), 3);
        QCOMPARE(folders.at(0), QDir::currentPath());
        QCOMPARE(folders.at(1), QCoreApplication::applicationDirPath());
        QCOMPARE(folders.at(2),
            QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/oxbow")));

        QTemporaryDir first, second, empty;
        const QString name = ProductInfo::GetHelpFileName();
        // Each file is created empty; QFile closes it when it leaves scope at the end of each
        // pass.
        for (const QTemporaryDir *pDir : { &first, &second }) {
            QFile file(QDir(pDir->path()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(empty.path()).mkdir(name)); // a folder of that name is no help file
        // The folder named like the help file is skipped, and second wins because it comes before
        // first in the list. A list holding only that folder gives an empty string.
        QCOMPARE(guiSystemDisplay::FindHelpFile({ empty.path(), second.path(), first.path() }),
            QDir(second.path()).filePath(name));
        QCOMPARE(guiSystemDisplay::FindHelpFile({ empty.path() }), QString());

        QFile shipped(QStringLiteral(OX_BINARY_DIR "/gui/") + name);
        QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
        QVERIFY(QFileInfo::exists(QStringLiteral(OX_BINARY_DIR "/gui/OxManager")));
        const QByteArray pdf = shipped.readAll();
        QVERIFY(pdf.startsWith("%PDF-"));
        QVERIFY(pdf.trimmed().endsWith("%%EOF"));
        // Counts page objects; the trailing newline or space keeps "/Type /Pages" from counting,
        // so three or more real pages are required.
        QVERIFY(pdf.count("/Type /Page\n") + pdf.count("/Type /Page ") >= 3);
    }

    void SplashClosesItselfAndGoes()
    {
        // The show time is process-wide, so it is shortened for this test and set back to 2000 at
        // the end. The QPointer clears when the splash deletes itself, allowed 5 seconds.
        guiSplash::SetShowTime(300);
        QPointer<guiSplash> pSplash = new guiSplash;
        pSplash->show();
        QVERIFY(!pSplash->pixmap().isNull());
        QVERIFY(Screenshot::Save(pSplash, QStringLiteral("splash")));
        QTRY_VERIFY_WITH_TIMEOUT(pSplash.isNull(), 5000);
        guiSplash::SetShowTime(2000);
    }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
