#ifndef ALERTHANDOFF_H
#define ALERTHANDOFF_H

#include <QString>

#include <functional>

class EventsConnection;

// Hands an alert (a mail to the server, the notification program's start)
// over at its place in the refresh, once the rows recorded before it are
// committed: a crash then never leaves an alert told of an event the file
// lacks, and a refresh without alerts pays no commit of its own.
//
// Where the file cannot take those rows (another program's write lock, a
// full disk, a read-only or failing filesystem, a file being switched), the
// alert goes all the same: a held lock is waited for ALERT_WAIT_MS at most,
// shared by every alert until the file takes rows again (so a refresh is
// slowed a second at most however many alerts it raises), and anything
// else not at all. The rows keep waiting in memory; the system event log says
// once for each such spell that alerts went before their events were stored.
//
// Every stop ends the monitor before it waits for the mails (OxDaemon::
// FinishAlerts): a hand-off under way is completed by its own thread, the
// mail and the program of one change together.
class AlertHandOff
{
public:
    static constexpr int ALERT_WAIT_MS = 1000;
    // Between two tries of a file another program holds.
    static constexpr int RETRY_MS = 50;

    // Commits the rows recorded so far through pEvents (unless null), then
    // runs the alert.
    static void HandOver(EventsConnection *pEvents, const std::function<void()> &alert);
    // For tests: forgets a spell of alerts sent ahead of their rows.
    static void Reset();

private:
    // Commits the rows recorded so far, tried again while another program
    // holds the file and the spell's wait lasts; what it cannot commit
    // starts or continues a spell.
    static void StoreRowsBefore(EventsConnection *pEvents);
    static void TellAlertAhead(const QString &fileName, const QString &problem);
};

#endif // ALERTHANDOFF_H
