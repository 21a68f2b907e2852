// The real OxDaemon program watching an emulated box that the oxboxsim tool
// changes underneath it: every finding becomes an events row, a mail to a
// loopback SMTP server, a run of the notification program and a broadcast to
// the connected clients.

#include "DatabaseTestSupport.h"
#include "MonitorTestSupport.h"

#include "CommandSector.h"
#include "ConfigDatabase.h"
#include "EmulatedStateFile.h"
#include "FakeSmtpServer.h"
#include "OxBox.h"
#include "OxCharCodes.h"
#include "OxConfigCmd.h"
#include "OxEmailNotifyCmd.h"
#include "OxLogicalVolume.h"
#include "OxMountDriveCmd.h"
#include "OxNotifyEvent.h"
#include "OxNotifyPolicyCmd.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSystem.h"
#include "ProcessEnd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <ostream>

using namespace DaemonTest;
using namespace MonitorTest;

namespace {

const QString DAEMON = QStringLiteral(OX_BINARY_DIR "/daemon/OxDaemon");
const QString BOXSIM = QStringLiteral(OX_BINARY_DIR "/HardwareInterface/oxboxsim");

// Each run writes its arguments, one a line, into a file of its own.
const char SCRIPT[] = "#!/bin/sh\n"
                      "out=\"$(dirname \"$0\")/run.$$\"\n"
                      "printf '%s\\n' \"$@\" > \"$out.tmp\"\n"
                      "mv \"$out.tmp\" \"$out.txt\"\n";

// Runs the event loop (the SMTP server and the clients live on it) until
// the condition holds or the time is up.
bool WaitUntil(const std::function<bool()> &done, int iTimeoutMs = WAIT_MS)
{
    QDeadlineTimer deadline(iTimeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class MonitorEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(DAEMON)) << "build the OxDaemon target";
        ASSERT_TRUE(QFileInfo::exists(BOXSIM)) << "build the oxboxsim target";
        ASSERT_TRUE(dir.isValid());
        const QString boxes = dir.filePath(QStringLiteral("boxes"));
        ASSERT_TRUE(QDir().mkpath(boxes));
        strBox = boxes + QStringLiteral("/box0.img");
        CreateBox(strBox, spec);
        if (prepareChip)
            Change(prepareChip);

        strScript = dir.filePath(QStringLiteral("notify.sh"));
        QFile script(strScript);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(SCRIPT);
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        StoreSettings();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OXDAEMON_DEVICES"), QStringLiteral("emu:") + boxes);
        environment.insert(QStringLiteral("OXDAEMON_PORT"), QStringLiteral("0"));
        daemon.setProcessEnvironment(environment);
        daemon.setWorkingDirectory(dir.path());
        StartDaemon();
    }

    void TearDown() override
    {
        first.Close();
        second.Close();
        if (bStarted) {
            EXPECT_TRUE(StopDaemon());
        }
    }

    // Starts the daemon in the working directory and connects both clients.
    void StartDaemon()
    {
        daemon.start(DAEMON, QStringList { QStringLiteral("-e") } + options);
        bStarted = daemon.waitForStarted(WAIT_MS);
        ASSERT_TRUE(bStarted);
        const quint16 port = ReadPort();
        ASSERT_NE(port, 0) << daemon.readAllStandardError().toStdString();
        ASSERT_TRUE(first.Connect(port));
        ASSERT_TRUE(second.Connect(port));
    }

    // The daemon ended, killed as by kill -9 or stopped by SIGTERM, and
    // started again in the same working directory.
    void RestartDaemon(bool bKill)
    {
        first.Close();
        second.Close();
        if (bKill) {
            bStarted = false;
            ASSERT_EQ(ProcessEnd::Kill(daemon, WAIT_MS).GetKind(), ProcessEnd::Kind::Killed);
        } else {
            ASSERT_TRUE(StopDaemon());
        }
        StartDaemon();
    }

    // A stop request ends the monitor and the daemon cleanly; one that ended
    // on its own is told apart from one that ignores it.
    ::testing::AssertionResult StopDaemon()
    {
        bStarted = false;
        return TerminateCleanly(daemon);
    }

    static void CreateBox(const QString &path, const EmulatedBoxSpec &spec)
    {
        EmulatedBoxState state;
        QString error;
        ASSERT_TRUE(state.GetChip().Build(spec, &error)) << error.toStdString();
        ASSERT_TRUE(EmulatedStateFile::Create(path, state, false, &error)) << error.toStdString();
    }

