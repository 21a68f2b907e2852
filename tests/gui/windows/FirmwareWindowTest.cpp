// The firmware window on the real daemon: listing, refusals before anything
// is sent, the question for an older image, and an install on two boxes.

#include "DaemonFixture.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "WindowsTestSupport.h"
#include "guiScriptedPrompter.h"
#include "guiTestFirmware.h"

#include "OxBox.h"
#include "OxMicrocodeCmd.h"
#include "OxSystem.h"
#include "guiMicrocodeConfig.h"
#include "guiSystemDisplay.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>

using namespace WindowsTestSupport;

namespace {

// The serials given to the two daemon boxes; each firmware list row must end with its box's
// serial, and the installed system is searched by them after the install.
const QString BOX0 = QStringLiteral("BOX00001");
const QString BOX1 = QStringLiteral("BOX00002");
// The refusals are matched with startsWith because the shown text goes on to name the chosen file,
// which the loop checks with contains(path).
const QString READ_PROBLEM = QStringLiteral("There was a problem reading the firmware");
const QString BAD_CHECKSUM = QStringLiteral("The firmware data checksum was invalid");
// This question is compared in full, so any change to its wording or its line break fails the
// older-image step.
const QString NOT_NEWER = QStringLiteral(
    "Selected Firmware version is not newer than current version,\n  Continue to install?");
const QString DONE = QStringLiteral("The firmware was successfully downloaded.");
// Two boxes, each followed by the chip's 12-second restart pause.
constexpr int INSTALL_WAIT = 60000;

} // namespace

// A single slot runs the whole flow on its own DaemonFixture; iImagesSent counts the sent
// microcode commands that carry an image, so the test can prove that every refusal and the
// declined question sent nothing.
class FirmwareWindowTest : public QObject
{
    Q_OBJECT

    int iImagesSent = 0;

private Q_SLOTS:
    // The observer is installed once for the whole run, and its lambda captures this, which is why
    // cleanupTestCase must clear it.
    void initTestCase()
    {
        GuiTestEnvironment::Prepare();
        guiSystemDisplay::SetSendObserver([this](const OxCommand &command) {
            // Microcode commands whose GetImage() is false are not counted, so the version read
            // that opening the window sends leaves the count at zero.
            if (command.GetType() == OxObject::TYPE_MICROCODE_CMD
                && static_cast<const OxMicrocodeCmd &>(command).GetImage())
                ++iImagesSent;
        });
    }

    // Clearing the observer keeps any later send from calling into a destroyed test object.
    void cleanupTestCase() { guiSystemDisplay::SetSendObserver(nullptr); }

    void ChecksFilesAndInstallsOnTwoBoxes()
    {
        DaemonFixture daemon;
        // Both boxes report bank 0 at 2.10, so the 3.1 image counts as newer and the 2.9 image as
        // older for each of them.
        for (int i = 0; i < 2; ++i)
            QVERIFY(daemon.CreateBox(i,
                { "--drives", "2", "--layout", "jbod", "--bank0", "2.10", "--box-serial",
                    i == 0 ? BOX0 : BOX1 }));
        QVERIFY(daemon.Start());
        guiScriptedPrompter prompter;
        auto pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        // The window is only opened once the display shows two tabs, the count that matches the
        // two created boxes.
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 2, WAIT);

