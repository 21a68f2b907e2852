/*
 * Routes the static Sleep and CurrentDateTime through an atomically stored installed clock,
 * falling back to a function-local system clock whose virtual hooks use QThread::msleep and
 * QDateTime.
 */
#include "OxClock.h"

#include <QThread>

#include <atomic>

namespace {

OxClock &SystemClock()
{
    static OxClock clock;
    return clock;
}

std::atomic<OxClock *> s_pInstalledClock { nullptr };

OxClock &ActiveClock()
{
    OxClock *pClock = s_pInstalledClock.load();
    return pClock ? *pClock : SystemClock();
}

} // namespace

OxClock::~OxClock() = default;

void OxClock::Sleep(int iMilliseconds)
{
    ActiveClock().DoSleep(iMilliseconds);
}

QDateTime OxClock::CurrentDateTime()
{
    return ActiveClock().DoCurrentDateTime();
}

void OxClock::Install(OxClock *pClock)
{
    s_pInstalledClock.store(pClock);
}

void OxClock::DoSleep(int iMilliseconds)
{
    // Zero and negative pauses return at once, so a negative value is never cast to a huge
    // unsigned one.
    if (iMilliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(iMilliseconds));
}

QDateTime OxClock::DoCurrentDateTime()
{
    return QDateTime::currentDateTime();
}