    // Every event mailed every time (the temperature once a minute, since it
    // is raised at every comparison), through the loopback server; the
    // notification program; rebuild policy 2. A test changes these (and the
    // box) in its constructor.
    void StoreSettings()
    {
        DatabaseConnection pConfig
            = OpenConfigDatabase(UniqueConnectionName("end-to-end-"), dir.path());
        ASSERT_TRUE(pConfig);
        OxEmailNotifyCmd settings;
        settings.SetSMTPServer(QStringLiteral("127.0.0.1"));
        settings.SetSMTPPort(smtp.Port());
        settings.SetFromAddress(QStringLiteral("daemon@example.com"));
        settings.SetToAddress(QStringLiteral("admin@example.com"));
        for (unsigned uiType = 0; uiType < OxNotifyEvent::EVENT_UNKNOWN; ++uiType) {
            const int iSchedule = uiType == OxNotifyEvent::EVENT_TEMPERATURE_HIGH
                ? iTemperatureSchedule
                : int(OxNotifyEvent::SCHEDULE_ALWAYS);
            settings.SetEvent(new OxNotifyEvent(uiType,
                OxNotifyEvent::TypeName(uiType) + QStringLiteral(" on $B drive $DS slot $DN"),
                iSchedule));
        }
        ASSERT_TRUE(StoreEmailNotifySettings(pConfig.get(), &settings));
        ASSERT_TRUE(StoreNotifyPolicy(pConfig.get(), iPolicy, NotifyProgram()));
    }

    QString NotifyProgram() const
    {
        return strScript + QStringLiteral(" %e %bsn %slot %cdsn %opps %cpps");
    }

    quint16 ReadPort()
    {
        static const QRegularExpression listening(
            QStringLiteral("listening on port (\\d+)\\.\\.\\."));
        QString output;
        QDeadlineTimer deadline(WAIT_MS);
        while (!deadline.hasExpired() && daemon.state() == QProcess::Running) {
            daemon.waitForReadyRead(100);
            output += QString::fromLocal8Bit(daemon.readAllStandardOutput());
            const QRegularExpressionMatch match = listening.match(output);
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
        }
        return 0;
    }

    // One change to the box file, several steps at once where the tool
    // would take one call each.
    void Change(const std::function<void(EmulatedChip &)> &edit)
    {
        QString error;
        ASSERT_TRUE(EmulatedStateFile::Update(
            strBox,
            [&edit](EmulatedBoxState &state, QStringList &) {
                edit(state.GetChip());
                return true;
            },
            &error))
            << error.toStdString();
    }

    // Changes the box with the command-line tool, as a user would.
    void Sim(const QStringList &words, const QString &box = QString())
    {
        QProcess tool;
        tool.start(
            BOXSIM, words.mid(0, 1) + QStringList { box.isEmpty() ? strBox : box } + words.mid(1));
        ASSERT_TRUE(tool.waitForFinished(WAIT_MS));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    QStringList EventMessages() const
    {
        QStringList messages;
        DatabaseConnection pEvents
            = OpenRawConnection(dir.filePath(QStringLiteral("Ox_Events.db")));
        QSqlQuery query(*pEvents);
        if (query.exec(QStringLiteral("SELECT Message FROM Events ORDER BY rowid"))) {
            while (query.next())
                messages << DecodeCharCodes(query.value(0).toString());
        }
        return messages;
    }

    bool WaitForEvent(const QString &message)
    {
        return WaitUntil([&] { return EventMessages().contains(message); });
    }

    bool WaitForMail(const QString &text)
    {
        return WaitUntil([&] { return QString::fromUtf8(smtp.UnstuffedData()).contains(text); });
    }

    // The runs of the notification program, each as its words joined by
    // blanks.
    QStringList ProgramRuns() const
    {
        QStringList runs;
        for (const QString &name :
            QDir(dir.path()).entryList({ QStringLiteral("run.*.txt") }, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                runs << QString::fromUtf8(file.readAll())
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                            .join(QLatin1Char(' '));
        }
        return runs;
    }

    bool WaitForRun(const QString &words)
    {
        return WaitUntil([&] { return ProgramRuns().contains(words); });
    }

    // Takes the client's broadcasts until one shows what the check looks
    // for; the broadcasts taken on the way go to pSeen.
    std::unique_ptr<OxSystem> WaitForBroadcast(TestClient &client,
        const std::function<bool(OxSystem *)> &check,
        QList<std::shared_ptr<OxSystem>> *pSeen = nullptr)
    {
        QDeadlineTimer deadline(WAIT_MS);
        while (!deadline.hasExpired()) {
            std::unique_ptr<OxObject> pObject
                = client.WaitFor(OxObject::TYPE_CONFIG_CMD, int(deadline.remainingTime()));
            auto *pCommand = dynamic_cast<OxConfigCmd *>(pObject.get());
            if (!pCommand)
                continue;
            auto *pSystem = dynamic_cast<OxSystem *>(pCommand->GetObject());
            if (pSystem)
                pCommand->SetObject(nullptr, false);
            std::unique_ptr<OxSystem> pOwned(pSystem);
            if (pSystem && check(pSystem))
                return pOwned;
            if (pSeen && pOwned)
                pSeen->append(std::shared_ptr<OxSystem>(pOwned.release()));
        }
        return nullptr;
    }

    static bool DriveGone(OxSystem *pSystem, int iSlot)
    {
        OxBox *pBox = FindBox(pSystem, "BOX00001");
        return pBox && pBox->GetDrive(iSlot) && !pBox->GetDrive(iSlot)->IsPluggedIn();
    }

    // The slot's expected drive as the chip's identity record holds it.
    QString ExpectedOnChip(int iSlot) const
    {
        EmulatedBoxState state;
        if (!EmulatedStateFile::Load(strBox, state))
            return QString();
        QByteArray record = state.GetChip().ReadMemory(SPACE_EEPROM_BANK0, 0xFC00 + 64 * iSlot, 20);
        for (int i = 0; i + 1 < record.size(); i += 2)
            std::swap(record[i], record[i + 1]);
        return QString::fromLatin1(record.left(record.indexOf('\0')));
    }

    int CountEvents(const QString &text) const { return EventMessages().filter(text).size(); }

    EmulatedBoxSpec spec = MirrorSpec(QStringLiteral("BOX00001"));
    // Made to the box before the daemon starts.
    std::function<void(EmulatedChip &)> prepareChip;
    QStringList options { QStringLiteral("-num-devices-to-scan"), QStringLiteral("2"),
        QStringLiteral("-polling-time"), QStringLiteral("50"), QStringLiteral("-num-skip-cycles"),
        QStringLiteral("0") };
    int iPolicy = OxCommand::REBUILD_IF_NEEDED;
    int iTemperatureSchedule = OxNotifyEvent::SCHEDULE_MINUTE;
    QTemporaryDir dir;
    QString strBox;
    QString strScript;
    FakeSmtpServer smtp;
    QProcess daemon;
    bool bStarted = false;
    TestClient first;
    TestClient second;
};

TEST_F(MonitorEndToEndTest, APulledDriveIsReportedEveryWay)
{
    Sim({ "pull", "1" });

    // Nothing else changed, so the first broadcast after the pull shows it.
    for (TestClient *pClient : { &first, &second }) {
        std::unique_ptr<OxSystem> pSystem
            = WaitForBroadcast(*pClient, [](OxSystem *) { return true; });
        ASSERT_NE(pSystem, nullptr);
        EXPECT_TRUE(DriveGone(pSystem.get(), 1));
        EXPECT_TRUE(FindBox(pSystem.get(), "BOX00001")->IsDriveUnplugged(1));
    }
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Sent Email for 'Drive Unplugged': BOX00001:1")));
    EXPECT_TRUE(EventMessages().contains(QStringLiteral("HandleStatusChange/drives called....\n")));
    EXPECT_TRUE(WaitForMail(QStringLiteral("Drive Unplugged on BOX00001 drive BOX00001-1 slot 1")))
        << smtp.UnstuffedData().toStdString();
    EXPECT_TRUE(WaitForRun(QStringLiteral("ReplaceDrive BOX00001 1")))
        << ProgramRuns().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Successfully executed notification program: \"")
        + strScript + QStringLiteral(" ReplaceDrive BOX00001 1   \n")));
}

