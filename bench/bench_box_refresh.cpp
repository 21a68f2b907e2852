// Box refresh: what one HardwareInterface::GetBoxInfo moves through the raw
// device of an emulated box (command sectors, bytes), next to the least the
// chip's memory map asks for, and the time per refresh with the chip's 1 ms
// pauses taken out through the clock hook (and, for scale, with them in);
// and the same for the reading again before a write (ReadLayout).

#include "BenchClock.h"
#include "CountingDiskBackend.h"

#include "CommandSector.h"
#include "DriveIdentityRecord.h"
#include "DriveInfoRecord.h"
#include "DriveStatusRecord.h"
#include "DriveStringRecord.h"
#include "EmulatedBoxSpec.h"
#include "EmulatedBoxState.h"
#include "EmulatedStateFile.h"
#include "HardwareInterface.h"
#include "HotSpareRecord.h"
#include "MapTable.h"
#include "OxBox.h"
#include "OxSizes.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int PLUGGED_DRIVES = 5;
// GetBoxInfo asks the chip for the environment on one call in six.
constexpr int ENVIRONMENT_PERIOD = 6;
constexpr int SECTOR = CommandSector::SIZE;

int ReadCommands(int iBytes)
{
    return (iBytes + CommandSector::DATA_SIZE - 1) / CommandSector::DATA_SIZE;
}

// The least a refresh needs, from the memory map: each record and table it
// reads, in read-memory commands of at most 256 bytes (one sector out, one
// in), plus the environment query. bCold adds what the device object caches
// after the first refresh: both firmware versions, the box serial number and
// the hot-spare record. With bMerged the string and information records of
// a slot, 188 bytes from the start of one to the end of the other, come in
// one read.
struct Minimum
{
    double dCommands = 0;
    int iPayloadBytes = 0; // record by record

    double BytesMoved() const { return dCommands * 2 * SECTOR; }
};

Minimum ComputeMinimum(bool bCold, bool bMerged)
{
    struct MapRead
    {
        int iBytes;
        int iTimes;
    };
    const int iSlotSpan
        = ChipMap::DRIVE_INFO_RECORD + DriveInfoRecord::SIZE - ChipMap::DRIVE_STRING_RECORD;
    const MapRead aReads[] = {
        { 4, 1 }, // chip revision
        { 4, 1 }, // drive presence
        { DriveStatusRecord::SIZE, 1 },
        { DriveInfoRecord::SIZE, bMerged ? 0 : PLUGGED_DRIVES },
        { DriveStringRecord::SIZE, bMerged ? 0 : PLUGGED_DRIVES },
        { iSlotSpan, bMerged ? PLUGGED_DRIVES : 0 },
        { DriveIdentityRecord::SIZE * MAX_NUM_DRIVES, 1 },
        { MapTable::SIZE, 1 },
        { 4, bCold ? 2 : 0 }, // firmware version of each bank
        { 8, bCold ? 1 : 0 }, // box serial number
        { HotSpareRecord::SIZE, bCold ? 1 : 0 },
    };
    Minimum minimum;
    for (const MapRead &read : aReads) {
        minimum.dCommands += double(read.iTimes * ReadCommands(read.iBytes));
        minimum.iPayloadBytes += read.iTimes * read.iBytes;
    }
    minimum.dCommands += bCold ? 1.0 : 1.0 / ENVIRONMENT_PERIOD;
    return minimum;
}

// A successful probe always prints a line to standard output; the report
// of the benchmark stays readable without it.
bool OpenQuietly(HardwareInterface &device)
{
    std::fflush(stdout);
    const int iSaved = dup(STDOUT_FILENO);
    const int iNull = open("/dev/null", O_WRONLY);
    if (iSaved >= 0 && iNull >= 0)
        dup2(iNull, STDOUT_FILENO);
    const bool bOpened = device.Open(0, false);
    std::fflush(stdout);
    if (iSaved >= 0 && iNull >= 0)
        dup2(iSaved, STDOUT_FILENO);
    if (iNull >= 0)
        close(iNull);
    if (iSaved >= 0)
        close(iSaved);
    return bOpened;
}

