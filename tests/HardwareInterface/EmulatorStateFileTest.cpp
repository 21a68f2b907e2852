// The emulated box's state file: whole after a writer dies, corruption
// noticed, only regular files, readings from the file kept in range, and
// what a command costs in system calls while nobody else changes the box,
// and box files of the older format.

#include "EmulatorTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <climits>
#include <functional>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace EmulatorTest;

namespace {

quint32 Presence(const QByteArray &presence)
{
    return uchar(presence[1]);
}

// A child process that changes the box over and over until it is killed
// (or has made `count` changes, then exits 0): it counts up the transfers
// to fail and stores or clears a sector of disk data in turn, so that the
// file's length changes too.
pid_t StartChanging(const QString &path, int count)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (int i = 0; count < 0 || i < count; ++i) {
        const bool bDone
            = EmulatedStateFile::Update(path, [](EmulatedBoxState &state, QStringList &log) {
                  const quint32 changes = state.GetFailNextTransfers() + 1;
                  state.SetFailNextTransfers(0); // or the write below would take one
                  const QByteArray data(512, changes % 2 ? char(changes) : '\0');
                  QByteArray reply;
                  bool bChanged = false;
                  state.Write(100 * 512, reinterpret_cast<const uchar *>(data.constData()), 512,
                      reply, log, bChanged);
                  state.SetFailNextTransfers(changes);
                  return true;
              });
        if (!bDone)
            _exit(1);
    }
    _exit(0);
}

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

QByteArray EnvironmentQuery()
{
    QByteArray query = Command(0, 0x60, 0, 0);
    for (int offset : { 166, 168, 169, 186, 189, 254 })
        query[offset] = 1;
    return query;
}

} // namespace

TEST_F(EmulatorBox, AWriterKilledMidChangeLeavesTheBoxWhole)
{
    CreateBox(MirrorSpec());
    quint32 changes = 0;
    for (int round = 0; round < 6; ++round) {
        const pid_t pid = StartChanging(strPath, -1);
        ASSERT_GT(pid, 0);
        // Once the writer is under way, at a different point of its next
        // change each round.
        for (int wait = 0; wait < 2000 && State().GetFailNextTransfers() == changes; ++wait)
            usleep(5000);
        usleep(useconds_t(7000 * round));
        kill(pid, SIGKILL);
        WaitFor(pid);
        EmulatedBoxState state;
        QString error;
        ASSERT_TRUE(EmulatedStateFile::Load(strPath, state, &error))
            << "round " << round << ": " << error.toStdString();
        EXPECT_EQ(state.GetChip().GetDrive(1).strSerialNumber, QStringLiteral("SER-B"));
        EXPECT_GT(state.GetFailNextTransfers(), changes);
        changes = state.GetFailNextTransfers();
    }
    // The holder follows to the last stored state.
    Change([](EmulatedBoxState &state) { state.SetFailNextTransfers(0); });
    EXPECT_EQ(BigEndian32(ReadSector(), DATA), OX_CHIP_SIGNATURE);
}

TEST_F(EmulatorBox, ChangesFromTwoProcessesAtOnceAreAllKept)
{
    CreateBox(MirrorSpec());
    const pid_t first = StartChanging(strPath, 25);
    const pid_t second = StartChanging(strPath, 25);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const int firstStatus = WaitFor(first);
    const int secondStatus = WaitFor(second);
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0);
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
    EXPECT_EQ(State().GetFailNextTransfers(), 50u);
}

