#include "AlertHandOff.h"

#include "EventsConnection.h"
#include "OxClock.h"
#include "SystemEventLog.h"

#include <QObject>

#include <mutex>
#include <utility>

namespace {

// The monitor and the main thread (a user's rebuild, an installed
// configuration) both hand alerts over; the spell is the file's, shared.
std::mutex s_handOffMutex;
// Taken under s_handOffMutex only.
// Alerts went ahead of their rows, the log was told, and the file has taken
// no rows since the last of them (its count of commits then): the next ones
// wait no more.
bool s_bAhead = false;
quint64 s_uiCommitsWhenAhead = 0;

} // namespace

void AlertHandOff::HandOver(EventsConnection *pEvents, const std::function<void()> &alert)
{
    std::lock_guard<std::mutex> locker(s_handOffMutex);
    if (pEvents)
        StoreRowsBefore(pEvents);
    alert();
}

void AlertHandOff::StoreRowsBefore(EventsConnection *pEvents)
{
    if (s_bAhead && pEvents->CountCommits() != s_uiCommitsWhenAhead)
        s_bAhead = false;
    // Counted in tries, each after a pause: a clock that stands still (a
    // test's) never keeps the alert.
    int iTriesLeft = s_bAhead ? 0 : ALERT_WAIT_MS / RETRY_MS;
    for (;;) {
        bool bBusy = false;
        const QString problem = pEvents->StoreRecorded(&bBusy);
        // A commit here ends the spell: the count of commits changed.
        if (problem.isEmpty())
            return;
        if (!bBusy || iTriesLeft-- <= 0) {
            if (!std::exchange(s_bAhead, true))
                TellAlertAhead(pEvents->FileName(), problem);
            s_uiCommitsWhenAhead = pEvents->CountCommits();
            return;
        }
        OxClock::Sleep(RETRY_MS);
    }
}

void AlertHandOff::TellAlertAhead(const QString &fileName, const QString &problem)
{
    SystemEventLog::Report(
        QObject::tr("Alerts (e-mail, the notification program) went before the events they "
                    "tell of could be stored in %1 (%2): the events wait in memory and are written "
                    "as soon as the file takes them.")
            .arg(fileName, problem),
        SystemEventLog::Warning);
}

void AlertHandOff::Reset()
{
    std::lock_guard<std::mutex> locker(s_handOffMutex);
    s_bAhead = false;
}
