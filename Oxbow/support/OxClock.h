#ifndef OXCLOCK_H
#define OXCLOCK_H

#include <QDateTime>

// The one place where the daemon and the hardware interface sleep and read
// the time. Tests install a replacement so that pauses cost nothing and the
// time is under their control.
class OxClock
{
public:
    virtual ~OxClock();

    static void Sleep(int iMilliseconds);
    // Local date and time.
    static QDateTime CurrentDateTime();

    // Makes pClock the process's clock; null restores the system clock. The
    // caller keeps ownership and installs before any other thread runs.
    static void Install(OxClock *pClock);

protected:
    virtual void DoSleep(int iMilliseconds);
    virtual QDateTime DoCurrentDateTime();
};

#endif // OXCLOCK_H
