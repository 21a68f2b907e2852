/*
 * Walks a fixed plan of pulls and inserts over the box images in strBoxDir, one change at a time.
 * Next takes the plan entry that follows the changes already recorded and launches oxboxsim for
 * it. ToolFinished records the change and starts polling. CheckSeen waits until the watcher's
 * latest broadcast shows the drive's plugged state flipped, then calls Next again 300 ms later. A
 * tool failure, or a change not seen within CHANGE_SEEN_MS, records a failure and stops the chain;
 * OneMore restarts it for a single change.
 */
#include "DriveChanger.h"

#include "SoakClient.h"
#include "SoakSettings.h"

#include "OxBox.h"
#include "OxPhysDrive.h"
#include "OxSystem.h"

namespace SoakTest {

DriveChanger::DriveChanger(
    const QString &boxDir, const SoakClient &watcher, const QDeadlineTimer &soakEnd, Tally &tally)
    : strBoxDir(boxDir)
    , watcher(watcher)
    , soakEnd(soakEnd)
    , tally(tally)
{
    connect(&tool, &QProcess::finished, this,
        [this](int iExitCode, QProcess::ExitStatus eStatus) { ToolFinished(iExitCode, eStatus); });
    connect(&poll, &QTimer::timeout, this, [this] { CheckSeen(); });
}

DriveChanger::~DriveChanger()
{
    if (tool.state() != QProcess::NotRunning) {
        tool.kill();
        tool.waitForFinished(CLOSE_MS);
    }
}

void DriveChanger::Start(int iDelayMs)
{
    QTimer::singleShot(iDelayMs, this, [this] { Next(); });
}

void DriveChanger::OneMore()
{
    bFinished = false;
    bOneMore = true;
    Next();
}

DriveChange DriveChanger::Plan(int iStep) const
{
    // Steps 0 to 3 pull box 0 slot 0 and box 1 slot 2 % DRIVES_PER_BOX, then insert both drives in
    // the same order. Step 4 begins group 1 on box 2 % NUM_BOXES, slot 1 % DRIVES_PER_BOX.
    const int iGroup = iStep / 4;
    const bool bSecond = iStep % 2 == 1;
    const int iBox = (2 * iGroup + (bSecond ? 1 : 0)) % NUM_BOXES;
    const int iSlot = (iGroup + (bSecond ? 2 : 0)) % DRIVES_PER_BOX;
    return { iBox, iSlot, iStep % 4 < 2 };
}

void DriveChanger::Next()
{
    // bOneMore lets exactly one change past an expired deadline, and it is cleared before that
    // change starts.
    if (soakEnd.hasExpired() && !bOneMore) {
        bFinished = true;
        return;
    }
    bOneMore = false;
    // A change whose tool failed is never recorded, so a later OneMore retries the same plan step.
    current = Plan(int(changes.size()));
    tool.start(BOXSIM,
        { current.bPulled ? QStringLiteral("pull") : QStringLiteral("insert"),
            strBoxDir + QStringLiteral("/box%1.img").arg(current.iBox),
            QString::number(current.iSlot) });
}

void DriveChanger::ToolFinished(int iExitCode, QProcess::ExitStatus eStatus)
{
    if (eStatus != QProcess::NormalExit || iExitCode != 0) {
        tally.Fail(QStringLiteral("oxboxsim failed: ")
            + QString::fromLocal8Bit(tool.readAllStandardError()));
        bFinished = true;
        return;
    }
    changes.push_back(current);
    changeTimer.start();
    poll.start(100);
}

void DriveChanger::CheckSeen()
{
    const OxSystem *pSystem = watcher.LatestBroadcast();
    const OxBox *pBox = pSystem ? pSystem->FindBoxBySerialNumber(BoxSerial(current.iBox)) : nullptr;
    const OxPhysDrive *pDrive = pBox ? pBox->GetDrive(current.iSlot) : nullptr;
    // Seen once the plugged state is the opposite of bPulled; a missing box or drive just keeps
    // the poll going until CHANGE_SEEN_MS.
    if (pDrive && pDrive->IsPluggedIn() != current.bPulled) {
        poll.stop();
        tally.Count(QStringLiteral("drive changes broadcast"));
        QTimer::singleShot(300, this, [this] { Next(); });
    } else if (changeTimer.elapsed() > CHANGE_SEEN_MS) {
        poll.stop();
        tally.Fail(QStringLiteral("no broadcast showed drive %1 %2 within %3 ms")
                       .arg(DriveSerial(current.iBox, current.iSlot),
                           current.bPulled ? QStringLiteral("pulled") : QStringLiteral("inserted"))
                       .arg(CHANGE_SEEN_MS));
        bFinished = true;
    }
}

} // namespace SoakTest