        // The scripted prompter must hold its answer before the prompt appears, so the password is
        // queued before SelectMicrocode.
        prompter.AnswerText(QStringLiteral("ketch"));
        pDisplay->SelectMicrocode();
        QTRY_VERIFY_WITH_TIMEOUT(TopLevel<guiMicrocodeConfig>("Microcode Window"), WAIT);
        auto *pWindow = TopLevel<guiMicrocodeConfig>("Microcode Window");
        // A busy count of zero means the window's version request has been answered, so the list
        // columns are filled.
        QTRY_COMPARE(pDisplay->GetBusyCount(), 0);
        QTreeWidget *pList = pWindow->findChild<QTreeWidget *>("Firmware List");
        // Row 0 is the system, and its children are the boxes in BOX0, BOX1 order: column 0 ends
        // with the serial, column 1 is non-empty and column 2 holds the bank 0 version.
        QTreeWidgetItem *pSystemRow = pList->topLevelItem(0);
        QCOMPARE(pSystemRow->childCount(), 2);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(pSystemRow->child(i)->text(0).endsWith(i == 0 ? BOX0 : BOX1));
            QVERIFY(!pSystemRow->child(i)->text(1).isEmpty());
            QCOMPARE(pSystemRow->child(i)->text(2), QStringLiteral("2.10"));
        }
        QVERIFY(Screenshot::Save(pWindow, QStringLiteral("firmware-window")));
        pSystemRow->child(1)->setSelected(true);

        QTemporaryDir dir;
        // MakeImage(0x3, 0x1) builds the image the list later shows as version 3.1.
        const QByteArray good = guiTestFirmware::MakeImage(0x3, 0x1);
        QByteArray badChecksum = good;
        // XOR with 0x01 flips the lowest bit of byte 0x100, so the length stays the same while the
        // data no longer matches its checksum.
        badChecksum[0x100] = char(badChecksum.at(0x100) ^ 0x01);
        const QString fifo = dir.filePath("fifo.bin");
        // The named pipe makes reading the file itself fail, so that entry expects READ_PROBLEM
        // instead of the checksum message.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // These are the four files the window must refuse. The truncated one (0xFFFF bytes) and
        // the one with four extra zero bytes get the same checksum message as the flipped bit.
        const struct
        {
            const char *name;
            QByteArray bytes;
            QString message;
        } refused[] = { { "checksum.bin", badChecksum, BAD_CHECKSUM },
            { "short.bin", good.left(0xFFFF), BAD_CHECKSUM },
            { "long.bin", good + QByteArray(4, '\0'), BAD_CHECKSUM },
            { "fifo.bin", QByteArray(), READ_PROBLEM } };
        QPushButton *pInstall = pWindow->findChild<QPushButton *>("Install");
        for (const auto &file : refused) {
            const QString path = dir.filePath(file.name);
            // Only the pipe entry has empty bytes; it already exists from mkfifo and must not be
            // written.
            if (!file.bytes.isEmpty())
                QVERIFY(guiTestFirmware::WriteFile(path, file.bytes));
            // The path is queued for the open-file prompt that Browse raises, and Install is
            // clicked straight after, so each refusal happens before any send.
            prompter.AnswerFile(path, guiScriptedPrompter::OpenFileKind);
            pWindow->findChild<QPushButton *>("Browse")->click();
            pInstall->click();
            // The file name is passed as the failure text, which shows which of the four entries
            // broke.
            QVERIFY2(prompter.LastText().startsWith(file.message), file.name);
            QVERIFY(prompter.LastText().contains(path));
        }
        QCOMPARE(iImagesSent, 0);

        // 2.9 is older than 2.10; asked once for the two boxes.
        const QString older = dir.filePath("older.bin");
        // A 2.9 image is older than both boxes' 2.10, so a single question covers them.
        QVERIFY(guiTestFirmware::WriteFile(older, guiTestFirmware::MakeImage(0x2, 0x9)));
        prompter.AnswerFile(older, guiScriptedPrompter::OpenFileKind);
        pWindow->findChild<QPushButton *>("Browse")->click();
        // No is queued before Install, so the window gets it when it asks, sends no image and
        // leaves iImagesSent at 0.
        prompter.AnswerNo();
        pInstall->click();
        QCOMPARE(prompter.LastText(), NOT_NEWER);
        QCOMPARE(iImagesSent, 0);

        const QString newer = dir.filePath("newer.bin");
        QVERIFY(guiTestFirmware::WriteFile(newer, good));
        prompter.AnswerFile(newer, guiScriptedPrompter::OpenFileKind);
        pWindow->findChild<QPushButton *>("Browse")->click();
        // The prompt count is recorded before Install so the check below can prove that the newer
        // image raised no question.
        const int asked = int(prompter.prompts.size());
        pInstall->click();
        // The image command is already counted when click() returns: one command for the install,
        // not one per box.
        QCOMPARE(iImagesSent, 1);
        QCOMPARE(prompter.prompts.size(), asked); // newer: no question
        QVERIFY(pWindow->IsDownloaded());
        // The longer INSTALL_WAIT covers both boxes' restart pauses before the success notice.
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(DONE), INSTALL_WAIT);
        // The success must arrive as a notice, not as a question that would block the event loop.
        QCOMPARE(prompter.prompts.last().kind, guiScriptedPrompter::NoticeKind);

        // The reply's versions, then the configuration asked for afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(
            pList->topLevelItem(0)->child(0)->text(2), QStringLiteral("3.1"), WAIT);
        // Both rows reach 3.1 from the install reply; the loop below then checks the configuration
        // fetched afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(
            pList->topLevelItem(0)->child(1)->text(2), QStringLiteral("3.1"), WAIT);
        QTRY_COMPARE(pDisplay->GetBusyCount(), 0);
        for (const QString &serial : { BOX0, BOX1 }) {
            QTRY_VERIFY_WITH_TIMEOUT(pDisplay->GetInstalledSystem()
                    && pDisplay->GetInstalledSystem()->FindBoxBySerialNumber(serial),
                WAIT);
            // The guard above waits for the system and the box to exist, so this dereference
            // follows that wait.
            QCOMPARE(pDisplay->GetInstalledSystem()
                         ->FindBoxBySerialNumber(serial)
                         ->GetMicrocodeVersion0(),
                QStringLiteral("3.1"));
        }
        QVERIFY(Screenshot::Save(pWindow, QStringLiteral("firmware-window-installed")));
        // Any prompt the script did not expect fails the test, and the message lists its text.
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }
};

// The class is declared in this .cpp with Q_OBJECT, so the moc output is included at the end.
QTEST_MAIN(FirmwareWindowTest)
#include "FirmwareWindowTest.moc"
