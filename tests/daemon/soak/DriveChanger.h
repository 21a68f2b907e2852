#ifndef DRIVECHANGER_H
#define DRIVECHANGER_H

#include "SoakTally.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <vector>

namespace SoakTest {

class SoakClient;

struct DriveChange
{
    int iBox;
    int iSlot;
    bool bPulled;
};

// Pulls and inserts drives with oxboxsim, one change at a time: the next
// starts once the watcher's broadcasts show the last one, since the daemon
// cannot see a change undone before its next refresh.
class DriveChanger : public QObject
{
public:
    // The test ends the soak by letting soakEnd expire; it outlives the changer.
    DriveChanger(const QString &boxDir, const SoakClient &watcher, const QDeadlineTimer &soakEnd,
        Tally &tally);
    ~DriveChanger() override;

    void Start(int iDelayMs);
    // One change after the soak: its broadcast reaches every connection the
    // daemon still holds, so those whose client is gone end.
    void OneMore();
    bool IsFinished() const { return bFinished; }
    const std::vector<DriveChange> &Changes() const { return changes; }

private:
    // Two slots of two boxes at a time: pull both, insert both.
    DriveChange Plan(int iStep) const;
    void Next();
    void ToolFinished(int iExitCode, QProcess::ExitStatus eStatus);
    void CheckSeen();

    const QString strBoxDir;
    const SoakClient &watcher;
    const QDeadlineTimer &soakEnd;
    Tally &tally;
    QProcess tool;
    QTimer poll;
    QElapsedTimer changeTimer;
    DriveChange current {};
    std::vector<DriveChange> changes;
    bool bFinished = false;
    bool bOneMore = false;
};

} // namespace SoakTest

#endif // DRIVECHANGER_H
