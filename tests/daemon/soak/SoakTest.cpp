// Soak: the real OxDaemon program of this build (sanitised in the test
// build) on emulated boxes for at least 30 seconds and eight drive changes
// under 50 loopback clients, some asking what a manager asks and some sending
// what no manager should, while oxboxsim pulls and inserts drives. Afterwards
// the daemon must still answer, have logged every drive change, hold no
// connection or descriptor more than before, and end cleanly with nothing
// reported by the sanitizers.

#include "DaemonTestSupport.h"
#include "DriveChanger.h"
#include "KernelTables.h"
#include "SoakClient.h"
#include "SoakDaemon.h"
#include "SoakSettings.h"

#include "OxCharCodes.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxNotifyEvent.h"
#include "OxPasswordInfoCmd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace DaemonTest;
using namespace SoakTest;

namespace {

// What each kind of client must have met at least once in the soak: a
// watcher only watches.
QString ExpectedOutcome(const ActMix &mix)
{
    const QString name = QLatin1String(mix.pName);
    if (IsRequest(mix.eAct))
        return name + QStringLiteral(": answered");
    if (IsRefused(mix.eAct))
        return name + QStringLiteral(": closed by the daemon");
    return name + QStringLiteral(": went first");
}

bool EveryKindMetItsOutcome(const Tally &tally)
{
    for (const ActMix &mix : MIX) {
        if (mix.eAct != Act::Watch && tally.Get(ExpectedOutcome(mix)) == 0)
            return false;
    }
    return true;
}

struct EventRow
{
    QString box;
    QString drive;
    QString message;
};

// ---- the test ------------------------------------------------------------------------------

class Soak : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < NUM_BOXES; ++i) {
            EmulatedBoxState state;
            QString error;
            ASSERT_TRUE(state.GetChip().Build(JbodSpec(BoxSerial(i), DRIVES_PER_BOX), &error))
                << error.toStdString();
            ASSERT_TRUE(daemon.CreateBox(i, state));
        }
    }

    // Drive events mailed every time (to nobody: no sender, so nothing is
    // posted), everything else never; each raised drive event leaves its
    // "Sent Email for" row.
    void StoreDriveEventsOnly(quint16 port)
    {
        TestClient setup;
        ASSERT_TRUE(setup.Connect(port));
        OxPasswordInfoCmd login;
        login.SetPassword(PASSWORD);
        auto pLogin = setup.ExchangeAs<OxCommand>(&login);
        ASSERT_TRUE(IsReply(
            pLogin.get(), OxCommand::RESULT_SUCCESS, QStringLiteral("Valid password supplied.")));
        OxEmailNotifyCmd settings;
        for (unsigned uiType = 0; uiType < OxNotifyEvent::EVENT_UNKNOWN; ++uiType) {
            const bool bDrive = uiType == OxNotifyEvent::EVENT_DRIVE_UNPLUGGED
                || uiType == OxNotifyEvent::EVENT_DRIVE_INSERTED
                || uiType == OxNotifyEvent::EVENT_DRIVE_REINSERTED
                || uiType == OxNotifyEvent::EVENT_NEW_DRIVE_INSERTED;
            settings.SetEvent(new OxNotifyEvent(uiType, QStringLiteral("$B $DS"),
                bDrive ? OxNotifyEvent::SCHEDULE_ALWAYS : OxNotifyEvent::SCHEDULE_NEVER));
        }
        auto pStored = setup.ExchangeAs<OxCommand>(&settings);
        ASSERT_NE(pStored, nullptr);
        ASSERT_EQ(pStored->GetResult(), unsigned(OxCommand::RESULT_SUCCESS))
            << pStored->GetExecInfo().toStdString();
    }

    std::vector<EventRow> ReadEvents()
    {
        std::vector<EventRow> rows;
        const QString connection = QStringLiteral("soak-events");
        {
            QSqlDatabase database
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            database.setDatabaseName(daemon.FilePath(QStringLiteral("Ox_Events.db")));
            database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (database.open()) {
                QSqlQuery query(database);
                if (query.exec(QStringLiteral(
                        "SELECT BoxSN, DriveSN, Message FROM Events ORDER BY rowid"))) {
                    while (query.next()) {
                        rows.push_back({ DecodeCharCodes(query.value(0).toString()),
                            DecodeCharCodes(query.value(1).toString()),
                            DecodeCharCodes(query.value(2).toString()) });
                    }
                }
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return rows;
    }

    SoakDaemon daemon;
};

// Rows with the message; a null box or drive matches any.
int CountRows(const std::vector<EventRow> &rows, const QString &box, const QString &drive,
    const QString &message)
{
    int iCount = 0;
    for (const EventRow &row : rows) {
        if (row.message == message && (box.isNull() || row.box == box)
            && (drive.isNull() || row.drive == drive))
            ++iCount;
    }
    return iCount;
}

TEST_F(Soak, DaemonOutlastsClientsAndDriveChanges)
{
    for (const QString &program : { DAEMON, BOXSIM }) {
        ASSERT_TRUE(QFileInfo::exists(program))
            << "no " << program.toStdString() << ": build the OxDaemon and oxboxsim targets";
    }
    const quint16 port = daemon.Start(NUM_BOXES);
    ASSERT_NE(port, 0) << daemon.ReadFile(QStringLiteral("stdout.txt")).toStdString()
                       << daemon.ReadFile(QStringLiteral("stderr.txt")).toStdString();
    const qint64 pid = daemon.ProcessId();

    StoreDriveEventsOnly(port);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(SpinUntil([&] { return DaemonConnections(pid).isEmpty(); }, IDLE_MS))
        << "the set-up connection is still open";
    // The thread that checked the login ends once idle a while, and its
    // descriptors with it: gone before they are counted.
    ASSERT_TRUE(SpinUntil(
        [&] { return !ThreadNames(pid).contains(QStringLiteral("Thread (pooled)")); }, IDLE_MS))
        << ThreadNames(pid).join(QStringLiteral(", ")).toStdString();
    const QMap<QString, int> fdsBefore = FdSummary(pid);

    // ---- 30 seconds of clients and drive changes, longer while the boxes
    // refresh too slowly for enough changes
    Tally tally;
    QDeadlineTimer soakEnd(QDeadlineTimer::Forever);
    const QDeadlineTimer soakMinimum(SOAK_MS);
    QElapsedTimer soakTime;
    soakTime.start();
    std::vector<std::unique_ptr<SoakClient>> clients;
    for (const ActMix &mix : MIX) {
        for (int i = 0; i < mix.iClients; ++i) {
            clients.push_back(std::make_unique<SoakClient>(mix.eAct, QLatin1String(mix.pName),
                int(clients.size()), port, NUM_BOXES, soakEnd, tally));
        }
    }
    ASSERT_EQ(int(clients.size()), NUM_CLIENTS);
    SoakClient &watcher = *clients.front();
    // The watcher first; the others paced, since the listen queue holds one.
    watcher.Start(0);
    ASSERT_TRUE(SpinUntil(
        [&] { return watcher.IsWatching() && DaemonConnections(pid).size() == 1; }, IDLE_MS));
    for (size_t i = 1; i < clients.size(); ++i)
        clients[i]->Start(int(i) * 40);
    DriveChanger changer(daemon.BoxDir(), watcher, soakEnd, tally);
    changer.Start(1500);

    // A changer that has given up is failed already: no use waiting.
    SpinUntil(
        [&] {
            return soakMinimum.hasExpired()
                && (changer.Changes().size() >= size_t(MIN_DRIVE_CHANGES) || changer.IsFinished())
                && EveryKindMetItsOutcome(tally);
        },
        SOAK_MAX_MS);
    soakEnd.setRemainingTime(0);
    const qint64 iSoakMs = soakTime.elapsed();
    // Rounds under way end within their own bounds.
    const bool bDrained = SpinUntil(
        [&] {
            if (!changer.IsFinished())
                return false;
            for (size_t i = 1; i < clients.size(); ++i) {
                if (!clients[i]->IsFinished())
                    return false;
            }
            return true;
        },
        DRAIN_MS);
    clients.erase(clients.begin() + 1, clients.end());
    // A connection whose client went while its bytes were held up by the
    // listen queue may be open on the daemon's side only: the daemon learns
    // of it when it next writes there.
    changer.OneMore();
    EXPECT_TRUE(SpinUntil([&] { return changer.IsFinished(); }, CHANGE_SEEN_MS + 1000));
    watcher.Stop();
    clients.clear();
    std::cout << "A soak of " << iSoakMs << " ms; what the clients saw:\n"
              << tally.Summary().toStdString();
    EXPECT_TRUE(bDrained) << "clients or drive changes still busy after the soak";
    EXPECT_TRUE(tally.failures.isEmpty()) << tally.failures.join(QLatin1Char('\n')).toStdString();
    for (const ActMix &mix : MIX) {
        if (mix.eAct != Act::Watch) {
            EXPECT_GT(tally.Get(ExpectedOutcome(mix)), 0) << ExpectedOutcome(mix).toStdString();
        }
    }
    const std::vector<DriveChange> changes = changer.Changes();
    EXPECT_GE(changes.size(), size_t(MIN_DRIVE_CHANGES))
        << "too few drive changes in " << iSoakMs << " ms of soak\n"
        << tally.Summary().toStdString();

    // ---- afterwards: no connection left, still answering, no descriptor more
    EXPECT_TRUE(SpinUntil([&] { return DaemonConnections(pid).isEmpty(); }, IDLE_MS))
        << Describe(DaemonConnections(pid)).toStdString();
    {
        TestClient last;
        ASSERT_TRUE(last.Connect(port));
        OxConfigCmd request;
        auto pReply = last.ExchangeAs<OxConfigCmd>(&request);
        ASSERT_TRUE(IsReply(
            pReply.get(), OxCommand::RESULT_SUCCESS, QStringLiteral("Retrieved configuration.")));
        EXPECT_EQ(BoxCount(pReply.get()), NUM_BOXES);
    }
    EXPECT_TRUE(SpinUntil([&] { return DaemonConnections(pid).isEmpty(); }, IDLE_MS))
        << Describe(DaemonConnections(pid)).toStdString();
    QMap<QString, int> fdsAfter;
    SpinUntil(
        [&] {
            fdsAfter = FdSummary(pid);
            return fdsAfter == fdsBefore;
        },
        IDLE_MS);
    EXPECT_EQ(Describe(fdsAfter).toStdString(), Describe(fdsBefore).toStdString());

    // ---- a clean end, nothing from the sanitizers
    EXPECT_TRUE(daemon.Stop());

    // ---- every drive change has its rows
    // A pull that lands while the monitor reads the box can leave that
    // snapshot with the drive ready but without its identity, so the log
    // lines of a status change are counted per box and the notifications,
    // which name the slot or the drive, per slot.
    const std::vector<EventRow> rows = ReadEvents();
    const QString called = QStringLiteral("HandleStatusChange/drives called....\n");
    const QString newInfo = QStringLiteral("  ... here's the new drive info.\n");
    std::map<std::pair<int, int>, std::pair<int, int>> perSlot; // -> pulls, inserts
    int aPerBox[NUM_BOXES] = {};
    int iPulls = 0;
    for (const DriveChange &change : changes) {
        auto &counts = perSlot[{ change.iBox, change.iSlot }];
        ++(change.bPulled ? counts.first : counts.second);
        ++aPerBox[change.iBox];
        iPulls += change.bPulled ? 1 : 0;
    }
    const auto Notified = [&rows](const char *event, int iBox, int iSlot) {
        const QString prefix
            = QStringLiteral("Sent Email for '%1': %2:").arg(QLatin1String(event), BoxSerial(iBox));
        return CountRows(rows, QString(), QString(), prefix + QString::number(iSlot))
            + CountRows(rows, QString(), QString(), prefix + DriveSerial(iBox, iSlot));
    };
    for (const auto &[slot, counts] : perSlot) {
        const auto &[iBox, iSlot] = slot;
        const std::string where = DriveSerial(iBox, iSlot).toStdString();
        EXPECT_EQ(Notified("Drive Unplugged", iBox, iSlot), counts.first) << where;
        EXPECT_EQ(Notified("Drive Inserted", iBox, iSlot), counts.second) << where;
        EXPECT_EQ(Notified("Drive ReInserted", iBox, iSlot), counts.second) << where;
    }
    for (int iBox = 0; iBox < NUM_BOXES; ++iBox) {
        EXPECT_EQ(CountRows(rows, BoxSerial(iBox), QString(), called), aPerBox[iBox]) << iBox;
        EXPECT_EQ(CountRows(rows, BoxSerial(iBox), QString(), newInfo), aPerBox[iBox]) << iBox;
    }
    // And nothing was raised that did not happen ("New Drive Inserted" among
    // them).
    int iNotified = 0;
    for (const EventRow &row : rows)
        iNotified += row.message.startsWith(QLatin1String("Sent Email for '")) ? 1 : 0;
    EXPECT_EQ(iNotified, iPulls + 2 * (int(changes.size()) - iPulls));
    if (HasFailure()) {
        std::cout << "Drive changes (box/slot):";
        for (const DriveChange &change : changes)
            std::cout << " " << change.iBox << "/" << change.iSlot << (change.bPulled ? "-" : "+");
        std::cout << "\nEvent rows:\n";
        for (const EventRow &row : rows) {
            std::cout << "  " << row.box.toStdString() << "|" << row.drive.toStdString() << "|"
                      << row.message.trimmed().toStdString() << "\n";
        }
    }
}

} // namespace