TEST_F(MonitorEndToEndTest, AFailedMemberIsRebuiltOntoTheHotSpareToTheEnd)
{
    Sim({ "pull", "1" });
    ASSERT_NE(
        WaitForBroadcast(first, [](OxSystem *pSystem) { return DriveGone(pSystem, 1); }), nullptr);
    // Under policy 2 a pulled drive is only reported; its member fails
    // when the chip says so.
    Sim({ "rebuild", "--step", "200" });
    Sim({ "fail-member", "1" });

    // A member on the spare drive, not its hot-spare partition.
    const auto partitionOnSpare = [](OxSystem *pSystem) -> OxPhysPartition * {
        OxPhysDrive *pSpare = FindDrive(pSystem, "BOX00001", 2);
        OxPhysPartition *pPartition = pSpare ? pSpare->FindPartition(0) : nullptr;
        return pPartition && pPartition->GetType() == OxObject::TYPE_PHYS_PARTITION ? pPartition
                                                                                    : nullptr;
    };
    QList<std::shared_ptr<OxSystem>> seen;
    std::unique_ptr<OxSystem> pDone = WaitForBroadcast(
        second,
        [&](OxSystem *pSystem) {
            OxPhysPartition *pPartition = partitionOnSpare(pSystem);
            return pPartition && pPartition->GetStatus() == 0;
        },
        &seen);
    ASSERT_NE(pDone, nullptr);
    // The spare's new member is the good member's mirror partner now.
    OxPhysPartition *pNew = partitionOnSpare(pDone.get());
    EXPECT_EQ(pNew->GetMirrorPartner(), FindPartition(pDone.get(), "BOX00001", 0));
    EXPECT_EQ(pNew->GetLogicalVolume()->GetHotSpareDrive(), nullptr);

    // On the way every broadcast showed the rebuild going forward.
    QList<double> progress;
    for (const auto &pSystem : seen) {
        OxPhysPartition *pPartition = partitionOnSpare(pSystem.get());
        if (pPartition && pPartition->GetStatus() == 1)
            progress << pPartition->GetRebuildProgress();
    }
    ASSERT_GE(progress.size(), 3) << progress.size();
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
        [](double dPercent) { return dPercent > 0.0 && dPercent < 100.0; }));

    EXPECT_TRUE(WaitForEvent(
        QStringLiteral("Sent Email for 'Partition Rebuild Start': BOX00001:BOX00001-2:0")));
    EXPECT_TRUE(WaitForEvent(
        QStringLiteral("Sent Email for 'Partition Rebuild Complete': BOX00001:BOX00001-2:0")));
    EXPECT_TRUE(WaitForMail(QStringLiteral("Partition Rebuild Complete on BOX00001")));
    EXPECT_TRUE(WaitForRun(QStringLiteral("PartitionStatusChange BOX00001 1 normal busted")))
        << ProgramRuns().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(
        WaitForRun(QStringLiteral("PartitionStatusChange BOX00001 2 BOX00001-2 rebuilding normal")))
        << ProgramRuns().join(QLatin1Char('|')).toStdString();
    // The configuration written for the rebuild left the pulled drive's
    // slot expecting it: a foreign drive put there is not taken for it.
    EXPECT_EQ(ExpectedOnChip(1), QStringLiteral("BOX00001-1"));
}