TEST_F(EmulatorBox, ACorruptBodyIsNoticed)
{
    CreateBox(MirrorSpec());
    ASSERT_EQ(Presence(ReadMemory(8, 280, 4)), 0b111u);
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 middle = file.size() / 2;
    ASSERT_TRUE(file.seek(middle));
    const char byte = file.read(1).at(0);
    ASSERT_TRUE(file.seek(middle));
    ASSERT_EQ(file.write(QByteArray(1, char(byte ^ 0x10))), 1);
    // The kernel stamps files in coarse ticks: show the write as a later one.
    ASSERT_TRUE(file.setFileTime(
        QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    file.close();

    // The holder (the header and size unchanged) and a new reader both refuse it.
    EXPECT_EQ(ReadSector(), QByteArray());
    EmulatedBoxState state;
    EXPECT_FALSE(EmulatedStateFile::Load(strPath, state));
    EmulatedDiskBackend fresh;
    ASSERT_TRUE(fresh.Open(DeviceName()));
    QByteArray sector(512, '\0');
    ASSERT_EQ(fresh.Seek(NORMAL_LOCATION), NORMAL_LOCATION);
    EXPECT_EQ(fresh.Read(sector.data(), 512), -1);
}

TEST_F(EmulatorBox, OnlyARegularFileBecomesABox)
{
    EmulatedBoxState state;
    QString error;
    ASSERT_TRUE(state.GetChip().Build(MirrorSpec(), &error));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    for (const QString &path :
        { QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("folder")) }) {
        EXPECT_FALSE(EmulatedStateFile::Create(path, state, true, &error)) << path.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();
    }
    // A link to a box is followed: the link stays, the box behind it changes.
    ASSERT_TRUE(EmulatedStateFile::Create(strPath, state, false, &error));
    const QString link = dir.filePath(QStringLiteral("link.img"));
    ASSERT_TRUE(QFile::link(strPath, link));
    ASSERT_TRUE(EmulatedStateFile::Create(link, state, true, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(EmulatorBox, ATemperatureFromTheFileIsKeptInRange)
{
    EmulatedBoxSpec spec = MirrorSpec();
    spec.iTemperature = INT_MIN;
    CreateBox(spec);
    EXPECT_EQ(State().GetChip().GetEnvironment().iTemperature, -107);
    const QByteArray reply = Exchange(EnvironmentQuery());
    EXPECT_EQ(int(qint8(reply[294])), int(EmulatedChip::TemperatureReading(-107)));
    EXPECT_EQ(EmulatedChip::TemperatureReading(INT_MAX), EmulatedChip::TemperatureReading(107));
}

// A disk's transfer of one command and its reply takes about seven calls
// (open, fstat, two seeks, write, read, close); an unchanged box costs no
// more, however long it runs.
TEST_F(EmulatorBox, ACommandOnAnUnchangedBoxCostsNoMoreSystemCallsThanADisk)
{
    CreateBox(MirrorSpec());
    backend.Close();
    const int commands = 3 * EmulatedStateFile::LOG_BATCH_LINES;
    const quint64 before = EmulatedStateFile::GetSystemCallCount();
    for (int i = 0; i < commands; ++i) {
        ASSERT_TRUE(backend.Open(DeviceName()));
        ASSERT_EQ(Exchange(Command(8, 0x40, 280, 4)).size(), 512);
        backend.Close();
    }
    const double perCommand
        = double(EmulatedStateFile::GetSystemCallCount() - before) / double(commands);
    EXPECT_LE(perCommand, 7.0);

    // And a change from elsewhere is still seen at the next command.
    Change([](EmulatedBoxState &state) { state.GetChip().PullDrive(2); });
    ASSERT_TRUE(backend.Open(DeviceName()));
    EXPECT_EQ(Presence(ReadMemory(8, 280, 4)), 0b011u);
}

// A command and the read of its reply are one exchange with the chip: the
// file is checked once for both, and a change made in between comes with
// the next command.
TEST_F(EmulatorBox, ACommandAndItsReplyCheckTheFileOnce)
{
    CreateBox(MirrorSpec());
    ASSERT_EQ(Exchange(Command(8, 0x40, 280, 4)).size(), 512);
    EmulatedStateFile::ReadLog(strPath, 1); // no held-back lines to write meanwhile
    const int commands = 16;
    const quint64 before = EmulatedStateFile::GetSystemCallCount();
    for (int i = 0; i < commands; ++i)
        ASSERT_EQ(Exchange(Command(8, 0x40, 280, 4)).size(), 512);
    EXPECT_EQ(EmulatedStateFile::GetSystemCallCount() - before, quint64(commands));

    ASSERT_TRUE(WriteSector(Command(8, 0x40, 280, 4)));
    Change([](EmulatedBoxState &state) { state.GetChip().PullDrive(2); });
    EXPECT_EQ(Presence(ReadSector().mid(DATA, 4)), 0b111u);
    EXPECT_EQ(Presence(ReadMemory(8, 280, 4)), 0b011u);
}

// The log's times are local, also in a zone whose offset is no whole hour.
TEST_F(EmulatorBox, LogLinesCarryTheLocalTime)
{
    const bool bHadTZ = qEnvironmentVariableIsSet("TZ");
    const QByteArray oldTZ = qgetenv("TZ");
    qputenv("TZ", "XYZ-5:45");
    CreateBox(MirrorSpec());
    ASSERT_TRUE(WriteSector(Command(8, 0x40, 0x123, 4)));
    const QStringList lines = EmulatedStateFile::ReadLog(strPath, 1);
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    if (bHadTZ)
        qputenv("TZ", oldTZ);
    else
        qunsetenv("TZ");

    ASSERT_EQ(lines.size(), 1);
    const QDateTime stamp
        = QDateTime::fromString(lines.last().section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
    ASSERT_TRUE(stamp.isValid()) << lines.last().toStdString();
    const QDateTime local = utc.addSecs(5 * 3600 + 45 * 60);
    const QDateTime expected(local.date(), local.time(), Qt::UTC);
    EXPECT_LE(qAbs(QDateTime(stamp.date(), stamp.time(), Qt::UTC).secsTo(expected)), 60)
        << lines.last().toStdString();
}

TEST_F(EmulatorBox, HeldBackLogLinesReachTheLog)
{
    CreateBox(MirrorSpec());
    ASSERT_TRUE(WriteSector(Command(8, 0x40, 0x123, 4)));
    const QStringList lines = EmulatedStateFile::ReadLog(strPath, 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("read memory space 8 address 0x123 length 4")))
        << lines.last().toStdString();
}

// A box file of the format before armed faults and change failures
// (format 2) is still read, as the box it holds.
// A box with no injected change failure and no armed fault is written in the
// oldest format, which builds from before those faults read; one with either
// is written in the next, unless an armed fault waits for a later map read,
// and all read back whole.
TEST_F(EmulatorBox, ABoxFileTakesTheOlderFormatUnlessItHoldsFaultsOfTheNewer)
{
    const auto formatOnDisk = [this] {
        QFile file(strPath);
        if (!file.open(QIODevice::ReadOnly))
            return quint32(0);
        return qFromBigEndian<quint32>(file.read(12).constData() + 8);
    };
    CreateBox(MirrorSpec());
    EXPECT_EQ(formatOnDisk(), EmulatedBoxState::OLDEST_FORMAT);
    EmulatedBoxState plain;
    ASSERT_TRUE(EmulatedStateFile::Load(strPath, plain));

    const auto update = [this](const std::function<bool(EmulatedBoxState &)> &edit) {
        return EmulatedStateFile::Update(
            strPath, [&edit](EmulatedBoxState &box, QStringList &) { return edit(box); });
    };
    ASSERT_TRUE(update([](EmulatedBoxState &box) {
        box.SetFailNextChanges(2);
        return true;
    }));
    EXPECT_EQ(formatOnDisk(), EmulatedBoxState::UNCOUNTED_FORMAT);
    EmulatedBoxState failing;
    ASSERT_TRUE(EmulatedStateFile::Load(strPath, failing));
    EXPECT_EQ(failing.GetFailNextChanges(), 2u);

    ASSERT_TRUE(update([](EmulatedBoxState &box) {
        box.SetFailNextChanges(0);
        return true;
    }));
    EXPECT_EQ(formatOnDisk(), EmulatedBoxState::OLDEST_FORMAT);
    EmulatedBoxState again;
    ASSERT_TRUE(EmulatedStateFile::Load(strPath, again));
    EXPECT_EQ(again.Describe(), plain.Describe());

    ASSERT_TRUE(update([](EmulatedBoxState &box) {
        return box.GetChip().ArmAfterMapRead(EmulatedChip::ARMED_PULL, 1);
    }));
    EXPECT_EQ(formatOnDisk(), EmulatedBoxState::UNCOUNTED_FORMAT);
    EmulatedBoxState armed;
    ASSERT_TRUE(EmulatedStateFile::Load(strPath, armed));
    EXPECT_EQ(armed.GetChip().GetArmedCount(), 1);

    // Only a fault that waits for a later map read needs the newest format.
    ASSERT_TRUE(update([](EmulatedBoxState &box) {
        return box.GetChip().ArmAfterMapRead(EmulatedChip::ARMED_FAIL_MEMBER, 0, 0, 2);
    }));
    EXPECT_EQ(formatOnDisk(), EmulatedBoxState::FORMAT);
    EmulatedBoxState counted;
    ASSERT_TRUE(EmulatedStateFile::Load(strPath, counted));
    EXPECT_EQ(counted.Describe().filter(QStringLiteral("map-table read")),
        QStringList({ QStringLiteral("After the next map-table read: pull the drive in slot 1"),
            QStringLiteral("After 2 more map-table reads: fail the members on slot 0 in map "
                           "entry 0") }));

    EmulatedDiskBackend fresh;
    ASSERT_TRUE(fresh.Open(DeviceName()));
    QByteArray sector(512, '\0');
    ASSERT_EQ(fresh.Seek(NORMAL_LOCATION), NORMAL_LOCATION);
    EXPECT_EQ(fresh.Read(sector.data(), 512), 512);
}
