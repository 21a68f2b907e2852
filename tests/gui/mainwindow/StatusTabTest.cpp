// The status tab fed by a stand-in daemon: cell texts and colours, drive
// states, and the notices and questions about drives.

#include "FakeDaemon.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiScriptedPrompter.h"

#include "OxBox.h"
#include "OxConfigCmd.h"
#include "OxLogicalVolume.h"
#include "OxPartialVolume.h"
#include "OxPasswordInfoCmd.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "OxSystem.h"
#include "guiBoxConfigWindow.h"
#include "guiConfig.h"
#include "guiPrompter.h"
#include "guiStatusConfig.h"
#include "guiSystemDisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Serial of the default box; the notices quote it as "Box #FAKE1", and MakeBox derives each drive
// serial from it as FAKE1-D0 to FAKE1-D3.
const QString SERIAL = QStringLiteral("FAKE1");
// Milliseconds given to qWaitFor and to the QTRY_*_WITH_TIMEOUT checks, so a slow event loop gets
// ten seconds before a test fails.
constexpr int WAIT = 10000;

// A box of four drives; volume 0 mirrors slots 0 and 1, volume 1 mirrors
// slots 2 and 3. Every drive is where it is expected and well.
std::unique_ptr<OxBox> MakeBox(const QString &serial = SERIAL)
{
    auto pBox = std::make_unique<OxBox>();
    pBox->SetSerialNumber(serial);
    pBox->SetTemperature(30);
    // Each drive expects its own serial, so none shows as a new drive or in the wrong slot; tests
    // change only GetSerialNumber afterwards to bring those states about.
    for (int n = 0; n < 4; ++n) {
        auto *pDrive = new OxPhysDrive;
        pDrive->SetId(n);
        pDrive->SetSerialNumber(serial + QStringLiteral("-D") + QString::number(n));
        pDrive->SetExpectedSerialNumber(pDrive->GetSerialNumber());
        pDrive->SetPluggedIn(true);
        // Eight chunks per drive, while each drive gets one partition of four chunks at LBA 0,
        // which leaves room for the extra partition QuestionNamesEveryFailedVolume adds at LBA 4
        // chunks.
        pDrive->SetCapacity(8 * SECTORS_PER_CHUNK);
        pDrive->SetActualCapacity(8 * SECTORS_PER_CHUNK);
        pBox->AddDrive(pDrive);
    }
    // Volume v takes the first partitions of drives 2v and 2v+1 as mirror members 0 and 1: v=0
    // gives slots 0 and 1, v=1 gives slots 2 and 3.
    for (int v = 0; v < 2; ++v) {
        auto *pVolume = new OxLogicalVolume;
        pBox->AddLogicalVolume(pVolume);
        pVolume->SetId(v);
        auto *pPartial = new OxPartialVolume;
        pPartial->SetMode(OxPartialVolume::MODE_RAID1);
        pVolume->AddPartialVolume(pPartial);
        pPartial->SetId(0);
        for (int m = 0; m < 2; ++m) {
            auto *pPartition = new OxPhysPartition;
            pPartition->SetStartLBA(0);
            pPartition->SetCapacity(4 * SECTORS_PER_CHUNK);
            // The partition is added to its drive and also set as member m of the partial volume,
            // so changing its status through Partition() changes both what the drive and what the
            // volume report.
            pBox->GetDrive(2 * v + m)->AddPartition(pPartition);
            pPartial->SetMember(pPartition, m);
        }
    }
    // The caller keeps this box and may change it between broadcasts; Harness::Broadcast sends
    // clones of it.
    return pBox;
}

OxPhysPartition *Partition(OxBox *pBox, int iSlot)
{
    // Index 0 is the partition MakeBox added, even after a test adds a second partition to the
    // same drive.
    return pBox->GetDrive(iSlot)->GetPartitionAt(0);
}

// The manager connected to a stand-in daemon that sends boxes on demand.
class Harness
{
public:
    // Opens the manager against the fake daemon's port, then waits for the client to connect and
    // for its first OxConfigCmd; bReady records whether both came within the fake's waits, and
    // tests that need a live connection verify it first.
    explicit Harness(unsigned uiPolicy)
        : uiPolicy(uiPolicy)
    {
        pDisplay = GuiTestEnvironment::OpenManager(fake.Port());
        bReady = fake.WaitForClient() && fake.WaitForReceived(QStringLiteral("OxConfigCmd"), 1);
    }

    // A status broadcast with the box (or none), marked status-changed.
    bool Broadcast(OxBox *pBox, bool bReconfigured = false)
    {
        // A null box sends a system with no boxes, which is how tests make the box leave.
        return Broadcast(pBox ? QList<OxBox *> { pBox } : QList<OxBox *> {}, bReconfigured);
    }

    bool Broadcast(const QList<OxBox *> &boxes, bool bReconfigured = false)
    {
        // A new OxConfigCmd is built for every broadcast with the current uiPolicy, so changing
        // harness.uiPolicy between two broadcasts changes the policy the manager sees from the
        // next one on.
        OxConfigCmd update;
        update.SetRebuildPolicy(uiPolicy);
        auto *pSystem = new OxSystem;
        for (OxBox *pBox : boxes) {
            // The clone lets the caller keep changing its own box and send it again; ids follow
            // list order, so with two boxes the first gets 0 and the second 1.
            OxBox *pCopy = pBox->Clone();
            pCopy->SetId(int(pSystem->GetNumBoxes()));
            // Every copy is marked status-changed, because an unmarked box leaves the tables as
            // they are, which DriveStatesAndVolumeShares relies on.
            pCopy->SetStatusChanged();
            if (bReconfigured)
                pCopy->SetReconfigured();
            pSystem->AddBox(pCopy);
        }
        update.SetObject(pSystem, true);
        // The count is read before sending, so the wait below passes only once the manager has
        // handled at least one more update than before this call.
        const unsigned uiBefore = pDisplay->GetConfigUpdateCount();
        // A failed send returns false at once without waiting for an update.
        if (!fake.Send(&update))
            return false;
        // Each broadcast reaches the tabs before the next is sent.
        return QTest::qWaitFor([&] { return pDisplay->GetConfigUpdateCount() > uiBefore; }, WAIT);
    }

