// The main window on the real daemon: start-up, tabs and tables, live
// changes of the boxes, a daemon that stops, and a change of connection.

#include "DaemonFixture.h"
#include "DialogAnswers.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiScriptedPrompter.h"

#include "OxSystem.h"
#include "guiNewConnectDialog.h"
#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

namespace {

// Serials of the two boxes MakeBoxes creates; tabs are found by them.
const QString BOX0 = QStringLiteral("BOX00001");
const QString BOX1 = QStringLiteral("BOX00002");
// Red used in the tables for a warning.
const QColor RED(255, 0, 0);
constexpr int WAIT = 20000;

// Box 0: three-drive mirror with hot spare 2 and a 35 degree start; box 1: two-drive jbod. Either
// failure returns false without saying which.
bool MakeBoxes(DaemonFixture &daemon)
{
    return daemon.CreateBox(0,
               { QStringLiteral("--drives"), QStringLiteral("3"), QStringLiteral("--layout"),
                   QStringLiteral("mirror"), QStringLiteral("--hot-spare"), QStringLiteral("2"),
                   QStringLiteral("--box-serial"), BOX0, QStringLiteral("--temperature"),
                   QStringLiteral("35") })
        && daemon.CreateBox(1,
            { QStringLiteral("--drives"), QStringLiteral("2"), QStringLiteral("--layout"),
                QStringLiteral("jbod"), QStringLiteral("--box-serial"), BOX1 });
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every slot.
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    void ShowsOneTabPerBoxWithBothTables()
    {
        DaemonFixture daemon;
        QVERIFY(MakeBoxes(daemon));
        QVERIFY(daemon.Start());
        guiScriptedPrompter prompter;
        auto pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        // Set before any daemon answer arrives, so no wait.
        QCOMPARE(pDisplay->windowTitle(), QStringLiteral("Tovrim"));
        QTabWidget *pTabs = pDisplay->GetTabWidget();
        // Tabs come in creation order and are named "S/N #" plus the serial.
        QTRY_COMPARE_WITH_TIMEOUT(pTabs->count(), 2, WAIT);
        QCOMPARE(pTabs->tabText(0), QStringLiteral("S/N #") + BOX0);
        QCOMPARE(pTabs->tabText(1), QStringLiteral("S/N #") + BOX1);
        // Zero once the daemon's answer has been taken in.
        QCOMPARE(pDisplay->GetBusyCount(), 0);

        guiStatusConfig *pTab = GuiTestEnvironment::Tab(pDisplay.get(), BOX0);
        QTableWidget *pStatus = pTab->GetStatusTable();
        // Five slots, two of them empty.
        QCOMPARE(pStatus->columnCount(), 7);
        QCOMPARE(
            GuiTestEnvironment::DriveState(pDisplay.get(), BOX0, 4), QStringLiteral("Unplugged"));
        QCOMPARE(pStatus->horizontalHeaderItem(2)->text(), QStringLiteral("Drive #0"));
        QCOMPARE(pStatus->verticalHeaderItem(2)->text(), QStringLiteral("Exp.  S/N"));
        // 35 C converts to 35 * 9 / 5 + 32 = 95 F; green for a normal temperature.
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 0), QStringLiteral("35 C / 95 F"));
        QCOMPARE(GuiTestEnvironment::Color(pStatus, 0, 0), QColor(0, 255, 0));
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 1), QStringLiteral("System + PS"));
        // Rows 1 and 2 hold the serial and the expected serial, so equal texts mean each drive is
        // in its own slot.
        for (int slot = 0; slot < 3; ++slot) {
            QCOMPARE(GuiTestEnvironment::DriveState(pDisplay.get(), BOX0, slot),
                QStringLiteral("Normal"));
            QVERIFY(!GuiTestEnvironment::Text(pStatus, 1, slot + 2).isEmpty());
            QCOMPARE(GuiTestEnvironment::Text(pStatus, 1, slot + 2),
                GuiTestEnvironment::Text(pStatus, 2, slot + 2));
        }

        QTableWidget *pVolumes = pTab->GetVolumesTable();
        QCOMPARE(pVolumes->rowCount(), 3);
        QCOMPARE(pVolumes->verticalHeaderItem(2)->text(), QStringLiteral("Volume #0"));
        // Volume 0 is mirrored; its cells take colours from guiSystemDisplay, and the hot-spare
        // column (drive 2, column 4) ends in "(HS)".
        QCOMPARE(GuiTestEnvironment::Text(pVolumes, 2, 0), QStringLiteral("SAFE"));
        QVERIFY(GuiTestEnvironment::Text(pVolumes, 0, 2).endsWith(QStringLiteral(" GB")));
        QVERIFY(GuiTestEnvironment::Text(pVolumes, 2, 2).endsWith(QStringLiteral(" GB ")));
        QCOMPARE(GuiTestEnvironment::Color(pVolumes, 2, 2), guiSystemDisplay::GetVolumeColor(0, 0));
        QVERIFY2(GuiTestEnvironment::Text(pVolumes, 2, 4).endsWith(QStringLiteral(" GB (HS)")),
            qPrintable(GuiTestEnvironment::Text(pVolumes, 2, 4)));
        QCOMPARE(
            GuiTestEnvironment::Color(pVolumes, 2, 4), guiSystemDisplay::GetHotSpareColor(0, 0));

        QVERIFY(prompter.unexpected.isEmpty());
        QVERIFY(Screenshot::Save(pDisplay.get(), QStringLiteral("main-window")));

        // A rescan drops the tabs and the daemon's answer brings them back.
        pDisplay->ScanDevices();
        QCOMPARE(pTabs->count(), 0);
        QCOMPARE(pDisplay->GetBusyCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(pTabs->count(), 2, WAIT);
        QTRY_COMPARE(pDisplay->GetBusyCount(), 0);
        // The Refresh button also passes through the busy count and keeps both tabs.
        pDisplay->findChild<QPushButton *>(QStringLiteral("Refresh"))->click();
        QTRY_COMPARE(pDisplay->GetBusyCount(), 0);
        QCOMPARE(pTabs->count(), 2);
        // Tab 1 shows the jbod box for the screenshot.
        pTabs->setCurrentIndex(1);
        QVERIFY(Screenshot::Save(pDisplay.get(), QStringLiteral("main-window-jbod")));
    }

    void FollowsTheBoxesAsTheyChange()
    {
        DaemonFixture daemon;
        QVERIFY(MakeBoxes(daemon));
        QVERIFY(daemon.Start());
        guiScriptedPrompter prompter;
        auto pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        QTabWidget *pTabs = pDisplay->GetTabWidget();
        QTRY_COMPARE_WITH_TIMEOUT(pTabs->count(), 2, WAIT);
        // Looks the tab up at each call instead of keeping a table pointer.
        auto status = [&](const QString &serial) {
            return GuiTestEnvironment::Tab(pDisplay.get(), serial)->GetStatusTable();
        };

        // 45 C converts to 45 * 9 / 5 + 32 = 113 F and turns red.
        QVERIFY(daemon.Sim(
            QStringLiteral("env"), 0, { QStringLiteral("--temperature"), QStringLiteral("45") }));
        QTRY_COMPARE_WITH_TIMEOUT(
            GuiTestEnvironment::Text(status(BOX0), 0, 0), QStringLiteral("45 C / 113 F"), WAIT);
        QCOMPARE(GuiTestEnvironment::Color(status(BOX0), 0, 0), RED);

        // Tab 0 is current before box 1 reports a slow fan; after it, box 1's tab is current, so a
        // fault brings its box to the front.
        QCOMPARE(pTabs->currentIndex(), 0);
        QVERIFY(daemon.Sim(
            QStringLiteral("env"), 1, { QStringLiteral("--system-fan"), QStringLiteral("slow") }));
        QTRY_COMPARE_WITH_TIMEOUT(
            GuiTestEnvironment::Text(status(BOX1), 0, 1), QStringLiteral("System"), WAIT);
        QCOMPARE(GuiTestEnvironment::Color(status(BOX1), 0, 1), RED);
        QCOMPARE(pTabs->currentWidget(), GuiTestEnvironment::Tab(pDisplay.get(), BOX1));

        // Pulling slot 1 of box 1 turns its cell (column 3) grey.
        QVERIFY(daemon.Sim(QStringLiteral("pull"), 1, { QStringLiteral("1") }));
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX1, 1),
            QStringLiteral("Unplugged"), WAIT);
        QCOMPARE(GuiTestEnvironment::Color(status(BOX1), 0, 3), QColor(208, 208, 208));
        QVERIFY(Screenshot::Save(pDisplay.get(), QStringLiteral("main-window-unplugged")));
        // Inserting with no serial brings the drive back to Normal, so no new-drive question
        // follows.
        QVERIFY(daemon.Sim(QStringLiteral("insert"), 1, { QStringLiteral("1") }));
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestEnvironment::DriveState(pDisplay.get(), BOX1, 1),
            QStringLiteral("Normal"), WAIT);
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }

    void ReportsAStoppedDaemonAndRecoversThroughChangeConnection()
    {
        DaemonFixture first;
        QVERIFY(MakeBoxes(first));
        QVERIFY(first.Start());
        guiScriptedPrompter prompter;
        auto pDisplay = GuiTestEnvironment::OpenManager(first.Port());
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 2, WAIT);

        // Stopping the daemon brings a "was closed" notice, leaves no busy request and keeps the
        // tabs, disabled.
        QVERIFY(first.Stop());
        QTRY_VERIFY_WITH_TIMEOUT(prompter.Saw(QStringLiteral(" was closed.")), WAIT);
        QVERIFY(!pDisplay->IsConnected());
        QCOMPARE(pDisplay->GetBusyCount(), 0);
        // The last state stays in sight, marked as such.
        QCOMPARE(pDisplay->GetTabWidget()->count(), 2);
        QVERIFY(!GuiTestEnvironment::Tab(pDisplay.get(), BOX0)->isEnabled());
        // The state text names the host and port of the lost connection.
        QCOMPARE(pDisplay->GetStateText(),
            QStringLiteral("Not connected to host \"127.0.0.1\", port ")
                + QString::number(first.Port())
                + QStringLiteral(": the tabs show the last state received."));
        QVERIFY(Screenshot::Save(pDisplay.get(), QStringLiteral("main-window-not-connected")));
        // Nothing is sent on a closed connection; the user is told.
        pDisplay->Refresh();
        QVERIFY(prompter.Saw(QStringLiteral("The GUI is not connected to a server, so unable to "
                                            "refresh")));

        // A second daemon with one two-drive box; changing to it replaces both old tabs with its
        // one.
        DaemonFixture second;
        QVERIFY(second.CreateBox(0,
            { QStringLiteral("--drives"), QStringLiteral("2"), QStringLiteral("--box-serial"),
                QStringLiteral("BOX00009") }));
        QVERIFY(second.Start());
        prompter.AnswerDialog(DialogAnswers::ConnectTo(QStringLiteral("127.0.0.1"), second.Port()));
        pDisplay->ChangeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(pDisplay->FindStatusTab(QStringLiteral("BOX00009")), WAIT);
        QCOMPARE(pDisplay->GetTabWidget()->count(), 1);
        QVERIFY(pDisplay->IsConnected());
        QCOMPARE(pDisplay->GetPortNumber(), second.Port());
        QVERIFY(pDisplay->FindStatusTab(QStringLiteral("BOX00009"))->isEnabled());
        // Connected again, so the state text is empty and the tab enabled.
        QCOMPARE(pDisplay->GetStateText(), QString());
    }

    // Restarted twice, each time joined again through Change Connection: the
    // notice of each loss closes once connected again; a loss, or a daemon
    // that cannot be reached, shows one notice that replaces the last.
    void ConnectionNoticesCloseOnceConnectedAgain()
    {
        DaemonFixture daemon;
        // A port chosen up front, so the reconnect after each restart names daemon.Port() again.
        daemon.SetPort(DaemonFixture::FreePort());
        QVERIFY(MakeBoxes(daemon));
        QVERIFY(daemon.Start());
        guiScriptedPrompter prompter;
        // Notices are shown as real message boxes, which openNotices finds among the top-level
        // widgets.
        prompter.bShowNotices = true;
        auto pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        QTRY_COMPARE_WITH_TIMEOUT(pDisplay->GetTabWidget()->count(), 2, WAIT);
        // Counts visible message boxes whose text contains the piece; hidden or closed ones do not
        // count.
        auto openNotices = [](const QString &text) {
            int iCount = 0;
            for (QWidget *pWidget : QApplication::topLevelWidgets()) {
                auto *pBox = qobject_cast<QMessageBox *>(pWidget);
                iCount += pBox && pBox->isVisible() && pBox->text().contains(text) ? 1 : 0;
            }
            return iCount;
        };
        const QString closed = QStringLiteral(" was closed.  Use Change Connection");
        const QString refused = QStringLiteral("Could not connect to host");
        // The dialog answer is queued before ChangeConnection asks for host and port.
        auto changeConnection = [&] {
            prompter.AnswerDialog(
                DialogAnswers::ConnectTo(QStringLiteral("127.0.0.1"), daemon.Port()));
            pDisplay->ChangeConnection();
        };
        // Two rounds: stop, one closed notice, start, reconnect, and the notice is gone once the
        // tab is back.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(daemon.Stop());
            QTRY_COMPARE_WITH_TIMEOUT(openNotices(closed), 1, WAIT);
            if (i == 0)
                QVERIFY(Screenshot::Save(
                    pDisplay.get(), QStringLiteral("main-window-connection-closed")));
            QVERIFY(daemon.Start());
            changeConnection();
            QTRY_VERIFY_WITH_TIMEOUT(pDisplay->FindStatusTab(BOX0), WAIT);
            QCOMPARE(openNotices(closed), 0);
        }
        // A third stop, then a reconnect while the daemon is down: the refused notice replaces the
        // closed one, leaving exactly one.
        QVERIFY(daemon.Stop());
        QTRY_COMPARE_WITH_TIMEOUT(openNotices(closed), 1, WAIT);
        changeConnection();
        QTRY_COMPARE_WITH_TIMEOUT(openNotices(refused), 1, WAIT);
        QCOMPARE(openNotices(closed), 0);
        // With the daemon up again the reconnect succeeds and the refused notice closes.
        QVERIFY(daemon.Start());
        changeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(pDisplay->FindStatusTab(BOX0), WAIT);
        QCOMPARE(openNotices(refused), 0);
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }

    // A daemon without boxes, and one whose last box leaves: the user is told
    // once each time, and the window says so until a box comes.
    void SaysWhenTheDaemonHoldsNoBox()
    {
        DaemonFixture daemon;
        // A daemon with no box at all.
        QVERIFY(daemon.Start());
        guiScriptedPrompter prompter;
        auto pDisplay = GuiTestEnvironment::OpenManager(daemon.Port());
        const QString noBox = QStringLiteral("The daemon was unable to find and read any Tovrim");
        // Exact-text matches only, so the notice's count is separate from other prompts.
        auto told = [&] {
            int iCount = 0;
            for (const auto &prompt : prompter.prompts)
                iCount += prompt.text == noBox ? 1 : 0;
            return iCount;
        };
        QTRY_COMPARE_WITH_TIMEOUT(told(), 1, WAIT);
        QCOMPARE(pDisplay->GetStateText(), noBox);
        QVERIFY(Screenshot::Save(pDisplay.get(), QStringLiteral("main-window-no-box")));
        // A refresh with still no box does not tell the user again.
        pDisplay->Refresh();
        QTRY_COMPARE(pDisplay->GetBusyCount(), 0);
        QCOMPARE(told(), 1);

        // A box added while running is seen on the next scan; the state text then clears.
        QVERIFY(daemon.CreateBox(0, { QStringLiteral("--box-serial"), BOX0 }));
        pDisplay->ScanDevices();
        QTRY_VERIFY_WITH_TIMEOUT(pDisplay->FindStatusTab(BOX0), WAIT);
        QCOMPARE(pDisplay->GetStateText(), QString());
        // Connecting anew is no daemon without boxes.
        prompter.AnswerDialog(DialogAnswers::ConnectTo(QStringLiteral("127.0.0.1"), daemon.Port()));
        pDisplay->ChangeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(pDisplay->FindStatusTab(BOX0), WAIT);
        // The reconnect did not repeat the no-box notice.
        QCOMPARE(told(), 1);

        // Deleting the box file makes the last box leave: its tab goes and the user is told a
        // second time.
        QVERIFY(QFile::remove(daemon.BoxPath(0)));
        QTRY_VERIFY_WITH_TIMEOUT(!pDisplay->FindStatusTab(BOX0), WAIT);
        QTRY_COMPARE_WITH_TIMEOUT(told(), 2, WAIT);
        QCOMPARE(pDisplay->GetStateText(), noBox);
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }

    void ConnectDialogKeepsHostAndPort()
    {
        // The dialog starts with the host and port it was given.
        guiNewConnectDialog dialog(nullptr, QStringLiteral("box-host"), 4242);
        auto *pHost = dialog.findChild<QLineEdit *>(QStringLiteral("host name"));
        auto *pPort = dialog.findChild<QLineEdit *>(QStringLiteral("port number"));
        QCOMPARE(dialog.GetHostName(), QStringLiteral("box-host"));
        QCOMPARE(dialog.GetPortNumber(), quint16(4242));
        // An empty field gives port 0.
        pPort->clear();
        QCOMPARE(dialog.GetPortNumber(), quint16(0));
        // setText puts 70000 in directly; GetPortNumber gives 0 for it, as for an empty field.
        pPort->setText(QStringLiteral("70000"));
        QCOMPARE(dialog.GetPortNumber(), quint16(0));
        // The host is kept as typed, spaces included.
        pHost->setText(QStringLiteral(" other "));
        QCOMPARE(dialog.GetHostName(), QStringLiteral(" other "));
        dialog.show();
        QVERIFY(Screenshot::Save(&dialog, QStringLiteral("connect-dialog")));
    }

    // What the user types into the port field, and whether OK takes it.
    void PortFieldTakesOnlyPortNumbers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("okEnabled");
        // Digits pass key by key while the value stays within 1 to 65535: typing 65536 keeps 6553
        // because the last 6 would exceed it, and 123456 keeps 12345. Letters and minus are
        // dropped, and only 0 or an empty field disables OK.
        QTest::newRow("highest") << "65535"
                                 << "65535" << true;
        QTest::newRow("one above") << "65536"
                                   << "6553" << true;
        QTest::newRow("70000") << "70000"
                               << "7000" << true;
        QTest::newRow("six digits") << "123456"
                                    << "12345" << true;
        QTest::newRow("zero") << "0"
                              << "0" << false;
        QTest::newRow("letters") << "8a0"
                                 << "80" << true;
        QTest::newRow("minus") << "-1"
                               << "1" << true;
        QTest::newRow("nothing") << ""
                                 << "" << false;
    }

    void PortFieldTakesOnlyPortNumbers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, okEnabled);
        // Starts from 51115, so the field must be cleared before typing.
        guiNewConnectDialog dialog(nullptr, QStringLiteral("localhost"), 51115);
        auto *pPort = dialog.findChild<QLineEdit *>(QStringLiteral("port number"));
        dialog.show();
        // Selecting all and pressing Delete empties it through the keyboard, so every typed key is
        // filtered on its own.
        pPort->selectAll();
        QTest::keyClick(pPort, Qt::Key_Delete);
        QTest::keyClicks(pPort, typed);
        QCOMPARE(pPort->text(), shown);
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("OK"))->isEnabled(), okEnabled);
        // The port read back matches what is shown: an empty or zero field gives 0.
        QCOMPARE(dialog.GetPortNumber(), quint16(shown.toUInt()));
    }
};

// QTEST_MAIN makes main; the moc include is needed because Q_OBJECT sits in a .cpp file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