// One emulated box in a temporary directory, its device opened through the
// counting backend: five drives, volume 0 mirrored over slots 0 and 1 with
// slot 2 as its hot spare.
struct RefreshRig
{
    RefreshRig()
    {
        const QString boxDir = dir.filePath(QStringLiteral("boxes"));
        EmulatedBoxSpec spec;
        spec.strBoxSerialNumber = QStringLiteral("OX000001");
        for (int slot = 0; slot < PLUGGED_DRIVES; ++slot) {
            EmulatedDrive &drive = spec.aDrives[slot];
            drive.bPluggedIn = true;
            drive.strSerialNumber = QStringLiteral("9VP0000000") + QString::number(slot);
            drive.strModelName = QStringLiteral("ST31000528AS");
            drive.strFirmware = QStringLiteral("CC38");
            drive.uiCapacity = 1953525168ULL;
        }
        spec.eLayout = EmulatedBoxSpec::LAYOUT_MIRROR;
        spec.iHotSpareSlot = 2;
        EmulatedBoxState state;
        bReady = QDir().mkpath(boxDir) && state.GetChip().Build(spec, &error)
            && EmulatedStateFile::Create(boxDir + QStringLiteral("/box0.img"), state, true, &error);
        qputenv("OXDAEMON_DEVICES", (QStringLiteral("emu:") + boxDir).toLocal8Bit());
        CountingDiskBackend::Install(&traffic);
        OxClock::Install(&clock);
    }
    ~RefreshRig()
    {
        device.Close();
        OxClock::Install(nullptr);
        CountingDiskBackend::Uninstall();
    }

    // Opens the device and makes the first refresh, so the caches are full.
    bool OpenWarm()
    {
        if (!bReady || !OpenQuietly(device))
            return false;
        std::unique_ptr<OxBox> pBox(device.GetBoxInfo());
        return pBox && pBox->GetNumPluggedInDrives() == unsigned(PLUGGED_DRIVES);
    }

    QTemporaryDir dir;
    QString error;
    bool bReady = false;
    BenchClock clock;
    CountingDiskBackend::Traffic traffic;
    HardwareInterface device;
};

RefreshRig &Rig()
{
    static RefreshRig rig;
    return rig;
}

void ReportTraffic(benchmark::State &state, const CountingDiskBackend::Traffic &traffic,
    double dRefreshes, const Minimum &minimum, const Minimum &merged)
{
    state.counters["cmd_sectors"] = double(traffic.iWrites) / dRefreshes;
    state.counters["reply_sectors"] = double(traffic.iReads) / dRefreshes;
    state.counters["bytes_moved"] = double(traffic.BytesMoved()) / dRefreshes;
    state.counters["opens"] = double(traffic.iOpens) / dRefreshes;
    state.counters["min_cmds"] = minimum.dCommands;
    state.counters["min_bytes_moved"] = minimum.BytesMoved();
    state.counters["min_cmds_merged"] = merged.dCommands;
    state.counters["payload_bytes"] = minimum.iPayloadBytes;
}

// Steady state, as the monitor sees it on every snapshot: the counts are of
// exactly one environment period, so they are not averages of a guess.
void RunSteadyRefresh(benchmark::State &state)
{
    RefreshRig &rig = Rig();
    if (!rig.OpenWarm()) {
        state.SkipWithError("the emulated box could not be opened and read");
        return;
    }
    rig.traffic = CountingDiskBackend::Traffic();
    const quint64 iCallsBefore = EmulatedStateFile::GetSystemCallCount();
    for (int i = 0; i < ENVIRONMENT_PERIOD; ++i)
        std::unique_ptr<OxBox>(rig.device.GetBoxInfo());
    const CountingDiskBackend::Traffic counted = rig.traffic;
    const double dCalls = double(EmulatedStateFile::GetSystemCallCount() - iCallsBefore);

    for (auto _ : state) {
        std::unique_ptr<OxBox> pBox(rig.device.GetBoxInfo());
        if (!pBox) {
            state.SkipWithError("a refresh failed");
            break;
        }
    }
    ReportTraffic(state, counted, ENVIRONMENT_PERIOD, ComputeMinimum(false, false),
        ComputeMinimum(false, true));
    // The emulator's own system calls per command sector, on a box nobody
    // else changes (a disk needs about seven: open, fstat, seeks, write,
    // read, close).
    state.counters["syscalls_per_cmd"] = counted.iWrites > 0 ? dCalls / double(counted.iWrites) : 0;
    state.SetItemsProcessed(state.iterations()); // refreshes
}