    // The drive state text of a slot in the FAKE1 tab, compared by the tests with strings such as
    // "Needs Rebuild" or "Rebuilding --40%".
    QString State(int iSlot)
    {
        return GuiTestEnvironment::DriveState(pDisplay.get(), SERIAL, iSlot);
    }

    // Sends any object to the manager, used for daemon replies such as an OxPasswordInfoCmd or an
    // OxConfigCmd without a system.
    bool Reply(OxObject *pReply) { return fake.Send(pReply); }

    // Read by each Broadcast, not only at construction, so a test may change it between
    // broadcasts.
    unsigned uiPolicy;
    // Declared before pDisplay, so by the language's reverse destruction order the manager is
    // destroyed while the fake daemon still exists.
    FakeDaemon fake;
    std::unique_ptr<guiSystemDisplay> pDisplay;
    bool bReady = false;
};

// Counts only notices with exactly this text; questions and text prompts are not counted, so a
// test can assert that one notice came once over many broadcasts.
int CountNotices(const guiScriptedPrompter &prompter, const QString &text)
{
    int iCount = 0;
    for (const auto &prompt : prompter.prompts)
        if (prompt.kind == guiScriptedPrompter::NoticeKind && prompt.text == text)
            ++iCount;
    return iCount;
}

// The question the manual policy raises for FAKE1 when a member of volume 0 fails; the double
// space belongs to the expected text.
const QString QUESTION_1
    = QStringLiteral("Logical volume #0 of Box #FAKE1 needs to be rebuilt.  Rebuild now?");

// The window with the open question drawn where it shows, as a person
// would see it.
void SaveWithQuestion(QWidget *pWindow, QWidget *pQuestion)
{
    // When Screenshot::Folder() is empty nothing is drawn or saved, so the tests still run without
    // a picture folder.
    if (Screenshot::Folder().isEmpty())
        return;
    // The question is its own top-level window, so grabbing the main window leaves it out; it is
    // painted onto the picture afterwards.
    QPixmap picture = pWindow->grab();
    QPainter painter(&picture);
    // Placed at its offset from the window frame: a question at (500, 300) over a window at (100,
    // 100) is drawn at (400, 200).
    painter.drawPixmap(pQuestion->frameGeometry().topLeft() - pWindow->frameGeometry().topLeft(),
        pQuestion->grab());
    painter.end();
    // Shown through a label, because Screenshot::Save takes a widget, not a pixmap.
    QLabel shown;
    shown.setPixmap(picture);
    shown.resize(picture.size());
    Screenshot::Save(&shown, QStringLiteral("status-tab-question-pending"));
}

