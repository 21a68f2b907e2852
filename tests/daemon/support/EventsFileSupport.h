#ifndef EVENTSFILESUPPORT_H
#define EVENTSFILESUPPORT_H

// The real OxDaemon program on its one mirror box while an administrator
// works on its events file: what the tests of the file read of it, and how
// they change drives and end the daemon.

#include "DaemonProcess.h"
#include "DaemonTestSupport.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace DaemonTest {

// Short cycles, each one a refresh, so that a change is seen at once.
extern const QStringList FAST;
// The two rows a drive pulled or put back records, in this order.
extern const QString CALLED;
extern const QString INFO;

// A list as one line, for comparisons whose failure shows it.
std::string Text(const QStringList &list);

// Waits (bounded), processing events, until done() holds.
bool WaitUntil(const std::function<bool()> &done, int iTimeoutMs = WAIT_MS);

// Every row of the file at the path, oldest first, as "date|box|model|
// serial|message" with the texts decoded and trimmed, read as another
// program reads it (with the file's -wal).
QStringList Rows(const QString &path);
QStringList Messages(const QStringList &rows);
// The messages of the rows that a drive pulled or put back records.
QStringList DriveChanges(const QStringList &rows);
// The same of a list of messages.
QStringList DriveChangeMessages(const QStringList &messages);

// The file as it is without a -wal beside it: a copy of it alone, in the
// folder. A path to nothing when there is no file.
QString CopyOnItsOwn(const QString &path, const QTemporaryDir &folder);

qint64 FileSize(const QString &path);

// Renames as mv does, over a file that has the new name; false on failure.
bool MoveOver(const QString &from, const QString &to);

// Waits for the status broadcast that shows the slot of "BOX00001" empty
// or filled: the comparison that found it has recorded its events by then.
::testing::AssertionResult WaitForSlot(TestClient &client, int iSlot, bool bPluggedIn);

// The messages of the event log a manager is sent, newest first.
QStringList EventLogMessages(TestClient &client);

// Lines of the daemon's output that tell of a damaged file or a failed
// read or write of a database; empty when there is none.
QStringList DamageLines(const QString &output);

// The slowest answer, in milliseconds, to the configuration requests a
// manager sends every 100 ms for the time given; WAIT_MS when one never came.
qint64 SlowestAnswer(TestClient &manager, int iForMs);

// The daemon on its one box, with short cycles unless the options say
// otherwise, and a client of it.
struct RunningDaemon
{
    explicit RunningDaemon(const QStringList &options = FAST);

    QString Path() const;
    std::string Output() { return daemon.Output().toStdString(); }
    // Pulls the hot spare (slot 2) or puts it back with oxboxsim and waits
    // for the broadcast that shows it.
    ::testing::AssertionResult ChangeSpare(bool bPull);

    DaemonProcess daemon;
    TestClient client;
    quint16 port = 0;
    bool bReady = false;
};

// A drive change for a daemon just started: slot 1 is pulled once the
// daemon has read the box, so that its monitor sees it as a change whether
// or not it has taken its first snapshot yet.
bool PullAfterTheNextRead(DaemonProcess &daemon);

// The ways the daemon ends while an administrator works on its file.
struct Ending
{
    const char *pName;
    enum How { Kill, ExitCommand, Terminate } eHow;
};
extern const Ending ENDINGS[3];

// Ends the daemon as the ending says; a client of it must be logged in for
// the exit command.
::testing::AssertionResult End(RunningDaemon &running, const Ending &ending);

} // namespace DaemonTest

#endif // EVENTSFILESUPPORT_H