TEST_F(MonitorEndToEndTest, AHotBoxAndASlowFanRaiseTheirEvents)
{
    Sim({ "env", "--temperature", "45" });
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Sent Email for 'Temperature Too High': BOX00001")));
    EXPECT_NE(WaitForBroadcast(first,
                  [](OxSystem *pSystem) {
                      OxBox *pBox = FindBox(pSystem, "BOX00001");
                      return pBox && pBox->GetTemperature() > 40 && pBox->IsStatusChanged();
                  }),
        nullptr);
    EXPECT_TRUE(WaitForMail(QStringLiteral("Temperature Too High on BOX00001")));

    Sim({ "env", "--system-fan", "slow" });
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Sent Email for 'System Fan Too Slow': BOX00001")));
    EXPECT_NE(WaitForBroadcast(second,
                  [](OxSystem *pSystem) {
                      OxBox *pBox = FindBox(pSystem, "BOX00001");
                      return pBox && !pBox->GetSystemFanSpeedOK();
                  }),
        nullptr);
    EXPECT_TRUE(WaitForMail(QStringLiteral("System Fan Too Slow on BOX00001")));
    // Mailed once a minute, though raised at every comparison.
    EXPECT_EQ(EventMessages()
                  .filter(QStringLiteral("Sent Email for 'Temperature Too High': BOX00001"))
                  .size(),
        1);
}

// A drive the chip has not identified yet is still a drive: plugged in,
// not ready, its capacity known; its coming and going reaches the clients.
TEST_F(MonitorEndToEndTest, ADriveThatIsNotReadyIsShownComingAndGoing)
{
    Sim({ "insert", "3", "--not-ready", "--no-strings", "--capacity", "8G" });
    std::unique_ptr<OxSystem> pSystem = WaitForBroadcast(first, [](OxSystem *pSystem) {
        OxPhysDrive *pDrive = FindDrive(pSystem, "BOX00001", 3);
        return pDrive && pDrive->IsPluggedIn();
    });
    ASSERT_NE(pSystem, nullptr);
    OxPhysDrive *pDrive = FindDrive(pSystem.get(), "BOX00001", 3);
    EXPECT_FALSE(pDrive->IsReadyForAction());
    EXPECT_EQ(pDrive->GetActualCapacity(), 8u * 2097152u);
    EXPECT_TRUE(FindBox(pSystem.get(), "BOX00001")->IsDrivePluggedIn(3));

    Sim({ "pull", "3" });
    pSystem = WaitForBroadcast(first, [](OxSystem *pSystem) { return DriveGone(pSystem, 3); });
    ASSERT_NE(pSystem, nullptr);
    EXPECT_TRUE(FindBox(pSystem.get(), "BOX00001")->IsDriveUnplugged(3));
    EXPECT_EQ(CountEvents(QStringLiteral("Sent Email for 'Drive")), 0)
        << EventMessages().join('|').toStdString();
}

// A drive swapped for another in one step, the slot never seen empty: the
// next broadcast shows the newcomer against the slot's own drive, so that a
// manager asks to mount it.
TEST_F(MonitorEndToEndTest, ADriveReplacedInOneStepReachesTheClients)
{
    Sim({ "replace", "1", "--serial", "NEWDRIVE" });
    std::unique_ptr<OxSystem> pSystem = WaitForBroadcast(first, [](OxSystem *pSystem) {
        OxPhysDrive *pDrive = FindDrive(pSystem, "BOX00001", 1);
        return pDrive && pDrive->GetSerialNumber() == QLatin1String("NEWDRIVE");
    });
    ASSERT_NE(pSystem, nullptr);
    OxPhysDrive *pDrive = FindDrive(pSystem.get(), "BOX00001", 1);
    EXPECT_EQ(pDrive->GetExpectedSerialNumber(), QStringLiteral("BOX00001-1"));
    EXPECT_TRUE(pDrive->IsPluggedIn());
    EXPECT_TRUE(FindBox(pSystem.get(), "BOX00001")->IsStatusChanged());
    EXPECT_TRUE(
        WaitForEvent(QStringLiteral("Sent Email for 'New Drive Inserted': BOX00001:NEWDRIVE")));
    // Under policy 2 nothing is mounted behind the user's back.
    EXPECT_EQ(ExpectedOnChip(1), QStringLiteral("BOX00001-1"));
}

class MonitorEndToEndNotReadyTest : public MonitorEndToEndTest
{
protected:
    MonitorEndToEndNotReadyTest()
    {
        iPolicy = OxCommand::REBUILD_IMMEDIATE;
        spec.aDrives[1].bReady = false; // the slot's own drive, waiting for a mount
    }
};