void BM_BoxRefresh(benchmark::State &state)
{
    OxClock::Install(&Rig().clock);
    RunSteadyRefresh(state);
}

// The same with the chip's 1 ms pause after each command, as on hardware.
void BM_BoxRefreshRealPauses(benchmark::State &state)
{
    OxClock::Install(nullptr);
    RunSteadyRefresh(state);
    OxClock::Install(&Rig().clock);
}

// What the daemon reads again just before it writes a decision taken on a
// snapshot (a rebuild's start, a pulled drive's failed marks, a mount): the
// drives, the volumes and the hot spares, beside the steady refresh above.
void RunRecheck(benchmark::State &state)
{
    RefreshRig &rig = Rig();
    if (!rig.OpenWarm()) {
        state.SkipWithError("the emulated box could not be opened and read");
        return;
    }
    rig.traffic = CountingDiskBackend::Traffic();
    std::unique_ptr<OxBox>(rig.device.ReadLayout());
    const CountingDiskBackend::Traffic counted = rig.traffic;
    for (auto _ : state) {
        std::unique_ptr<OxBox> pBox(rig.device.ReadLayout());
        if (!pBox) {
            state.SkipWithError("a reading failed");
            break;
        }
    }
    state.counters["cmd_sectors"] = double(counted.iWrites);
    state.counters["reply_sectors"] = double(counted.iReads);
    state.counters["bytes_moved"] = double(counted.BytesMoved());
    state.SetItemsProcessed(state.iterations());
}

void BM_RecheckBeforeWrite(benchmark::State &state)
{
    OxClock::Install(&Rig().clock);
    RunRecheck(state);
}

void BM_RecheckBeforeWriteRealPauses(benchmark::State &state)
{
    OxClock::Install(nullptr);
    RunRecheck(state);
    OxClock::Install(&Rig().clock);
}

// A device the daemon has just found: a new device object, opened and
// probed, and its first refresh with every cache empty. The counts are of
// that refresh alone, the probe's own commands beside them; the time covers
// both.
void BM_FirstRefreshAfterOpen(benchmark::State &state)
{
    RefreshRig &rig = Rig();
    OxClock::Install(&rig.clock);
    CountingDiskBackend::Traffic probe;
    CountingDiskBackend::Traffic counted;
    for (auto _ : state) {
        auto pDevice = std::make_unique<HardwareInterface>();
        rig.traffic = CountingDiskBackend::Traffic();
        if (!rig.bReady || !OpenQuietly(*pDevice)) {
            state.SkipWithError("the emulated box could not be opened");
            break;
        }
        probe = rig.traffic;
        rig.traffic = CountingDiskBackend::Traffic();
        std::unique_ptr<OxBox> pBox(pDevice->GetBoxInfo());
        counted = rig.traffic;
        if (!pBox) {
            state.SkipWithError("the first refresh failed");
            break;
        }
    }
    ReportTraffic(state, counted, 1, ComputeMinimum(true, false), ComputeMinimum(true, true));
    state.counters["probe_cmd_sectors"] = double(probe.iWrites);
    state.counters["probe_reply_sectors"] = double(probe.iReads);
}

} // namespace

// Wall-clock time: the emulated chip's state file is checked for every
// transfer, and the real pauses sleep.
BENCHMARK(BM_BoxRefresh)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoxRefreshRealPauses)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRefreshAfterOpen)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecheckBeforeWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecheckBeforeWriteRealPauses)->UseRealTime()->Unit(benchmark::kMillisecond);
