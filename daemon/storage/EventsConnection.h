#ifndef EVENTSCONNECTION_H
#define EVENTSCONNECTION_H

#include "DatabaseConnection.h"
#include "EventsFile.h"
#include "WaitingEvents.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class OxEventLog;
class QSqlDatabase;

// One thread's connection to the events file, with the rows recorded through
// it that the file could not take yet. Only the thread that opened it uses
// it; the other connections of the file see its waiting rows through the
// file's lock (EventsFile), under which every write is made.
//
// Every row written is copied into the file itself at once (a checkpoint
// that waits for no reader), so that a copy of the file alone, a rotation
// that compresses it or a copytruncate holds it.
//
// The file is the administrator's: before each write the connection checks
// that the path still names the file it opened, and that it was not emptied
// in place. A file moved or deleted is finished (a checkpoint that leaves
// the whole of it in the file itself and its -wal empty); one emptied is
// not, nor copied into as it closes. Then the connection lets go of the
// names of its -wal and -shm (WalFiles), closes the file, says so once for
// the process, and opens the path anew as soon as no other connection of
// the process is open on that file or an older one; its rows wait
// meanwhile. A connection still on the file follows even when the path
// names that file again (moved straight back): a file is never open in the
// process through two -wal files. Another program that still has the old
// file open keeps it, with its own -wal and -shm. The owner's periodic call
// to Maintain makes the switch within one polling interval even when
// nothing is recorded.
class EventsConnection
{
public:
    // Opens "Ox_Events.db" in the directory (the working directory when
    // empty) under the connection name, as OpenEventsDatabase. Null when
    // the file cannot be opened, pProblem then saying why. While another
    // connection of the process is open on a file that was moved away, the
    // connection opens later, with its first write.
    static std::unique_ptr<EventsConnection> Open(const QString &connectionName,
        const QString &directory = QString(), QString *pProblem = nullptr,
        QString *pJournalProblem = nullptr);
    // Writes the waiting rows, waiting for a busy file as a first attempt
    // does, copies the -wal into the file (Finish) and closes. Rows that
    // still cannot be written are told lost at once, unless the file is
    // being switched: another connection of the file then writes them with
    // its own.
    ~EventsConnection();
    EventsConnection(const EventsConnection &) = delete;
    EventsConnection &operator=(const EventsConnection &) = delete;

    // The open database; null while the connection waits to open the file
    // at the path again. For reading and for tests: rows go through Record.
    QSqlDatabase *Database() const { return pDatabase.get(); }
    // The file's path as opened.
    const QString &FileName() const { return strPath; }

    // Writes the row after those that wait. A busy file is waited for
    // (EVENTS_BUSY_TIMEOUT_MS) only when none waits: the row then waits
    // in turn. A row that cannot wait, and a failure other than a busy
    // file, are told to the system event log (at most once a minute).
    void Record(const EventRow &row);
    // The periodic write hook: follows the path to a new file, writes the
    // waiting rows without waiting for a busy file, copies into the file
    // what a reader kept from it, and checkpoints a -wal grown past
    // EVENTS_WAL_LIMIT_BYTES without waiting for its readers.
    void Maintain();
    int CountWaiting() const;

    // The event log, the rows waiting on every connection to the file
    // included (as ReadEventLog and WriteEventLogXml of EventsDatabase.h).
    std::unique_ptr<OxEventLog> ReadEventLog();
    bool WriteEventLogXml(QByteArray &xml);
    // The Date of the newest row with exactly this message, stored or
    // waiting on any connection to the file; a null string when none.
    QString ReadLastEventDate(const QString &message);

    // Ends the process at once with the status: the rows waiting on every
    // connection to the file are written through this one first (waiting
    // for a busy file as a first attempt does) or told lost, and the file
    // is finished. The file's lock is never given back, so no other
    // thread's write follows.
    [[noreturn]] void WriteEveryWaitingRowAndExit(int iStatus);
    // All of it but the exit, for tests: expects the file's lock. The file
    // is finished as the connection's end finishes it.
    void WriteEveryWaitingRowAndFinish();
    // Its first half: expects the file's lock. Rows of threads that wait
    // for the lock meanwhile are told lost with the rest.
    void WriteEveryWaitingRow();

    // For tests: called when an opening has looked at the path and is about
    // to open the file, the moment another program may move it.
    static void SetBetweenLookAndOpening(std::function<void()> hook);

    // For EventsFile, which holds its lock: the file open (invalid while
    // closed), and the rows that wait.
    const EventsFile::Identity &OpenFile() const { return openFile; }
    const WaitingEvents &Waiting() const { return waiting; }

private:
    EventsConnection(const QString &connectionName, const QString &directory);

    // The rest expects the file's lock.
    // Copies the -wal into the file and empties it, waiting for readers as
    // a first write waits for a busy file. SQLite does so itself as the last
    // connection of the process closes, but not while another program has
    // the file open: a file moved while the daemon is down would lack the
    // rows left in the -wal.
    void Finish();
    // Copies the rows committed into the file itself, without waiting for
    // readers. False, and nothing copied, when the file was emptied in
    // place since it was looked at: its pages must not come back.
    bool CopyIntoFile();
    // Whether the connection is open on the file the path names, opening
    // it when it may; pProblem says why an opening failed.
    bool FollowPath(QString *pProblem);
    // Whether the connection is open on the file the path names, not lost
    // to the process (EventsFile::LossOf). A file moved or deleted is
    // finished and closed, unless a reader keeps the checkpoint from
    // emptying its -wal; one emptied is closed at once. bClosing: the
    // connection closes, so readers are waited for as a first write waits
    // for a busy file, and a -wal they still keep from being emptied is set
    // aside.
    bool StaysOnFile(bool bClosing = false);
    // Tells the system event log of the loss, once for the switch.
    void BeginSwitch(const EventsFile::Identity &lost, EventsFile::Loss loss);
    // What an opening at the path came to.
    enum class Opening { Opened, Waits, Failed };
    // Opens the file the path names, unless another connection of the
    // process is open on a file the path no longer names, or on the file
    // the switch under way left: this one then waits until that one has
    // let go of its file. The path is looked at once for both, so that a
    // move meanwhile is never taken for a -wal left without its file, and
    // again once SQLite has opened the file, so that a file moved in its
    // place never takes another's -wal and -shm.
    // pProblem says why an opening failed.
    Opening OpenAtPath(QString *pProblem, QString *pJournalProblem = nullptr);
    // Keeps a row the file cannot take now.
    void Keep(const EventRow &row, const QString &problem);
    // Writes the waiting rows without waiting for a busy file; a failure
    // other than a busy file is told, though the rows wait.
    void TryWaiting();
    // On the way out: writes the waiting rows, or hands them to another
    // connection of the file while it is being switched, or tells them lost.
    void SettleWaiting();
    void LimitLog();
    void Report(const QString &cause, const QString &text, unsigned uiLost, bool bAlways = false);

    const QString strConnection;
    const QString strDirectory;
    const QString strPath;
    std::shared_ptr<EventsFile> pFile;
    DatabaseConnection pDatabase;
    EventsFile::Identity openFile;
    WaitingEvents waiting;
};

#endif // EVENTSCONNECTION_H
