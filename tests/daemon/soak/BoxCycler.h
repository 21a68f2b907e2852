#ifndef BOXCYCLER_H
#define BOXCYCLER_H

#include "SoakSettings.h"
#include "SoakTally.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

class OxBox;

namespace SoakTest {

class SoakClient;

// Takes one box, a mirror over slots 0 and 1, round and round with
// oxboxsim: every other turn a member fails first, then its drive is
// pulled and a new one inserted, which the daemon (rebuild policy
// "immediately") mounts and rebuilds the mirror onto. A turn ends once the
// watcher's broadcasts show the box whole again; the next turn takes the
// other slot.
class BoxCycler : public QObject
{
public:
    // The test ends the load by letting loadEnd expire; it outlives the
    // cycler. A turn under way is finished.
    BoxCycler(const QString &boxFile, const QString &boxSerial, const SoakClient &watcher,
        const QDeadlineTimer &loadEnd, const PacedBounds &bounds, Tally &tally);
    ~BoxCycler() override;

    void Start(int iDelayMs);
    bool IsFinished() const { return bFinished; }
    int Turns() const { return iTurns; }
    // The longest a pull or an insert took to be seen.
    qint64 SlowestStepMs() const { return iSlowestStepMs; }

private:
    enum class Step { FailMember, Pull, Insert };

    void BeginTurn();
    void Run(Step eNext, const QStringList &arguments);
    void ToolFinished(int iExitCode, QProcess::ExitStatus eStatus);
    void CheckSeen();
    void StepSeen();
    // Whether the box as last broadcast shows the step done.
    bool IsSeen(const OxBox *pBox) const;
    bool IsWhole(const OxBox *pBox) const;
    void Fail(const QString &what);
    int Slot() const { return iTurns % 2; }
    QString NewSerial() const;

    const QString strBoxFile;
    const QString strBoxSerial;
    const SoakClient &watcher;
    const QDeadlineTimer &loadEnd;
    const PacedBounds bounds;
    Tally &tally;
    QProcess tool;
    QTimer poll;
    QElapsedTimer stepTimer;
    Step eStep = Step::Pull;
    int iTurns = 0;
    qint64 iSlowestStepMs = 0;
    bool bFinished = false;
};

} // namespace SoakTest

#endif // BOXCYCLER_H