// Under rebuild policy 1, pulling a drive that was not ready leaves an empty
// slot, which replaces nothing: it is not mounted, and the slot still expects
// its own drive, so a foreign drive is not taken for it.
TEST_F(MonitorEndToEndNotReadyTest, PullingItMountsNothing)
{
    ASSERT_EQ(ExpectedOnChip(1), QStringLiteral("BOX00001-1"));
    Sim({ "pull", "1" });
    ASSERT_NE(WaitForBroadcast(first,
                  [](OxSystem *pSystem) {
                      OxBox *pBox = FindBox(pSystem, "BOX00001");
                      return DriveGone(pSystem, 1) && pBox->IsDriveUnplugged(1);
                  }),
        nullptr);

    Sim({ "insert", "1", "--serial", "FOREIGN" });
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Sent Email for 'Drive Inserted': BOX00001:FOREIGN")));
    const QStringList events = EventMessages();
    EXPECT_EQ(events.filter(QStringLiteral("New Drive")).size(), 0)
        << events.join('|').toStdString();
    EXPECT_EQ(events.filter(QStringLiteral("ReInserted")).size(), 0);
    EXPECT_EQ(ExpectedOnChip(1), QStringLiteral("BOX00001-1"));
}

class MonitorEndToEndCoolingTest : public MonitorEndToEndTest
{
protected:
    MonitorEndToEndCoolingTest() { iTemperatureSchedule = OxNotifyEvent::SCHEDULE_ALWAYS; }
};

// A box that cools from 41 to 40 degrees is no longer too hot: the event
// stops with the reading, and the clients see it.
TEST_F(MonitorEndToEndCoolingTest, ABoxThatCoolsDownStopsBeingTooHot)
{
    const QString hot = QStringLiteral("Sent Email for 'Temperature Too High': BOX00001");
    const auto showsTemperature = [](int iDegrees) {
        return [iDegrees](OxSystem *pSystem) {
            OxBox *pBox = FindBox(pSystem, "BOX00001");
            return pBox && pBox->GetTemperature() == iDegrees;
        };
    };
    Sim({ "env", "--temperature", "41" });
    ASSERT_NE(WaitForBroadcast(first, showsTemperature(41)), nullptr);
    ASSERT_TRUE(WaitForEvent(hot));

    Sim({ "env", "--temperature", "40" });
    ASSERT_NE(WaitForBroadcast(first, showsTemperature(40)), nullptr);
    // The comparison that broadcast 40 raised nothing, and none after it does.
    const int iRaised = CountEvents(hot);
    EXPECT_FALSE(WaitUntil([&] { return CountEvents(hot) > iRaised; }, 1500));
}

TEST_F(MonitorEndToEndTest, ARebuildWhoseDestinationIsPulledRaisesItsFailure)
{
    // Slow enough to be pulled from under.
    Sim({ "rebuild", "--step", "1" });
    Sim({ "pull", "1" });
    ASSERT_NE(
        WaitForBroadcast(first, [](OxSystem *pSystem) { return DriveGone(pSystem, 1); }), nullptr);
    Sim({ "fail-member", "1" });
    ASSERT_TRUE(WaitForEvent(
        QStringLiteral("Sent Email for 'Partition Rebuild Start': BOX00001:BOX00001-2:0")));

    // A pulled drive has no serial number: the texts name its slot.
    Sim({ "pull", "2" });
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Sent Email for 'Drive Unplugged': BOX00001:2")));
    EXPECT_TRUE(WaitForEvent(
        QStringLiteral("Sent Email for 'Rebuild Failed: Disk plugged out': BOX00001:2:0")));
}

TEST_F(MonitorEndToEndTest, ABoxRemovedNeverTakesTheOtherOutOfASnapshot)
{
    const QString other = QFileInfo(strBox).dir().filePath(QStringLiteral("box1.img"));
    CreateBox(other, JbodSpec(QStringLiteral("BOX00002"), 2));
    ASSERT_NE(WaitForBroadcast(
                  first, [](OxSystem *pSystem) { return FindBox(pSystem, "BOX00002") != nullptr; }),
        nullptr);
    while (second.WaitFor(OxObject::TYPE_CONFIG_CMD, 0)) { }

    ASSERT_TRUE(QFile::remove(other));
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Sent Email for 'Box Removed': BOX00002")));
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Closing all devices.\n")));
    // The refreshes after it (the next one may be a full refresh interval
    // away): every broadcast still shows the box that is there.
    int iBroadcasts = 0;
    for (std::unique_ptr<OxObject> pObject
         = second.WaitFor(OxObject::TYPE_CONFIG_CMD, 2 * WAIT_MS);
         pObject;
         pObject = second.WaitFor(OxObject::TYPE_CONFIG_CMD, 0)) {
        ++iBroadcasts;
        auto *pSystem
            = dynamic_cast<OxSystem *>(static_cast<OxConfigCmd *>(pObject.get())->GetObject());
        ASSERT_NE(pSystem, nullptr) << "a broadcast without boxes";
        EXPECT_NE(FindBox(pSystem, "BOX00001"), nullptr);
    }
    EXPECT_GT(iBroadcasts, 0); fprintf(stderr, "BCAST %d\n", iBroadcasts);
    EXPECT_TRUE(EventMessages().filter(QStringLiteral("No boxes found")).isEmpty());
    EXPECT_FALSE(
        QString::fromUtf8(smtp.UnstuffedData()).contains(QStringLiteral("No boxes found")));
}

