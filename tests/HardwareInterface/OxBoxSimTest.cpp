// The oxboxsim tool, run as a process on a box file.

#include "EmulatorTestSupport.h"

#include <QFileInfo>
#include <QProcess>

using namespace EmulatorTest;

namespace {

// The path comes from the build's OX_BINARY_DIR, so these tests need the tool target built first.
QString ToolPath()
{
    return QStringLiteral(OX_BINARY_DIR "/HardwareInterface/oxboxsim");
}

// Holds what one run of the tool produced; iExit stays -1 when the tool did not start or timed
// out.
struct Result
{
    int iExit = -1;
    QString strOut;
    QString strErr;
};

// Waits up to 10 s for the start and 60 s for the exit, killing the process on timeout. A crash
// gives -3, otherwise the exit code; both output streams are decoded as UTF-8.
Result RunTool(const QStringList &arguments)
{
    Result result;
    QProcess process;
    process.start(ToolPath(), arguments);
    if (!process.waitForStarted(10000)) {
        result.strErr = QStringLiteral("not started");
        return result;
    }
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
        result.strErr = QStringLiteral("timed out");
        return result;
    }
    // -3 keeps a crash apart from the -1 of a run that never finished.
    result.iExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    result.strOut = QString::fromUtf8(process.readAllStandardOutput());
    result.strErr = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

class OxBoxSim : public EmulatorBox
{
protected:
    void SetUp() override
    {
        EmulatorBox::SetUp();
        // Fails at once with a hint when the tool has not been built.
        ASSERT_TRUE(QFileInfo(ToolPath()).isExecutable()) << "build the oxboxsim target first";
        strPath = dir.filePath(QStringLiteral("box3.img"));
    }

    Result Sim(const QStringList &arguments) { return RunTool(arguments); }

