/*
 * Drives one emulated box through repeated turns of oxboxsim commands, and waits for each
 * command's effect to show in the watcher's latest broadcast before it starts the next one.
 * BeginTurn picks the slot from the turn count and starts either a member failure or a pull. Run
 * records the step and launches the tool. ToolFinished starts the step clock and a 100 ms poll.
 * CheckSeen then moves FailMember to Pull, Pull to Insert and Insert to the next turn, or fails
 * once a step's bound runs out. IsSeen and NewSerial both read eStep and iTurns, so a step must be
 * set before its tool starts and the turn count must only change once the turn is done.
 */
#include "BoxCycler.h"

#include "SoakClient.h"
#include "SoakSettings.h"

#include "OxBox.h"
#include "OxPhysDrive.h"
#include "OxPhysPartition.h"
#include "OxSystem.h"

#include <algorithm>

namespace SoakTest {

namespace {

// True as soon as one of the drive's partitions is a physical partition object; a drive that lists
// no partitions gives false.
bool HasMember(const OxPhysDrive *pDrive)
{
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        if (pDrive->GetPartitionAt(int(i))->GetType() == OxObject::TYPE_PHYS_PARTITION)
            return true;
    }
    return false;
}

// Vacuously true for a drive with no partitions, which is why IsWhole also asks HasMember.
bool AllNormal(const OxPhysDrive *pDrive)
{
    for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i) {
        if (pDrive->GetPartitionAt(int(i))->GetStatus() != OxPhysPartition::STATUS_NORMAL)
            return false;
    }
    return true;
}

// Slot by slot: the drive's serial (expected serial) and its members'
// states, or "-" for an empty slot.
QString Describe(const OxBox *pBox)
{
    QString text;
    // A null box gives an empty text, so a failure message can still be built when the box is
    // missing from the broadcast.
    for (int iSlot = 0; pBox && iSlot < 2; ++iSlot) {
        const OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        text += QStringLiteral(" slot %1: ").arg(iSlot);
        if (!pDrive || !pDrive->IsPluggedIn()) {
            text += QLatin1Char('-');
            continue;
        }
        text += pDrive->GetSerialNumber() + QStringLiteral(" (") + pDrive->GetExpectedSerialNumber()
            + QStringLiteral(") members");
        for (unsigned i = 0; i < pDrive->GetNumPartitions(); ++i)
            text += QLatin1Char(' ') + QString::number(pDrive->GetPartitionAt(int(i))->GetStatus());
    }
    return text;
}

} // namespace

// The watcher, the deadline and the tally are held by reference and must outlive the cycler; the
// bounds are kept as a copy.
BoxCycler::BoxCycler(const QString &boxFile, const QString &boxSerial, const SoakClient &watcher,
    const QDeadlineTimer &loadEnd, const PacedBounds &bounds, Tally &tally)
    : strBoxFile(boxFile)
    , strBoxSerial(boxSerial)
    , watcher(watcher)
    , loadEnd(loadEnd)
    , bounds(bounds)
    , tally(tally)
{
    // The tool's exit starts the polling, and each poll tick re-reads the latest broadcast.
    connect(&tool, &QProcess::finished, this,
        [this](int iExitCode, QProcess::ExitStatus eStatus) { ToolFinished(iExitCode, eStatus); });
    connect(&poll, &QTimer::timeout, this, [this] { CheckSeen(); });
}

BoxCycler::~BoxCycler()
{
    // A still-running oxboxsim is killed and waited on for up to CLOSE_MS before the QProcess goes
    // away.
    if (tool.state() != QProcess::NotRunning) {
        tool.kill();
        tool.waitForFinished(CLOSE_MS);
    }
}

void BoxCycler::Start(int iDelayMs)
{
    // The delay staggers the cyclers; the load test starts box i at 1000 + 150·i ms.
    QTimer::singleShot(iDelayMs, this, [this] { BeginTurn(); });
}

QString BoxCycler::NewSerial() const
{
    // Follows iTurns, so it names the drive inserted in the current turn: box LOADBX03 on turn 5
    // gets LOADBX03-N5.
    return strBoxSerial + QStringLiteral("-N") + QString::number(iTurns);
}

void BoxCycler::BeginTurn()
{
    // The deadline is checked only here, so a turn already under way runs to its end.
    if (loadEnd.hasExpired()) {
        bFinished = true;
        return;
    }
    const QString slot = QString::number(Slot());
    // Turns 2 and 3 of every four fail a member first, and turns 0 and 1 go straight to the pull.
    // Because the slot alternates, turn 2 fails slot 0 and turn 3 fails slot 1.
    if (iTurns % 4 >= 2)
        Run(Step::FailMember, { QStringLiteral("fail-member"), strBoxFile, slot });
    else
        Run(Step::Pull, { QStringLiteral("pull"), strBoxFile, slot });
}