TEST_F(MonitorEndToEndTest, APendingRebuildSurvivesAnotherBoxsFailedDevice)
{
    const QString other = QFileInfo(strBox).dir().filePath(QStringLiteral("box1.img"));
    CreateBox(other, JbodSpec(QStringLiteral("BOX00002"), 2));
    ASSERT_NE(WaitForBroadcast(
                  first, [](OxSystem *pSystem) { return FindBox(pSystem, "BOX00002") != nullptr; }),
        nullptr);
    // No hot spare and no free slot: the failed member waits for its drive.
    Sim({ "pull", "2" });
    Sim({ "pull", "1" });
    Sim({ "fail-member", "1" });
    ASSERT_NE(WaitForBroadcast(first,
                  [](OxSystem *pSystem) {
                      OxPhysPartition *pMember = FindPartition(pSystem, "BOX00001", 1);
                      return pMember && pMember->GetStatus() == 2;
                  }),
        nullptr);

    // The other box's device fails: every device is closed and found again.
    Sim({ "fail-next", "1" }, other);
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Closing all devices.\n")));
    Sim({ "insert", "1" });
    EXPECT_TRUE(WaitForEvent(
        QStringLiteral("Sent Email for 'Partition Rebuild Start': BOX00001:BOX00001-1:0")));
}

// Transfers that fail in a row, then a pulled drive: the box answers again
// and the pull is reported, whether it came before the box was back or
// while it was away (the last row: failing until told otherwise).
class FailedTransfersTest : public MonitorEndToEndTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(FailedTransfersTest, TheBoxComesBackAndThePullIsReported)
{
    const bool bForever = GetParam() == 0;
    Sim({ "fail-next", QString::number(bForever ? 1000000 : GetParam()) });
    if (bForever) {
        ASSERT_TRUE(WaitForEvent(QStringLiteral("Found failed device, ID/SN of 0/BOX00001\n")));
        ASSERT_TRUE(WaitForEvent(QStringLiteral("Sent Email for 'No boxes found.': ")));
    }
    Sim({ "pull", "1" });
    if (bForever)
        Sim({ "fail-next", "0" });