// The cell's rectangle on the screen.
QRect GlobalCellRect(QTableWidget *pTable, int iRow, int iColumn)
{
    // visualItemRect is in viewport coordinates, so the corner is mapped from the viewport;
    // mapping from the table itself would be off by the header sizes.
    const QRect cell = pTable->visualItemRect(pTable->item(iRow, iColumn));
    return QRect(pTable->viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

// Runs whileOpen inside the event loop of the next modal message box, as
// soon as it shows; given up when the context goes.
void WhenQuestionOpens(QObject *pContext, std::function<void(QMessageBox *)> whileOpen)
{
    // Polls every 20 ms with single shots instead of blocking, so whileOpen runs inside the
    // message box's own modal loop; a shot pending when pContext is destroyed never fires, which
    // ends the polling.
    QTimer::singleShot(20, pContext, [pContext, whileOpen] {
        // Anything other than a QMessageBox as active modal widget, or none, re-arms the poll.
        if (auto *pBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            whileOpen(pBox);
        else
            WhenQuestionOpens(pContext, whileOpen);
    });
}

void Click(QMessageBox *pBox, const QString &label)
{
    // Clicks every button whose text equals the label; if none matches, nothing is clicked and the
    // box stays open.
    for (QAbstractButton *pButton : pBox->buttons())
        if (pButton->text() == label)
            pButton->click();
}

// Closes the real notices a test opened.
void CloseNotices()
{
    // Only visible message boxes among the top-level widgets are closed, so notices left by one
    // test do not lie over the next test's windows.
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(pWidget) && pWidget->isVisible())
            pWidget->close();
}

} // namespace

// Each test builds its own prompter, harness and box; with a guiScriptedPrompter prompts are
// recorded and answered from the queued answers, while tests without one deal with real
// QMessageBox windows.
class StatusTabTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test function, as QtTest calls initTestCase first.
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    // Rows sit on both edges of each colour: 39 is still green, 40 and 44 yellow, 45 red.
    void TemperatureColoursAndFahrenheit_data()
    {
        QTest::addColumn<int>("celsius");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        // Fahrenheit is rounded to the nearest degree: 39 C gives 102.2 F, shown as 102; 44 C
        // gives 111.2, shown as 111.
        QTest::newRow("39") << 39 << QStringLiteral("39 C / 102 F") << QColor(0, 255, 0);
        QTest::newRow("40") << 40 << QStringLiteral("40 C / 104 F") << QColor(255, 255, 0);
        QTest::newRow("44") << 44 << QStringLiteral("44 C / 111 F") << QColor(255, 255, 0);
        QTest::newRow("45") << 45 << QStringLiteral("45 C / 113 F") << QColor(255, 0, 0);
    }

    void TemperatureColoursAndFahrenheit()
    {
        QFETCH(int, celsius);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        auto pBox = MakeBox();
        pBox->SetTemperature(celsius);
        // The tab is built directly on the box, not through a broadcast, so only cell (0, 0),
        // temperature, is checked.
        guiStatusConfig tab(nullptr, pBox.get(), harness.pDisplay.get());
        QCOMPARE(GuiTestEnvironment::Text(tab.GetStatusTable(), 0, 0), text);
        QCOMPARE(GuiTestEnvironment::Color(tab.GetStatusTable(), 0, 0), color);
    }

    void DriveStatesAndVolumeShares()
    {
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        auto pBox = MakeBox();
        // Both fans failing make cell (0, 1) read "System + PS" in red; one failing power supply
        // fan reads "PS", as TabNeverShownTellsAboutItsBox expects.
        pBox->SetSystemFanSpeedOK(false);
        pBox->SetPowerSupplyFanSpeedOK(false);
        // Slot 0 rebuilding at 99.5 %, with a failed partition too.
        Partition(pBox.get(), 0)->SetStatus(OxPhysPartition::STATUS_REBUILDING);
        // 99.5 is expected to show as 100 % and 99.4 further on as 99 %, so progress is rounded
        // half up.
        Partition(pBox.get(), 0)->SetRebuildProgress(99.5);
        // Slot 1: a stranger no slot expects, without a serial it would be judged by partitions.
        pBox->GetDrive(1)->SetSerialNumber(QStringLiteral("  STRANGER "));
        // Slot 2 unplugged with a failed member; slot 3 failed.
        pBox->GetDrive(2)->SetPluggedIn(false);
        Partition(pBox.get(), 2)->SetStatus(OxPhysPartition::STATUS_FAILED);
        Partition(pBox.get(), 3)->SetStatus(OxPhysPartition::STATUS_FAILED);
        // The tab is given this box itself, not a clone from Broadcast, so it has to be marked
        // status-changed here.
        pBox->SetStatusChanged();
        // Past the connection's first state, which the tab would take whole.
        QVERIFY(harness.Broadcast(nullptr));
        // The status table puts slot n in column n + 2, with states in row 0 and serials in row 1,
        // as the checks below expect.
        guiStatusConfig tab(nullptr, pBox.get(), harness.pDisplay.get());
        QTableWidget *pStatus = tab.GetStatusTable();
        // Row 0, column 1 holds the fan state.
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 1), QStringLiteral("System + PS"));
        QCOMPARE(GuiTestEnvironment::Color(pStatus, 0, 1), QColor(255, 0, 0));
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 2), QStringLiteral("Rebuilding --100%"));
        QCOMPARE(GuiTestEnvironment::Color(pStatus, 0, 2), QColor(242, 175, 0));
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 3), QStringLiteral("New Drive"));
        QCOMPARE(GuiTestEnvironment::Color(pStatus, 0, 3), QColor(204, 255, 255));
        // The serial "  STRANGER " is shown with its spaces trimmed.
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 1, 3), QStringLiteral("STRANGER"));
        // Unplugged is shown for slot 2 although its partition also failed, so unplugged comes
        // first.
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 4), QStringLiteral("Unplugged"));
        QCOMPARE(GuiTestEnvironment::Color(pStatus, 0, 4), QColor(255, 0, 0));
        // A failed partition with the drive still plugged in reads "Needs Rebuild".
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 5), QStringLiteral("Needs Rebuild"));

        // Only the progress changes, and the box still carries the status-changed mark from above,
        // so SetBox redraws the cell.
        Partition(pBox.get(), 0)->SetRebuildProgress(99.4);
        tab.SetBox(pBox.get(), false);
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 2), QStringLiteral("Rebuilding --99%"));

        // An unchanged box leaves the tables alone.
        pBox->ClearHowChanged();
        // 50 C would read "50 C / 122 F"; after ClearHowChanged the cell keeps the old 30 C text.
        pBox->SetTemperature(50);
        tab.SetBox(pBox.get(), false);
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 0), QStringLiteral("30 C / 86 F"));

        QTableWidget *pVolumes = tab.GetVolumesTable();
        // The test expects four rows for two volumes of two members each.
        QCOMPARE(pVolumes->rowCount(), 4);
        QCOMPARE(GuiTestEnvironment::Text(pVolumes, 0, 2), QStringLiteral("4 GB"));
        QCOMPARE(GuiTestEnvironment::Text(pVolumes, 3, 1), QStringLiteral("2 GB"));
        // Column 4 of the last row carries a trailing space and is coloured by GetVolumeColor(0,
        // 1); column 2 of that row stays empty without a colour.
        QCOMPARE(GuiTestEnvironment::Text(pVolumes, 3, 4), QStringLiteral("2 GB "));
        QCOMPARE(GuiTestEnvironment::Color(pVolumes, 3, 4), guiSystemDisplay::GetVolumeColor(0, 1));
        QCOMPARE(GuiTestEnvironment::Text(pVolumes, 3, 2), QString());
        QVERIFY(!GuiTestEnvironment::Color(pVolumes, 3, 2).isValid());
        // Colour index 13 is expected to give the same colour as 3.
        QCOMPARE(guiSystemDisplay::GetVolumeColor(0, 13), guiSystemDisplay::GetVolumeColor(0, 3));
        QCOMPARE(guiSystemDisplay::GetVolumeColor(0, 10), QColor(188, 165, 208));
        // A fixed size gives the saved screenshot the same dimensions on every run.
        tab.resize(800, 330);
        tab.show();
        QVERIFY(Screenshot::Save(&tab, QStringLiteral("status-tab-drive-states")));
    }

    void ManualPolicyAsksOnceAndNoWaitsForAChange()
    {
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        QVERIFY(harness.bReady);
        auto pBox = MakeBox();
        // Slot 1 is a member of volume 0, so this failure brings up QUESTION_1.
        Partition(pBox.get(), 1)->SetStatus(OxPhysPartition::STATUS_FAILED);
        // The queued No answers that question; the drive is left as it is.
        prompter.AnswerNo();
        QVERIFY(harness.Broadcast(pBox.get()));
        // The question comes from the event loop after the update, so the count is retried until
        // it reaches 1.
        QTRY_COMPARE_WITH_TIMEOUT(prompter.prompts.size(), 1, WAIT);
        QCOMPARE(prompter.prompts.first().text, QUESTION_1);
        QCOMPARE(prompter.prompts.first().buttons,
            (QStringList { QStringLiteral("Yes"), QStringLiteral("No") }));
        // Declining leaves the slot as "Needs Rebuild" and sends no rebuild.
        QCOMPARE(harness.State(1), QStringLiteral("Needs Rebuild"));
        // Three more broadcasts of the same failure must not ask again; the 100 ms wait gives a
        // late prompt time to arrive before the count is checked.
        for (int i = 0; i < 3; ++i)
            QVERIFY(harness.Broadcast(pBox.get()));
        QTest::qWait(100);
        QCOMPARE(prompter.prompts.size(), 1);
        QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxRebuildDriveCmd")), 0);

        // Seen rebuilding (started elsewhere): no notice for a declined drive.
        Partition(pBox.get(), 1)->SetStatus(OxPhysPartition::STATUS_REBUILDING);
        QVERIFY(harness.Broadcast(pBox.get()));
        // No progress set reads as 0 %.
        QTRY_COMPARE(harness.State(1), QStringLiteral("Rebuilding --0%"));
        QCOMPARE(prompter.prompts.size(), 1);

        // Failed again: asked again; Yes sends one rebuild for that slot.
        Partition(pBox.get(), 1)->SetStatus(OxPhysPartition::STATUS_FAILED);
        Partition(pBox.get(), 3)->SetStatus(OxPhysPartition::STATUS_NORMAL);
        // The second failure asks again, and this time the Yes sends a rebuild.
        prompter.AnswerYes();
        QVERIFY(harness.Broadcast(pBox.get()));
        QTRY_COMPARE_WITH_TIMEOUT(prompter.prompts.size(), 2, WAIT);
        // Exactly one OxRebuildDriveCmd; the three unchanged broadcasts after it neither send
        // another nor ask again.
        QVERIFY(harness.fake.WaitForReceived(QStringLiteral("OxRebuildDriveCmd"), 1));
        for (int i = 0; i < 3; ++i)
            QVERIFY(harness.Broadcast(pBox.get()));
        QTest::qWait(100);
        QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxRebuildDriveCmd")), 1);
        QCOMPARE(prompter.prompts.size(), 2);
        // On failure, QVERIFY2 prints the texts of the prompts the script did not expect.
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }

    void QuestionNamesEveryFailedVolume()
    {
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        auto pBox = MakeBox();
        // A second partition of drive 1 in volume 1.
        OxPhysDrive *pDrive = pBox->GetDrive(1);
        auto *pExtra = new OxPhysPartition;
        // It starts right after the first partition's four chunks and takes two, so 4 + 2 stays
        // within the drive's eight.
        pExtra->SetStartLBA(4 * SECTORS_PER_CHUNK);
        pExtra->SetCapacity(2 * SECTORS_PER_CHUNK);
        pDrive->AddPartition(pExtra);
        auto *pPartial = new OxPartialVolume;
        pBox->GetLogicalVolume(1)->AddPartialVolume(pPartial);
        // Volume 1 gets a second partial volume whose only member is the extra partition.
        pPartial->SetId(1);
        pPartial->SetMember(pExtra, 0);
        // Both partitions of drive 1 fail, the first in volume 0 and the extra in volume 1, so one
        // question names both volumes.
        Partition(pBox.get(), 1)->SetStatus(OxPhysPartition::STATUS_FAILED);
        pExtra->SetStatus(OxPhysPartition::STATUS_FAILED);
        prompter.AnswerNo();
        QVERIFY(harness.Broadcast(pBox.get()));
        QTRY_COMPARE_WITH_TIMEOUT(prompter.prompts.size(), 1, WAIT);
        // With two volumes the text still says "needs"; the comparison is exact.
        QCOMPARE(prompter.prompts.first().text,
            QStringLiteral("Logical volume #0 and #1 of Box #FAKE1 needs to be rebuilt.  "
                           "Rebuild now?"));
    }

    void AutomaticPolicySendsOneRebuild()
    {
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_IF_NEEDED);
        QVERIFY(harness.bReady);
        auto pBox = MakeBox();
        Partition(pBox.get(), 1)->SetStatus(OxPhysPartition::STATUS_FAILED);
        // Six broadcasts of the same failure under the automatic policy bring exactly one rebuild
        // and no question.
        for (int i = 0; i < 6; ++i)
            QVERIFY(harness.Broadcast(pBox.get()));
        QVERIFY(harness.fake.WaitForReceived(QStringLiteral("OxRebuildDriveCmd"), 1));
        // The extra 200 ms lets a late second rebuild reach the fake before the count.
        QTest::qWait(200);
        QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxRebuildDriveCmd")), 1);
        QVERIFY(prompter.prompts.isEmpty());

        // A new drive under an immediate policy is not asked about.
        harness.uiPolicy = OxCommand::REBUILD_IMMEDIATE;
        // A serial that differs from the expected one makes slot 3 a "New Drive".
        pBox->GetDrive(3)->SetSerialNumber(QStringLiteral("NEWDISK"));
        QVERIFY(harness.Broadcast(pBox.get()));
        QTRY_COMPARE(harness.State(3), QStringLiteral("New Drive"));
        QTest::qWait(100);
        QVERIFY(prompter.prompts.isEmpty());
    }

    // Once per drive; a rebuild already going on in the first state is not
    // announced as started, but its end is.
    void NoticesComeOncePerDrive()
    {
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        auto pBox = MakeBox();
        // The first broadcast after connecting already shows slot 0 rebuilding, so no "started"
        // notice comes for it.
        Partition(pBox.get(), 0)->SetStatus(OxPhysPartition::STATUS_REBUILDING);
        QVERIFY(harness.Broadcast(pBox.get()));
        // Broadcast already waited for the update, so no retry is needed here.
        QCOMPARE(harness.State(0), QStringLiteral("Rebuilding --0%"));
        for (int slot : { 1, 3 }) {
            Partition(pBox.get(), slot)->SetStatus(OxPhysPartition::STATUS_REBUILDING);
            Partition(pBox.get(), slot)->SetRebuildProgress(10);
        }
        // Three broadcasts of slots 1 and 3 rebuilding still give one "started" notice per drive.
        for (int i = 0; i < 3; ++i)
            QVERIFY(harness.Broadcast(pBox.get()));
        QTRY_COMPARE(harness.State(3), QStringLiteral("Rebuilding --10%"));
        // The notices end in a newline and a space, and the comparisons are exact.
        const QString started1
            = QStringLiteral("The drive #1 of Box #FAKE1 has started rebuilding.\n ");
        const QString started3
            = QStringLiteral("The drive #3 of Box #FAKE1 has started rebuilding.\n ");
        QCOMPARE(CountNotices(prompter, started1), 1);
        QCOMPARE(CountNotices(prompter, started3), 1);
        // Slot 0 was rebuilding from the first state, so no notice starting with this text may
        // appear.
        QVERIFY(!prompter.Saw(QStringLiteral("The drive #0 of Box #FAKE1 has started")));
        for (int slot : { 0, 1, 3 })
            Partition(pBox.get(), slot)->SetStatus(OxPhysPartition::STATUS_NORMAL);
        QVERIFY(harness.Broadcast(pBox.get()));
        // A second broadcast of the same finished state must not repeat the notices.
        QVERIFY(harness.Broadcast(pBox.get()));
        QTRY_COMPARE(harness.State(3), QStringLiteral("Normal"));
        QCOMPARE(CountNotices(prompter,
                     QStringLiteral("The drive #1 of Box #FAKE1 was successfully rebuilt.\n ")),
            1);
        QCOMPARE(CountNotices(prompter,
                     QStringLiteral("The drive #3 of Box #FAKE1 was successfully rebuilt.\n ")),
            1);
        // Slot 0's end is announced even though its start was not.
        QCOMPARE(CountNotices(prompter,
                     QStringLiteral("The drive #0 of Box #FAKE1 was successfully rebuilt.\n ")),
            1);
        // Five prompts in total: two "started" and three "successfully rebuilt".
        QCOMPARE(prompter.prompts.size(), 5);
    }

    void WrongSlotIsReportedOnce()
    {
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        auto pBox = MakeBox();
        // Slots 0 and 1 swap drives, so each holds the serial the other slot expects.
        pBox->GetDrive(0)->SetSerialNumber(SERIAL + QStringLiteral("-D1"));
        pBox->GetDrive(1)->SetSerialNumber(SERIAL + QStringLiteral("-D0"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(harness.Broadcast(pBox.get()));
        // Retried until the update arrives; both swapped slots read "Wrong slot".
        QTRY_COMPARE(harness.State(1), QStringLiteral("Wrong slot"));
        QCOMPARE(harness.State(0), QStringLiteral("Wrong slot"));
        const QString text
            = QStringLiteral("The drive 'FAKE1-D1' was found in the wrong slot(slot #0)."
                             "  Expected this drive to be in slot #1");
        // One notice per misplaced drive over three broadcasts; this one is for FAKE1-D1, found in
        // slot 0.
        QCOMPARE(CountNotices(prompter, text), 1);
        // Two prompts in all, one per drive, and the first comes with a warning icon.
        QCOMPARE(prompter.prompts.size(), 2);
        QCOMPARE(prompter.prompts.first().icon, int(QMessageBox::Warning));
    }

    void MountAsksForThePasswordFirst()
    {
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        auto pBox = MakeBox();
        // The unexpected serial in slot 2 makes it a new drive, which brings the mount question.
        pBox->GetDrive(2)->SetSerialNumber(QStringLiteral("NEWDISK"));
        prompter.AnswerYes();
        // Yes to mounting, then this text for the password prompt that follows.
        prompter.AnswerText(QStringLiteral("ketch"));
        QVERIFY(harness.Broadcast(pBox.get()));
        // The password goes out as an OxPasswordInfoCmd, and nothing is mounted until the daemon
        // answers.
        QVERIFY(harness.fake.WaitForReceived(QStringLiteral("OxPasswordInfoCmd"), 1));
        QCOMPARE(prompter.prompts.at(0).text,
            QStringLiteral("A new drive is detected.  Do you want to mount it?"));
        QCOMPARE(prompter.prompts.at(1).kind, guiScriptedPrompter::TextKind);
        QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxMountDriveCmd")), 0);
        // A default-constructed reply is taken as acceptance: the mount is sent and the password
        // counts as verified.
        OxPasswordInfoCmd accepted;
        QVERIFY(harness.Reply(&accepted));
        QVERIFY(harness.fake.WaitForReceived(QStringLiteral("OxMountDriveCmd"), 1));
        QVERIFY(harness.pDisplay->IsPasswordVerified());
        // Asked once for that drive.
        QVERIFY(harness.Broadcast(pBox.get()));
        QTest::qWait(100);
        QCOMPARE(prompter.prompts.size(), 2);
    }

    void StatusUpdatesWhileAQuestionIsOpen_data()
    {
        QTest::addColumn<bool>("boxLeaves");
        QTest::newRow("box stays") << false;
        QTest::newRow("box leaves") << true;
    }

    void StatusUpdatesWhileAQuestionIsOpen()
    {
        QFETCH(bool, boxLeaves);
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        QVERIFY(harness.bReady);
        auto pBox = MakeBox();
        Partition(pBox.get(), 1)->SetStatus(OxPhysPartition::STATUS_FAILED);
        // Broadcast pumps events while it waits, which can raise another prompt and call onPrompt
        // again; the flag stops that nested call from sending twenty more.
        bool bInside = false;
        prompter.onPrompt = [&](const guiScriptedPrompter::Prompt &) {
            if (bInside)
                return;
            bInside = true;
            // Twenty broadcasts, each replacing the box the question is about.
            for (int i = 0; i < 20; ++i) {
                // Temperatures run from 30 to 49, so the last box reads "49 C / 120 F" when it
                // stays.
                pBox->SetTemperature(30 + i);
                const bool bLast = i == 19;
                // With boxLeaves the twentieth broadcast sends no box; the results are not checked
                // inside the callback.
                harness.Broadcast(bLast && boxLeaves ? nullptr : pBox.get());
            }
            bInside = false;
        };
        // Counts only questions, since the leaving box also brings a notice.
        auto questions = [&] {
            int iQuestions = 0;
            for (const auto &prompt : prompter.prompts)
                iQuestions += prompt.kind == guiScriptedPrompter::AskKind ? 1 : 0;
            return iQuestions;
        };
        prompter.AnswerYes();
        QVERIFY(harness.Broadcast(pBox.get()));
        QTRY_COMPARE_WITH_TIMEOUT(questions(), 1, WAIT);
        // Cleared so later prompts send no more broadcasts.
        prompter.onPrompt = nullptr;
        QTest::qWait(200);
        // Twenty replacements of the box behind the open question still give only one question.
        QCOMPARE(questions(), 1);
        if (boxLeaves) {
            // The tab is gone, a notice says no box was found, and the Yes already given sends no
            // rebuild.
            QVERIFY(!harness.pDisplay->FindStatusTab(SERIAL));
            QVERIFY(prompter.Saw(QStringLiteral("The daemon was unable to find and read any Tovrim")));
            QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxRebuildDriveCmd")), 0);
            // A box or slot that is not there sends nothing either.
            harness.pDisplay->StartRebuild(SERIAL, 1);
            harness.pDisplay->MountNewDrive(SERIAL, 7);
            QTest::qWait(100);
            QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxRebuildDriveCmd")), 0);
            QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxMountDriveCmd")), 0);
        } else {
            QCOMPARE(GuiTestEnvironment::Text(
                         harness.pDisplay->FindStatusTab(SERIAL)->GetStatusTable(), 0, 0),
                QStringLiteral("49 C / 120 F"));
            // When the box stays, the earlier Yes acts on the box as last sent and sends one
            // rebuild.
            QVERIFY(harness.fake.WaitForReceived(QStringLiteral("OxRebuildDriveCmd"), 1));
        }
    }

    // At the window's opening size, every cell shows its whole text, also the
    // progress of a rebuild and a fifteen-character serial, and says it again
    // as a tool tip.
    void CellsShowTheirWholeText()
    {
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        QVERIFY(harness.bReady);
        auto pBox = MakeBox();
        // A fifth drive, id 4, with no partitions; its serial is set in the loop below.
        auto *pFifth = new OxPhysDrive;
        pFifth->SetId(4);
        pFifth->SetPluggedIn(true);
        pFifth->SetCapacity(8 * SECTORS_PER_CHUNK);
        pBox->AddDrive(pFifth);
        for (int n = 0; n < 5; ++n) {
            OxPhysDrive *pDrive = pBox->GetDrive(n);
            // Fifteen characters each, from WD-WCC4N1234560 to WD-WCC4N1234564.
            pDrive->SetSerialNumber(QStringLiteral("WD-WCC4N123456") + QString::number(n));
            pDrive->SetExpectedSerialNumber(pDrive->GetSerialNumber());
        }
        Partition(pBox.get(), 1)->SetStatus(OxPhysPartition::STATUS_REBUILDING);
        Partition(pBox.get(), 1)->SetRebuildProgress(40);
        QVERIFY(harness.Broadcast(pBox.get()));
        QTRY_COMPARE(harness.State(1), QStringLiteral("Rebuilding --40%"));
        guiStatusConfig *pTab = harness.pDisplay->FindStatusTab(SERIAL);
        auto *pScroll = harness.pDisplay->findChild<QScrollArea *>(QStringLiteral("scroll view"));
        // The window grew to show the tables whole where the screen allows;
        // else the scroll bar reaches the rest.
        const bool bRoom = harness.pDisplay->screen()->availableGeometry().width()
            >= pScroll->widget()->minimumSizeHint().width() + 20;
        // The horizontal scroll bar shows exactly when the screen is narrower than the tables'
        // minimum width plus 20.
        QTRY_COMPARE(pScroll->horizontalScrollBar()->isVisible(), !bRoom);
        QVERIFY(!pScroll->verticalScrollBar()->isVisible());
        QVERIFY(Screenshot::Save(harness.pDisplay.get(), QStringLiteral("status-tab-rebuilding")));

        for (QTableWidget *pTable : { pTab->GetStatusTable(), pTab->GetVolumesTable() }) {
            const QFontMetrics metrics(pTable->font());
            for (int r = 0; r < pTable->rowCount(); ++r) {
                for (int c = 0; c < pTable->columnCount(); ++c) {
                    const QTableWidgetItem *pItem = pTable->item(r, c);
                    const QString where = pTable->objectName() + QStringLiteral(" cell ")
                        + QString::number(r) + QLatin1Char(',') + QString::number(c) + QLatin1Char(' ')
                        + pItem->text();
                    // Each column must fit its text plus 8 pixels, measured with the table's own
                    // font.
                    QVERIFY2(metrics.horizontalAdvance(pItem->text()) + 8 <= pTable->columnWidth(c),
                        qPrintable(where));
                    // Every cell carries its text as its tool tip too.
                    QCOMPARE(pItem->toolTip(), pItem->text());
                }
            }
            // No column hidden inside the table itself.
            QVERIFY(pTable->horizontalHeader()->length() <= pTable->viewport()->width());
        }
        QCOMPARE(harness.State(1), QStringLiteral("Rebuilding --40%"));
        // Row 1 holds serials, and column 2 is slot 0.
        QCOMPARE(GuiTestEnvironment::Text(pTab->GetStatusTable(), 1, 2),
            QStringLiteral("WD-WCC4N1234560"));
    }

    // A question belongs to the main window, not to the tab a status update
    // deletes; it stays open, and its answer acts on the box as it is then.
    // The real prompter's dialog, under the sanitised build.
    void RealQuestionOutlivesItsTab_data()
    {
        QTest::addColumn<bool>("mount");
        QTest::addColumn<int>("after"); // 0 box stays, 1 empty system, 2 no system at all
        QTest::newRow("rebuild, box stays") << false << 0;
        QTest::newRow("rebuild, last box leaves") << false << 1;
        QTest::newRow("mount, daemon sends no system") << true << 2;
    }

    // There is no scripted prompter here, so the manager opens a real QMessageBox, reached through
    // WhenQuestionOpens.
    void RealQuestionOutlivesItsTab()
    {
        QFETCH(bool, mount);
        QFETCH(int, after);
        Harness harness(OxCommand::REBUILD_MANUAL);
        QVERIFY(harness.bReady);
        auto pBox = MakeBox();
        if (mount)
            pBox->GetDrive(1)->SetSerialNumber(QStringLiteral("NEWDISK"));
        else
            Partition(pBox.get(), 1)->SetStatus(OxPhysPartition::STATUS_FAILED);

        // Set inside the callback by reference and checked only after bAnswered turns true.
        QWidget *pParent = nullptr;
        QRect questionRect, cellRect, noticeRect;
        bool bStillOpen = false;
        bool bDelivered = false;
        bool bAnswered = false;
        WhenQuestionOpens(harness.pDisplay.get(), [&](QMessageBox *pQuestion) {
            // The update may delete the question, so a QPointer tells whether it still exists.
            QPointer<QMessageBox> question(pQuestion);
            pParent = pQuestion->parentWidget();
            questionRect = pQuestion->frameGeometry();
            // Column 3 of the status table is slot 1, the drive the question is about.
            cellRect = GlobalCellRect(harness.pDisplay->FindStatusTab(SERIAL)->GetStatusTable(), 0, 3);
            pBox->SetTemperature(41);
            if (after == 0)
                SaveWithQuestion(harness.pDisplay.get(), pQuestion);
            if (after == 0) {
                bDelivered = harness.Broadcast(pBox.get());
            } else if (after == 1) {
                bDelivered = harness.Broadcast(nullptr);
            } else {
                // A reply with no system at all; the wait ends when the tab is gone.
                OxConfigCmd empty;
                bDelivered = harness.Reply(&empty)
                    && QTest::qWaitFor(
                        [&] { return !harness.pDisplay->FindStatusTab(SERIAL); }, WAIT);
            }
            // Checked after the update that deleted the tab.
            bStillOpen = question && question->isVisible();
            // The notice that no box is left keeps clear of the open question.
            for (QWidget *pWidget : QApplication::topLevelWidgets())
                if (pWidget->objectName() == QStringLiteral("warning box") && pWidget->isVisible())
                    noticeRect = pWidget->frameGeometry();
            // Answered Yes only if the question still exists; the answer acts on the box as it is
            // now.
            if (question)
                Click(question, QStringLiteral("Yes"));
            bAnswered = true;
        });
        // This first broadcast raises the question, and the callback then runs inside its modal
        // loop.
        QVERIFY(harness.Broadcast(pBox.get()));
        QTRY_VERIFY_WITH_TIMEOUT(bAnswered, WAIT);
        QVERIFY(bDelivered);
        // The question's parent is the main window, not the tab the update removes.
        QCOMPARE(pParent, harness.pDisplay.get());
        QVERIFY(bStillOpen);
        QVERIFY2(!questionRect.intersects(cellRect), "the question covers the cell it asks about");
        QVERIFY(harness.pDisplay->frameGeometry().intersects(questionRect));
        // A notice appears only when the box has left, for after 1 or 2.
        QCOMPARE(noticeRect.isValid(), after != 0);
        QVERIFY(!noticeRect.intersects(questionRect));
        if (after == 0) {
            QVERIFY(harness.fake.WaitForReceived(QStringLiteral("OxRebuildDriveCmd"), 1));
            QCOMPARE(GuiTestEnvironment::Text(
                         harness.pDisplay->FindStatusTab(SERIAL)->GetStatusTable(), 0, 0),
                QStringLiteral("41 C / 106 F"));
        } else {
            QVERIFY(!harness.pDisplay->FindStatusTab(SERIAL));
            QTest::qWait(200);
            // After the wait, no command of any kind has reached the fake.
            QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxRebuildDriveCmd")), 0);
            QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxMountDriveCmd")), 0);
            QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxPasswordInfoCmd")), 0);
        }
        // Closes the "no box" notice so it does not stay over the next test.
        CloseNotices();
    }

    // A prompt of a box window whose box leaves: the tab and the window stay
    // until it is answered, so the code that asked finds them, then go;
    // unless the answer left edits, which stay in a tab marked missing.
    void BoxWindowPromptKeepsItsTabUntilAnswered_data()
    {
        QTest::addColumn<bool>("edits");
        QTest::newRow("no edits") << false;
        QTest::newRow("the answer edits") << true;
    }

    void BoxWindowPromptKeepsItsTabUntilAnswered()
    {
        QFETCH(bool, edits);
        Harness harness(OxCommand::REBUILD_MANUAL);
        QVERIFY(harness.bReady);
        auto pBox = MakeBox();
        QVERIFY(harness.Broadcast(pBox.get()));
        // QPointer objects tell whether the tab and the window are deleted.
        QPointer<guiStatusConfig> pTab = harness.pDisplay->FindStatusTab(SERIAL);
        QVERIFY(pTab);
        // Opens the box window whose prompt is asked below.
        pTab->ShowBoxWindowFor(pBox.get());
        QPointer<guiBoxConfigWindow> pWindow = pTab->GetBoxWindow();
        QVERIFY(pWindow);
        bool bTabRemoved = false;
        bool bKeptWhileOpen = false;
        WhenQuestionOpens(harness.pDisplay.get(), [&](QMessageBox *pQuestion) {
            // The box leaves while the window's question is open; FindStatusTab stops finding the
            // tab, though the tab object still exists.
            bTabRemoved = harness.Broadcast(nullptr)
                && QTest::qWaitFor([&] { return !harness.pDisplay->FindStatusTab(SERIAL); }, WAIT);
            // Past a few of the main window's looks at the tabs it removed.
            QTest::qWait(500);
            // Both must still exist before the answer is given.
            bKeptWhileOpen = pTab && pWindow;
            Click(pQuestion, QStringLiteral("Yes"));
        });
        // Blocks in the question's own loop until the callback clicks Yes, then returns true.
        const bool bYes = guiPrompter::Instance()->Question(
            pWindow, QStringLiteral("Tovrim"), QStringLiteral("Go on?"));
        QVERIFY(bYes);
        QVERIFY(bTabRemoved);
        QVERIFY(bKeptWhileOpen);
        QVERIFY(pWindow);
        if (edits) {
            // A modified box in the window counts as unsaved edits, so the tab comes back as the
            // FAKE1 tab, marked missing.
            pWindow->findChild<guiConfig *>()->GetBox()->SetModified(true);
            QTRY_COMPARE_WITH_TIMEOUT(harness.pDisplay->FindStatusTab(SERIAL), pTab.data(), WAIT);
            QVERIFY(pTab->IsMissing());
            QVERIFY(pWindow);
        } else {
            // Without edits, the tab and the window are both deleted once the question is
            // answered.
            QTRY_VERIFY_WITH_TIMEOUT(pTab.isNull() && pWindow.isNull(), WAIT);
        }
        CloseNotices();
    }

    // A tab that was never shown has made no tables, yet its box's notices
    // and questions come as for the tab in sight; a fan that fails brings it
    // to the front, and its tables then show the box as it is.
    void TabNeverShownTellsAboutItsBox()
    {
        guiScriptedPrompter prompter;
        Harness harness(OxCommand::REBUILD_MANUAL);
        QVERIFY(harness.bReady);
        const QString other = QStringLiteral("FAKE2");
        auto pShown = MakeBox();
        auto pOther = MakeBox(other);
        // The first box's tab is shown and builds tables; the FAKE2 tab has never been shown and
        // has none.
        QVERIFY(harness.Broadcast({ pShown.get(), pOther.get() }));
        guiStatusConfig *pTab = harness.pDisplay->FindStatusTab(other);
        QVERIFY(pTab);
        QVERIFY(harness.pDisplay->FindStatusTab(SERIAL)->HasTables());
        QVERIFY(!pTab->HasTables());

        // Slot 0 starts rebuilding, slot 2 fails, a stranger sits in slot 3.
        Partition(pOther.get(), 0)->SetStatus(OxPhysPartition::STATUS_REBUILDING);
        Partition(pOther.get(), 2)->SetStatus(OxPhysPartition::STATUS_FAILED);
        pOther->GetDrive(3)->SetSerialNumber(QStringLiteral("NEWDISK"));
        // Two No answers, one for the rebuild question and one for the mount question; the notice
        // needs no answer.
        prompter.AnswerNo();
        prompter.AnswerNo();
        QVERIFY(harness.Broadcast({ pShown.get(), pOther.get() }));
        // Three prompts in order: the notice for slot 0, the question for volume 1 (slot 2 is its
        // member), and the mount question for slot 3.
        QTRY_COMPARE_WITH_TIMEOUT(prompter.prompts.size(), 3, WAIT);
        QCOMPARE(prompter.prompts.at(0).text,
            QStringLiteral("The drive #0 of Box #FAKE2 has started rebuilding.\n "));
        QCOMPARE(prompter.prompts.at(1).text,
            QStringLiteral("Logical volume #1 of Box #FAKE2 needs to be rebuilt.  Rebuild now?"));
        QCOMPARE(prompter.prompts.at(2).text,
            QStringLiteral("A new drive is detected.  Do you want to mount it?"));

        // Slot 0 done, slots 0 and 1 swapped meanwhile: said once each.
        Partition(pOther.get(), 0)->SetStatus(OxPhysPartition::STATUS_NORMAL);
        // The rebuild ends in this broadcast, and the drive swap and the temperature change come
        // in the next ones.
        QVERIFY(harness.Broadcast({ pShown.get(), pOther.get() }));
        pOther->GetDrive(0)->SetSerialNumber(other + QStringLiteral("-D1"));
        pOther->GetDrive(1)->SetSerialNumber(other + QStringLiteral("-D0"));
        pOther->SetTemperature(42);
        // Two broadcasts of the swapped drives still give one notice per misplaced drive.
        for (int i = 0; i < 2; ++i)
            QVERIFY(harness.Broadcast({ pShown.get(), pOther.get() }));
        QCOMPARE(CountNotices(prompter,
                     QStringLiteral("The drive #0 of Box #FAKE2 was successfully rebuilt.\n ")),
            1);
        QCOMPARE(CountNotices(prompter,
                     QStringLiteral("The drive 'FAKE2-D1' was found in the wrong slot(slot #0)."
                                    "  Expected this drive to be in slot #1")),
            1);
        QTest::qWait(100);
        // Six prompts: the three above, one "rebuilt" notice and two "wrong slot" notices.
        QCOMPARE(prompter.prompts.size(), 6);
        QVERIFY(!pTab->HasTables());
        // Both questions were declined, so nothing was sent.
        QCOMPARE(harness.fake.CountReceived(QStringLiteral("OxRebuildDriveCmd")), 0);

        // A failing power supply fan brings this tab to the front and makes it build its tables.
        pOther->SetPowerSupplyFanSpeedOK(false);
        QVERIFY(harness.Broadcast({ pShown.get(), pOther.get() }));
        QCOMPARE(harness.pDisplay->GetTabWidget()->currentWidget(), pTab);
        QVERIFY(pTab->HasTables());
        QTableWidget *pStatus = pTab->GetStatusTable();
        // The new tables show the box as last sent: 42 C, the swap in slot 0, the failure in slot
        // 2 and the new drive in slot 3.
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 0), QStringLiteral("42 C / 108 F"));
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 1), QStringLiteral("PS"));
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 2), QStringLiteral("Wrong slot"));
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 4), QStringLiteral("Needs Rebuild"));
        QCOMPARE(GuiTestEnvironment::Text(pStatus, 0, 5), QStringLiteral("New Drive"));
        // The volumes table gets its four rows at the same time.
        QCOMPARE(pTab->GetVolumesTable()->rowCount(), 4);
        QVERIFY(pTab->GetStatusTable()->isVisible());
        QVERIFY(Screenshot::Save(harness.pDisplay.get(), QStringLiteral("status-tab-first-shown")));
        QVERIFY2(prompter.unexpected.isEmpty(), qPrintable(prompter.UnexpectedTexts()));
    }

    // Each notice or question opens offset from the last one still open,
    // over the main window and clear of the status cells.
    void NoticesStepAsideFromEachOtherAndTheCells()
    {
        Harness harness(OxCommand::REBUILD_MANUAL);
        QVERIFY(harness.bReady);
        auto pBox = MakeBox();
        QVERIFY(harness.Broadcast(pBox.get()));
        QTableWidget *pStatus = harness.pDisplay->FindStatusTab(SERIAL)->GetStatusTable();
        const QRect statusRect(pStatus->mapToGlobal(QPoint(0, 0)), pStatus->size());
        // Earlier notices are closed so that only the three below are open.
        CloseNotices();
        // These calls return while their boxes are still open, so all three are open at once.
        guiSystemDisplay::ShowInfoBox(QStringLiteral("first"));
        guiSystemDisplay::ShowWarningBox(QStringLiteral("second"));
        guiSystemDisplay::ShowInfoBox(QStringLiteral("third"));
        QList<QMessageBox *> boxes;
        // Collected in the order they were opened, matched by their text.
        for (const QString &text : { QStringLiteral("first"), QStringLiteral("second"),
                 QStringLiteral("third") }) {
            for (QWidget *pWidget : QApplication::topLevelWidgets()) {
                auto *pBox = qobject_cast<QMessageBox *>(pWidget);
                if (pBox && pBox->isVisible() && pBox->text() == text)
                    boxes << pBox;
            }
        }
        QCOMPARE(boxes.size(), 3);
        for (int i = 0; i < boxes.size(); ++i) {
            const QRect rect = boxes.at(i)->frameGeometry();
            QVERIFY(harness.pDisplay->frameGeometry().intersects(rect));
            QVERIFY2(!rect.intersects(statusRect), qPrintable(boxes.at(i)->text()));
            // Each box opens 32 pixels right and 16 down from the one before it.
            if (i > 0)
                QCOMPARE(rect.topLeft() - boxes.at(i - 1)->frameGeometry().topLeft(),
                    QPoint(32, 16));
        }
        CloseNotices();
    }
};

// QTEST_MAIN supplies main with the application object; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(StatusTabTest)
#include "StatusTabTest.moc"