void BoxCycler::Run(Step eNext, const QStringList &arguments)
{
    // Set before the tool starts so that CheckSeen and IsSeen judge the step just launched.
    eStep = eNext;
    tool.start(BOXSIM, arguments);
}

void BoxCycler::ToolFinished(int iExitCode, QProcess::ExitStatus eStatus)
{
    // A crash or a nonzero exit ends the cycler with the tool's stderr as the reason, and polling
    // never starts.
    if (eStatus != QProcess::NormalExit || iExitCode != 0) {
        Fail(QStringLiteral("oxboxsim failed: ")
            + QString::fromLocal8Bit(tool.readAllStandardError()));
        return;
    }
    // The clock starts when the tool has exited, so the bounds measure only how long the daemon
    // takes to show the change.
    stepTimer.start();
    poll.start(100);
}

void BoxCycler::CheckSeen()
{
    const OxSystem *pSystem = watcher.LatestBroadcast();
    const OxBox *pBox = pSystem ? pSystem->FindBoxBySerialNumber(strBoxSerial) : nullptr;
    // A missing broadcast or box counts as not seen, which still lets a step's bound run out.
    const bool bSeen = pBox && IsSeen(pBox);
    const QString slot = QString::number(Slot());
    switch (eStep) {
    case Step::FailMember:
        // A member failure not seen within iMemberFailureSeenMs is only counted, not failed; the
        // pull goes ahead either way.
        if (!bSeen && stepTimer.elapsed() < bounds.iMemberFailureSeenMs)
            return;
        poll.stop();
        tally.Count(bSeen ? QStringLiteral("member failures broadcast")
                          : QStringLiteral("member failures not broadcast before the pull"));
        Run(Step::Pull, { QStringLiteral("pull"), strBoxFile, slot });
        return;
    case Step::Pull:
        if (bSeen) {
            StepSeen();
            Run(Step::Insert,
                { QStringLiteral("insert"), strBoxFile, slot, QStringLiteral("--serial"),
                    NewSerial() });
        } else if (stepTimer.elapsed() > bounds.iStepMs) {
            Fail(QStringLiteral("no broadcast showed slot %1 pulled within %2 ms")
                     .arg(slot)
                     .arg(bounds.iStepMs));
        }
        return;
    case Step::Insert:
        if (bSeen) {
            StepSeen();
            tally.Count(QStringLiteral("mirrors rebuilt onto a new drive"));
            // Incremented only after the insert is seen, so Slot and NewSerial stay fixed for all
            // the steps of a turn.
            ++iTurns;
            QTimer::singleShot(200, this, [this] { BeginTurn(); });
        } else if (stepTimer.elapsed() > bounds.iStepMs) {
            Fail(QStringLiteral("no broadcast showed the mirror whole on %1 within %2 ms; last:%3")
                     .arg(NewSerial())
                     .arg(bounds.iStepMs)
                     .arg(Describe(pBox)));
        }
        return;
    }
}

void BoxCycler::StepSeen()
{
    poll.stop();
    // Only Pull and Insert steps reach here, so FailMember waits never count toward the slowest
    // step.
    iSlowestStepMs = std::max(iSlowestStepMs, stepTimer.elapsed());
}

bool BoxCycler::IsSeen(const OxBox *pBox) const
{
    const OxPhysDrive *pDrive = pBox->GetDrive(Slot());
    switch (eStep) {
    case Step::FailMember:
        // No drive in the slot counts as not yet failed.
        return pDrive && !AllNormal(pDrive);
    case Step::Pull:
        // A slot with no drive and a drive that is not plugged in both count as pulled.
        return !pDrive || !pDrive->IsPluggedIn();
    case Step::Insert:
        // Mounted too: a member on a drive not yet accepted may read normal.
        return pDrive && pDrive->GetSerialNumber() == NewSerial()
            && pDrive->GetExpectedSerialNumber() == NewSerial() && IsWhole(pBox);
    }
    return false;
}

bool BoxCycler::IsWhole(const OxBox *pBox) const
{
    // Both mirror slots must hold a plugged-in drive with at least one partition, and every one of
    // those partitions must be normal.
    for (int iSlot = 0; iSlot < 2; ++iSlot) {
        const OxPhysDrive *pDrive = pBox->GetDrive(iSlot);
        if (!pDrive || !pDrive->IsPluggedIn() || !HasMember(pDrive) || !AllNormal(pDrive))
            return false;
    }
    return true;
}

void BoxCycler::Fail(const QString &what)
{
    // With the poll stopped and bFinished set, nothing schedules another turn, so the cycler stays
    // idle.
    poll.stop();
    tally.Fail(strBoxSerial + QStringLiteral(": ") + what);
    bFinished = true;
}

} // namespace SoakTest