    std::unique_ptr<OxSystem> pSystem
        = WaitForBroadcast(first, [](OxSystem *pSystem) { return DriveGone(pSystem, 1); });
    ASSERT_NE(pSystem, nullptr);
    EXPECT_TRUE(FindBox(pSystem.get(), "BOX00001")->IsDriveUnplugged(1));
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Sent Email for 'Drive Unplugged': BOX00001:1")));
    EXPECT_TRUE(WaitForRun(QStringLiteral("ReplaceDrive BOX00001 1")))
        << ProgramRuns().join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(InARow, FailedTransfersTest, ::testing::Values(3, 5, 0));

// Policy 1 on a box of two mirrored drives, with nothing to spare.
class MonitorEndToEndPolicy1Test : public MonitorEndToEndTest
{
protected:
    MonitorEndToEndPolicy1Test()
    {
        spec.iHotSpareSlot = -1;
        spec.aDrives[2] = EmulatedDrive();
        iPolicy = OxCommand::REBUILD_IMMEDIATE;
    }
};

TEST_F(MonitorEndToEndPolicy1Test, ADrivePulledAndAnotherInsertedIsMountedAndRebuiltOnce)
{
    Sim({ "rebuild", "--step", "50" });
    Sim({ "pull", "1" });
    ASSERT_NE(
        WaitForBroadcast(first, [](OxSystem *pSystem) { return DriveGone(pSystem, 1); }), nullptr);
    Sim({ "insert", "1", "--serial", "NEWDRIVE" });
    EXPECT_TRUE(
        WaitForEvent(QStringLiteral("Sent Email for 'New Drive Mounted': BOX00001:NEWDRIVE")));
    EXPECT_TRUE(WaitForEvent(
        QStringLiteral("Sent Email for 'Partition Rebuild Complete': BOX00001:NEWDRIVE:0")));

    // The chip holds the new drive as the slot's own: a later start has
    // nothing to mount or rebuild.
    EmulatedBoxState state;
    ASSERT_TRUE(EmulatedStateFile::Load(strBox, state));
    EXPECT_EQ(state.GetChip().GetExpectedSerialNumber(1), QStringLiteral("NEWDRIVE"));
    EXPECT_EQ(EventMessages().filter(QStringLiteral("'New Drive Mounted'")).size(), 1);
    EXPECT_EQ(EventMessages().filter(QStringLiteral("'Partition Rebuild Start'")).size(), 1);
}

// Policy 1 on a mirror with a hot spare.
class MonitorEndToEndPolicy1SpareTest : public MonitorEndToEndTest
{
protected:
    MonitorEndToEndPolicy1SpareTest() { iPolicy = OxCommand::REBUILD_IMMEDIATE; }
};

// A drive pulled, and the member a rebuild would copy from failing right
// after the daemon read the box, before it wrote anything: the failure is
// never written over, nothing is copied from the failed member, and the
// failure is reported as any other.
TEST_F(MonitorEndToEndPolicy1SpareTest, AMemberFailingWhileAPullIsHandledIsReported)
{
    Change([](EmulatedChip &chip) {
        chip.PullDrive(1);
        chip.ArmAfterMapRead(EmulatedChip::ARMED_FAIL_MEMBER, 0);
    });
    EXPECT_TRUE(
        WaitForRun(QStringLiteral("PartitionStatusChange BOX00001 0 BOX00001-0 normal busted")))
        << ProgramRuns().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(WaitForEvent(QStringLiteral("Sent Email for 'Drive Unplugged': BOX00001:1")));
    EXPECT_TRUE(EventMessages().contains(
        QStringLiteral("The partitions of drive 1 were not marked failed: the box changed since "
                       "it was read (the member of volume 0 on drive 0 failed).\n")))
        << EventMessages().join('|').toStdString();
    EXPECT_EQ(CountEvents(QStringLiteral("'Partition Rebuild Start'")), 0);

    EmulatedBoxState state;
    ASSERT_TRUE(EmulatedStateFile::Load(strBox, state));
    EXPECT_EQ(MemberState(state.GetChip(), 0, 0), 3u);
    EXPECT_EQ(state.GetChip().GetRebuild().ucStatus, EmulatedChip::REBUILD_IDLE);
}

// A copy's source failing right after the daemon read the box, which ends
// the copy: the chip keeps the source failed, the failure is reported as any
// other, and no copy starts from it.
TEST_F(MonitorEndToEndTest, ACopysSourceFailingAsTheCopyEndsIsKeptAndReported)
{
    Sim({ "rebuild", "--step", "0" });
    Sim({ "fail-member", "1" });
    ASSERT_TRUE(WaitForEvent(
        QStringLiteral("Sent Email for 'Partition Rebuild Start': BOX00001:BOX00001-1:0")));

    Sim({ "fail-member", "0", "--after-read" });
    EXPECT_TRUE(
        WaitForRun(QStringLiteral("PartitionStatusChange BOX00001 0 BOX00001-0 normal busted")))
        << ProgramRuns().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(WaitForEvent(
        QStringLiteral("Sent Email for 'Rebuild Failed: Disk plugged in': BOX00001:BOX00001-1:0")));
    // Some refreshes more.
    WaitUntil([] { return false; }, 1000);
    EmulatedBoxState state;
    ASSERT_TRUE(EmulatedStateFile::Load(strBox, state));
    EXPECT_EQ(MemberState(state.GetChip(), 0, 0), 3u);
    EXPECT_EQ(MemberState(state.GetChip(), 0, 1), 3u);
    EXPECT_NE(state.GetChip().GetRebuild().ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(CountEvents(QStringLiteral("'Partition Rebuild Start'")), 1)
        << EventMessages().join('|').toStdString();
}

// A drive put in place of the slot's own, waiting to be mounted; the daemon
// reads the box only at start-up, so its snapshot stays as it was then.
class MonitorEndToEndMountTest : public MonitorEndToEndTest
{
protected:
    MonitorEndToEndMountTest()
    {
        prepareChip = [](EmulatedChip &chip) {
            chip.ReplaceDrive(1, Drive(QStringLiteral("NEWDRIVE"), 8ULL << 20));
        };
        options.last() = QStringLiteral("1000000");
    }
};

TEST_F(MonitorEndToEndMountTest, AMountOfADrivePulledSinceTheSnapshotIsRefusedAndSaid)
{
    ASSERT_TRUE(first.LogIn());
    OxConfigCmd ask;
    std::unique_ptr<OxConfigCmd> pConfig = first.ExchangeAs<OxConfigCmd>(&ask);
    ASSERT_NE(pConfig, nullptr);
    OxPhysDrive *pShown = FindDrive(dynamic_cast<OxSystem *>(pConfig->GetObject()), "BOX00001", 1);
    ASSERT_NE(pShown, nullptr);
    ASSERT_EQ(pShown->GetSerialNumber(), QStringLiteral("NEWDRIVE"));

    Sim({ "pull", "1" });
    OxMountDriveCmd mount;
    mount.SetBoxSerialNumber(QStringLiteral("BOX00001"));
    mount.SetDriveID(1);
    mount.SetMountDrive(true);
    const QString refused = QStringLiteral("The drive in slot 1 was not mounted: the box changed "
                                           "since it was read (the drive in slot 1 was pulled).");
    EXPECT_TRUE(
        IsReply(first.ExchangeAs<OxCommand>(&mount).get(), OxCommand::RESULT_FAILURE, refused));

    EXPECT_TRUE(EventMessages().contains(refused + QLatin1Char('\n')));
    EXPECT_EQ(ExpectedOnChip(1), QStringLiteral("BOX00001-1"));
    EXPECT_TRUE(EmulatedStateFile::ReadLog(strBox).filter(QStringLiteral("mount drive")).isEmpty());
}

// ---- a mount that ends the copy onto the drive it accepts ------------------------------

// How slot 0's new drive, which a copy runs onto unmounted, comes to be
// mounted, and the events that raises.
struct MountDuringCopyCase
{
    const char *name;
    bool bByManager; // a manager's mount; otherwise a start-up under policy 1
    QStringList raised;
};

void PrintTo(const MountDuringCopyCase &row, std::ostream *pStream)
{
    *pStream << row.name;
}

// Five drives, the mirror over slots 0 and 1, slot 3 its hot spare.
class MountDuringCopyTest : public MonitorEndToEndTest,
                            public ::testing::WithParamInterface<MountDuringCopyCase>
{
protected:
    MountDuringCopyTest()
    {
        for (int iSlot : { 3, 4 })
            spec.aDrives[iSlot]
                = Drive(QStringLiteral("BOX00001-") + QString::number(iSlot), 8ULL << 20);
        spec.iHotSpareSlot = 3;
    }

    QStringList RaisedSince(int iRow) const
    {
        return EventMessages().mid(iRow).filter(QStringLiteral("Sent Email for '"));
    }
};

// Under policy 2 a copy runs onto N2, which nobody mounted. Its mount fails
// its member: the copy onto it ends, and the mirror is rebuilt onto it in
// place at once (at the start-up that mounts it, or at the next refresh).
TEST_P(MountDuringCopyTest, TheMirrorIsRebuiltOntoTheMountedDrive)
{
    const MountDuringCopyCase &row = GetParam();
    const auto raised = [](const char *pText) {
        return QStringLiteral("Sent Email for '") + QLatin1String(pText);
    };
    Sim({ "rebuild", "--step", "0" });
    Sim({ "pull", "0" });
    ASSERT_TRUE(WaitForEvent(raised("Drive Unplugged': BOX00001:0")));
    Sim({ "insert", "0" });
    ASSERT_TRUE(WaitForEvent(raised("Drive ReInserted': BOX00001:BOX00001-0")));
    Sim({ "replace", "0", "--serial", "N1" });
    ASSERT_TRUE(WaitForEvent(raised("New Drive Inserted': BOX00001:N1")));
    Sim({ "fail-member", "0" });
    ASSERT_TRUE(WaitForEvent(raised("Partition Rebuild Start': BOX00001:N1:0")));
    Sim({ "replace", "0", "--serial", "N2" });
    ASSERT_TRUE(WaitForEvent(raised("Partition Rebuild Start': BOX00001:N2:0")));

    RestartDaemon(true);
    // The monitor has built its queue under policy 2 once it broadcasts.
    ASSERT_NE(WaitForBroadcast(first, [](OxSystem *) { return true; }), nullptr);
    ASSERT_TRUE(first.LogIn());
    OxNotifyPolicyCmd policy;
    policy.SetInstall(true);
    policy.SetRebuildPolicy(OxCommand::REBUILD_IMMEDIATE);
    policy.SetNotificationProgram(NotifyProgram());
    ASSERT_TRUE(IsReply(first.ExchangeAs<OxCommand>(&policy).get(), OxCommand::RESULT_SUCCESS,
        QStringLiteral("Notification program installed.")));
    const int iSeen = int(EventMessages().size());

    if (row.bByManager) {
        OxMountDriveCmd mount;
        mount.SetBoxSerialNumber(QStringLiteral("BOX00001"));
        mount.SetDriveID(0);
        mount.SetMountDrive(true);
        ASSERT_TRUE(IsReply(
            first.ExchangeAs<OxCommand>(&mount).get(), OxCommand::RESULT_SUCCESS, QString()));
    } else {
        RestartDaemon(false);
    }
    EXPECT_TRUE(WaitUntil([&] { return RaisedSince(iSeen) == row.raised; }))
        << RaisedSince(iSeen).join('|').toStdString();

    EXPECT_EQ(ExpectedOnChip(0), QStringLiteral("N2"));
    EmulatedBoxState state;
    ASSERT_TRUE(EmulatedStateFile::Load(strBox, state));
    const EmulatedChip::Rebuild &rebuild = state.GetChip().GetRebuild();
    EXPECT_EQ(rebuild.ucStatus, EmulatedChip::REBUILD_RUNNING);
    EXPECT_EQ(rebuild.iSourceDrive, 1);
    EXPECT_EQ(rebuild.aiDestDrive[0], 0);
    EXPECT_EQ(rebuild.auiDestStart[0], 0u);
    EXPECT_EQ(MemberState(state.GetChip(), 0, 0), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MountDuringCopyTest,
    ::testing::Values(
        MountDuringCopyCase { "StartUpUnderPolicy1", false,
            { QStringLiteral("Sent Email for 'New Drive Mounted': BOX00001:N2"),
                QStringLiteral("Sent Email for 'Partition Rebuild Start': BOX00001:N2:0") } },
        MountDuringCopyCase { "MountedByAManager", true,
            { QStringLiteral("Sent Email for 'Partition Rebuild Start': BOX00001:N2:0") } }),
    [](const ::testing::TestParamInfo<MountDuringCopyCase> &info) { return info.param.name; });

} // namespace