    // Three drives of 100G, 200G and 100G in a mirror. A nonzero exit fails the calling test and
    // prints the tool's error output.
    void CreateMirrorBox()
    {
        const Result result = Sim({ QStringLiteral("create"), strPath, QStringLiteral("--drives"),
            QStringLiteral("3"), QStringLiteral("--capacity"), QStringLiteral("100G,200G,100G"),
            QStringLiteral("--layout"), QStringLiteral("mirror") });
        ASSERT_EQ(result.iExit, 0) << result.strErr.toStdString();
    }
};

// --help exits 0 with usage on standard output. Each malformed command line exits 2 with usage on
// standard error, and none of them creates the box file.
TEST_F(OxBoxSim, HelpAndBadUsage)
{
    const Result help = Sim({ QStringLiteral("--help") });
    EXPECT_EQ(help.iExit, 0);
    EXPECT_TRUE(help.strOut.startsWith(QStringLiteral("Usage: oxboxsim")));

    const QStringList bad[] = {
        {},
        { QStringLiteral("frobnicate"), strPath },
        { QStringLiteral("pull"), strPath },
        { QStringLiteral("pull"), strPath, QStringLiteral("5") },
        { QStringLiteral("create"), strPath, QStringLiteral("--layout"), QStringLiteral("raid7") },
        { QStringLiteral("create"), strPath, QStringLiteral("--drives") },
        { QStringLiteral("create"), strPath, QStringLiteral("--capacity"), QStringLiteral("12T") },
        { QStringLiteral("create"), strPath, QStringLiteral("--colour"), QStringLiteral("red") },
        { QStringLiteral("env"), strPath },
        { QStringLiteral("rebuild"), strPath, QStringLiteral("--stop"),
            QStringLiteral("--complete") },
        { QStringLiteral("replace"), strPath, QStringLiteral("1") },
        { QStringLiteral("listen"), strPath, QStringLiteral("everywhere") },
    };
    for (const QStringList &arguments : bad) {
        const Result result = Sim(arguments);
        EXPECT_EQ(result.iExit, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.strErr.contains(QStringLiteral("Usage: oxboxsim")));
    }
    EXPECT_FALSE(QFileInfo::exists(strPath));
}

// The listing shows the box serial, each slot and map entry 0 as a RAID 1 volume. Capacities come
// back as 100 × 2097152 (2^30 / 512) and 200 × 2097152, and slot 3 is empty because only three
// drives were made.
TEST_F(OxBoxSim, CreateListAndOverwrite)
{
    CreateMirrorBox();
    const Result list = Sim({ QStringLiteral("list"), strPath });
    ASSERT_EQ(list.iExit, 0) << list.strErr.toStdString();
    EXPECT_TRUE(list.strOut.contains(QStringLiteral("Box serial number: EMU00003")));
    EXPECT_TRUE(list.strOut.contains(QStringLiteral("Slot 1: ready, serial \"EMU00003-D1\"")));
    EXPECT_TRUE(list.strOut.contains(QStringLiteral("Map entry 0: volume 0 Raid1")));

    EmulatedBoxState state = State();
    EXPECT_EQ(state.GetChip().GetDrive(0).uiCapacity, 100ULL * 2097152);
    EXPECT_EQ(state.GetChip().GetDrive(1).uiCapacity, 200ULL * 2097152);
    EXPECT_FALSE(state.GetChip().GetDrive(3).bPluggedIn);

    // An existing box is kept unless forced.
    const QStringList again
        = { QStringLiteral("create"), strPath, QStringLiteral("--drives"), QStringLiteral("1") };
    // Without --force, create exits 1 and leaves the three-drive box in place; with it the box is
    // remade with one drive, so slot 2 becomes empty.
    EXPECT_EQ(Sim(again).iExit, 1);
    EXPECT_TRUE(State().GetChip().GetDrive(2).bPluggedIn);
    EXPECT_EQ(Sim(again + QStringList { QStringLiteral("--force") }).iExit, 0);
    EXPECT_FALSE(State().GetChip().GetDrive(2).bPluggedIn);
}

// pull and insert exit 1 when the slot is already in that state, and insert restores the slot's
// original serial.
TEST_F(OxBoxSim, PullInsertAndReplaceDrives)
{
    CreateMirrorBox();
    const QString slot1 = QStringLiteral("1");
    EXPECT_EQ(Sim({ QStringLiteral("pull"), strPath, slot1 }).iExit, 0);
    EXPECT_FALSE(State().GetChip().GetDrive(1).bPluggedIn);
    EXPECT_EQ(Sim({ QStringLiteral("pull"), strPath, slot1 }).iExit, 1);

    EXPECT_EQ(Sim({ QStringLiteral("insert"), strPath, slot1 }).iExit, 0);
    EXPECT_EQ(State().GetChip().GetDrive(1).strSerialNumber, QStringLiteral("EMU00003-D1"));
    EXPECT_EQ(Sim({ QStringLiteral("insert"), strPath, slot1 }).iExit, 1);

    // replace changes the drive's serial and capacity, while the chip's expected serial for the
    // slot stays the old one.
    EXPECT_EQ(
        Sim({ QStringLiteral("replace"), strPath, slot1, QStringLiteral("--serial"),
                QStringLiteral("NEW-1"), QStringLiteral("--capacity"), QStringLiteral("300G") })
            .iExit,
        0);
    EmulatedBoxState state = State();
    EXPECT_EQ(state.GetChip().GetDrive(1).strSerialNumber, QStringLiteral("NEW-1"));
    EXPECT_EQ(state.GetChip().GetDrive(1).uiCapacity, 300ULL * 2097152);
    EXPECT_EQ(state.GetChip().GetExpectedSerialNumber(1), QStringLiteral("EMU00003-D1"));

    const QString slot4 = QStringLiteral("4");
    // In slot 4 a bare insert exits 1, while one given --serial and --not-ready succeeds with the
    // drive plugged in but not ready.
    EXPECT_EQ(Sim({ QStringLiteral("insert"), strPath, slot4 }).iExit, 1);
    EXPECT_EQ(Sim({ QStringLiteral("insert"), strPath, slot4, QStringLiteral("--serial"),
                      QStringLiteral("WAITING"), QStringLiteral("--not-ready") })
                  .iExit,
        0);
    state = State();
    EXPECT_TRUE(state.GetChip().GetDrive(4).bPluggedIn);
    EXPECT_FALSE(state.GetChip().GetDrive(4).bReady);

    // A drive the chip has not identified: no strings, a capacity, no
    // serial number needed.
    const QString slot3 = QStringLiteral("3");
    // --no-strings combined with --serial is a usage error, exit 2; the blank drive inserted next
    // still gets a 160G capacity.
    EXPECT_EQ(Sim({ QStringLiteral("insert"), strPath, slot3, QStringLiteral("--no-strings"),
                      QStringLiteral("--serial"), QStringLiteral("X") })
                  .iExit,
        2);
    EXPECT_EQ(Sim({ QStringLiteral("insert"), strPath, slot3, QStringLiteral("--not-ready"),
                      QStringLiteral("--no-strings") })
                  .iExit,
        0);
    const EmulatedDrive blank = State().GetChip().GetDrive(3);
    EXPECT_TRUE(blank.bPluggedIn);
    EXPECT_FALSE(blank.bReady);
    EXPECT_TRUE(blank.strSerialNumber.isEmpty());
    EXPECT_TRUE(blank.strModelName.isEmpty());
    EXPECT_EQ(blank.uiCapacity, 160ULL * 2097152);
}

// fail-member 2 exits 1 on this box. Failing member 1 sets its two status bits in live map entry 0
// (word 6, bits 13–12) to 3, the value MapEntry reads as failed.
TEST_F(OxBoxSim, FaultsEnvironmentAndListening)
{
    CreateMirrorBox();
    EXPECT_EQ(Sim({ QStringLiteral("fail-member"), strPath, QStringLiteral("2") }).iExit, 1);
    EXPECT_EQ(Sim({ QStringLiteral("fail-member"), strPath, QStringLiteral("1") }).iExit, 0);
    EXPECT_EQ((State().GetChip().GetMapWord(EmulatedChip::MAP_LIVE, 0, 6) >> 12) & 3, 3u);

    // env sets the temperature and raw fan readings directly. "slow" gives a system reading of at
    // least 226, the first value the interface counts as slow.
    EXPECT_EQ(
        Sim({ QStringLiteral("env"), strPath, QStringLiteral("--temperature"), QStringLiteral("45"),
                QStringLiteral("--system-fan"), QStringLiteral("slow"), QStringLiteral("--psu-fan"),
                QStringLiteral("100"), QStringLiteral("--invalid") })
            .iExit,
        0);
    const EmulatedChip::Environment environment = State().GetChip().GetEnvironment();
    EXPECT_EQ(environment.iTemperature, 45);
    EXPECT_GE(environment.ucSystemFan, 226);
    EXPECT_EQ(environment.ucPowerSupplyFan, 100);
    EXPECT_FALSE(environment.bValid);

    // fail-next stores a count of transfers to fail, or, with --changes, a count of changes.
    EXPECT_EQ(Sim({ QStringLiteral("fail-next"), strPath, QStringLiteral("3") }).iExit, 0);
    EXPECT_EQ(State().GetFailNextTransfers(), 3u);
    EXPECT_EQ(Sim({ QStringLiteral("fail-next"), strPath, QStringLiteral("2"),
                      QStringLiteral("--changes") })
                  .iExit,
        0);
    EXPECT_EQ(State().GetFailNextChanges(), 2u);

    // Held back until the host next reads the map table.
    const QString afterRead = QStringLiteral("--after-read");
    // With --after-read the fault is only recorded: two armed actions are counted, and the drive
    // in slot 2 stays plugged in. Member 0's status bits stay 0 until the host reads the map
    // table. Commands that would fail without the flag still exit 1.
    EXPECT_EQ(
        Sim({ QStringLiteral("fail-member"), strPath, QStringLiteral("2"), afterRead }).iExit, 1);
    EXPECT_EQ(
        Sim({ QStringLiteral("fail-member"), strPath, QStringLiteral("0"), afterRead }).iExit, 0);
    EXPECT_EQ(Sim({ QStringLiteral("pull"), strPath, QStringLiteral("2"), afterRead }).iExit, 0);
    EXPECT_EQ(Sim({ QStringLiteral("pull"), strPath, QStringLiteral("4"), afterRead }).iExit, 1);
    const EmulatedChip armed = State().GetChip();
    EXPECT_EQ(armed.GetArmedCount(), 2);
    EXPECT_TRUE(armed.GetDrive(2).bPluggedIn);
    EXPECT_EQ((armed.GetMapWord(EmulatedChip::MAP_LIVE, 0, 6) >> 14) & 3, 0u);
    EXPECT_TRUE(Sim({ QStringLiteral("list"), strPath })
                    .strOut.contains(QStringLiteral("After the next map-table read: pull the drive "
                                                    "in slot 2")));

    // listen takes a comma-separated list and stores the OR of the matching flags.
    EXPECT_EQ(Sim({ QStringLiteral("listen"), strPath, QStringLiteral("hlba48,hlba28") }).iExit, 0);
    EXPECT_EQ(State().GetChip().GetListenMask(),
        quint32(EmulatedChip::LISTEN_HLBA48 | EmulatedChip::LISTEN_HLBA28));
}

// Advancing fails while no rebuild runs. Once the host writes the command sector built below, with
// 1000 in both slot fields, --step 0 --advance 40 takes 1000 down to 600 remaining and leaves no
// step per mille. --fail stores the given status byte.
TEST_F(OxBoxSim, RebuildControl)
{
    CreateMirrorBox();
    EXPECT_EQ(Sim({ QStringLiteral("rebuild"), strPath, QStringLiteral("--advance"),
                      QStringLiteral("50") })
                  .iExit,
        1); // nothing runs yet

    // Opens the device the way the host side does, so the command sector below reaches the chip.
    ASSERT_TRUE(backend.Open(DeviceName()));
    QByteArray copy = Command(0, 0x80);
    PutSlot(copy, 8, 1000);
    PutSlot(copy, 16, 1000);
    copy[67] = 1;
    copy[65] = char(2 << 4);
    copy[69] = 0x20;
    ASSERT_TRUE(WriteSector(copy));

    EXPECT_EQ(Sim({ QStringLiteral("rebuild"), strPath, QStringLiteral("--step"),
                      QStringLiteral("0"), QStringLiteral("--advance"), QStringLiteral("40") })
                  .iExit,
        0);
    EmulatedChip::Rebuild rebuild = State().GetChip().GetRebuild();
    EXPECT_EQ(rebuild.uiRemaining, 600u);
    EXPECT_EQ(rebuild.iStepPerMille, 0);

    EXPECT_EQ(Sim({ QStringLiteral("rebuild"), strPath, QStringLiteral("--fail"),
                      QStringLiteral("0x85") })
                  .iExit,
        0);
    EXPECT_EQ(State().GetChip().GetRebuild().ucStatus, 0x85);
}

// A change the tool makes shows up on the next read through a backend that is already open: byte 1
// of the four at space 8, offset 280, loses bit 0 once slot 0 is pulled.
TEST_F(OxBoxSim, ChangesReachADeviceThatIsOpen)
{
    CreateMirrorBox();
    ASSERT_TRUE(backend.Open(DeviceName()));
    EXPECT_EQ(uchar(ReadMemory(8, 280, 4)[1]), 0b111);
    ASSERT_EQ(Sim({ QStringLiteral("pull"), strPath, QStringLiteral("0") }).iExit, 0);
    EXPECT_EQ(uchar(ReadMemory(8, 280, 4)[1]), 0b110);
}

TEST_F(OxBoxSim, LogAndPeekShowWhatTheChipSaw)
{
    CreateMirrorBox();
    ASSERT_TRUE(backend.Open(DeviceName()));
    ASSERT_TRUE(WriteSector(Command(0, 0x10)));
    ASSERT_TRUE(WriteSector(Command(0, 0x08 + 2)));
    const Result log
        = Sim({ QStringLiteral("log"), strPath, QStringLiteral("--lines"), QStringLiteral("2") });
    ASSERT_EQ(log.iExit, 0);
    const QStringList lines = log.strOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("activate map table")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("mount drive 2")));

    const Result peek = Sim({ QStringLiteral("peek"), strPath, QStringLiteral("0"),
        QStringLiteral("0xFFF8"), QStringLiteral("4") });
    ASSERT_EQ(peek.iExit, 0);
    // The address is printed in lower-case hex, followed by the bytes and one newline.
    EXPECT_EQ(peek.strOut, QStringLiteral("0xfff8: 01 00 00 00\n"));
}

// list and log report a missing box file with exit 1. pull fails too, and none of them creates the
// file.
TEST_F(OxBoxSim, MissingBoxFileFails)
{
    for (const QString &command : { QStringLiteral("list"), QStringLiteral("log") }) {
        const Result result = Sim({ command, strPath });
        EXPECT_EQ(result.iExit, 1) << command.toStdString();
        EXPECT_TRUE(result.strErr.contains(QStringLiteral("no such box file")));
    }
    EXPECT_EQ(Sim({ QStringLiteral("pull"), strPath, QStringLiteral("0") }).iExit, 1);
    EXPECT_FALSE(QFileInfo::exists(strPath));
}

// create refuses a path that is not a regular file, even with --force.
TEST_F(OxBoxSim, CreateRefusesADevice)
{
    const Result result
        = Sim({ QStringLiteral("create"), QStringLiteral("/dev/null"), QStringLiteral("--force") });
    EXPECT_EQ(result.iExit, 1);
    EXPECT_TRUE(result.strErr.contains(QStringLiteral("not a regular file")))
        << result.strErr.toStdString();
}
