#ifndef EVENTSCONNECTION_H
#define EVENTSCONNECTION_H

#include "DatabaseConnection.h"
#include "EventsFile.h"
#include "WaitingEvents.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

class OxEventLog;
class QSqlDatabase;

// One thread's connection to the events file, with the rows recorded through
// it that the file could not take yet. Only the thread that opened it uses
// it; the other connections of the file see its waiting rows through the
// file's lock (EventsFile), under which every write is made. Whichever
// connection writes, writes the rows waiting on all of them. No statement
// waits for another program's lock under the file's lock: what another
// program holds up waits in memory and is tried again at the next write or
// polling interval.
//
// Every row written is copied into the file itself at once (a checkpoint
// that waits for no reader), so that a copy of the file alone, a rotation
// that compresses it or a copytruncate holds it. A row is known to be there
// once the copy was whole and the path still names the file, which still
// reads as a database; until then EventsFile keeps it, and a switch to a new
// file writes it there again if the file left may lack it.
//
// The file is the administrator's: before each write the connection checks
// that the path still names the file it opened, and that it was not emptied
// in place. A file moved or deleted is finished (a checkpoint that leaves
// the whole of it in the file itself and its -wal empty); one emptied, or
// found to be no database any more, is not, nor copied into as it closes.
// Then the connection lets go of the names of its -wal and -shm (WalFiles),
// marks the process's other connections on that file to close it as it is,
// closes the file, says so once for the process, opens the path anew and
// writes the waiting rows there at once, so that nothing tells of a row
// before it is stored. Only where another connection still has open the
// file the path names again (moved straight back) do its rows wait, until
// that one has let go of it. A moved file that was finished stays open
// meanwhile for reading only, so that the event log a manager asks for
// during the switch holds every event; SQLite is told not to copy it into
// the file as it closes, which would delete the -wal and -shm by the path's
// names. A connection still on the file follows
// even when the path names that file again (moved straight back): a file is
// never open in the process through two -wal files. An emptied file, one
// that is no database and a missing one are replaced by a new file made
// whole beside the path (NewEventsFile); what an emptied file holds by then,
// or a file that is no database, is kept under a name of its own. Another
// program that still has the old file open keeps it, with its own -wal and
// -shm; closing it, SQLite leaves the path's names alone, since the file is
// no longer there. The owner's periodic call to Maintain makes the switch
// within one polling interval even when nothing is recorded.
class EventsConnection
{
public:
    // The longest a row recorded in a batch waits for the batch's end.
    static constexpr qint64 EVENTS_BATCH_MS = 1000;

    // While one lives, the rows its connection records wait in memory and
    // are written together when it ends (or once the first of them has
    // waited EVENTS_BATCH_MS), copied into the file once: a refresh that
    // records many events flushes the disk a few times, not a few times per
    // event. Made by the thread that owns the connection; batches may nest,
    // and a null connection makes none.
    class Batch
    {
    public:
        explicit Batch(EventsConnection *pConnection);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        EventsConnection *pConnection;
    };

    // Opens "Ox_Events.db" in the directory (the working directory when
    // empty) under the connection name, as OpenEventsDatabase. Null, with
    // pProblem saying why, when the path leads to what can never be the file
    // (a folder, a file that is no database at a link's end). While another
    // connection of the process is open on a file that was moved away, or
    // another program takes up the file just then (a lock held a moment),
    // the connection opens later, with its first write or polling interval;
    // so it does where the file cannot be opened now (a full disk, a
    // read-only file system, no right to write), Database() then null and
    // pProblem saying why.
    static std::unique_ptr<EventsConnection> Open(const QString &connectionName,
        const QString &directory = QString(), QString *pProblem = nullptr,
        QString *pJournalProblem = nullptr);
    // Writes the waiting rows, waiting for a busy file as the daemon's stop
    // does, copies the -wal into the file (Finish) and closes. Rows that
    // still cannot be written are told lost at once, unless the file is
    // being switched: another connection of the file then writes them with
    // its own.
    ~EventsConnection();
    EventsConnection(const EventsConnection &) = delete;
    EventsConnection &operator=(const EventsConnection &) = delete;

    // The database rows are written to; null while the connection waits to
    // open the file at the path again (it may still read the file it left).
    // For reading and for tests: rows go through Record.
    QSqlDatabase *Database() const { return bLetGo ? nullptr : pDatabase.get(); }
    // The file's path as opened.
    const QString &FileName() const { return strPath; }

    // Writes the row after those that wait, unless a batch keeps it. A busy
    // file is never waited for: the row waits in turn. A row that cannot
    // wait, and a failure other than a busy file, are told to the system
    // event log (at most once a minute).
    void Record(const EventRow &row);
    // The periodic write hook: follows the path to a new file, writes the
    // waiting rows, copies into the file what a reader kept from it, and
    // checkpoints a -wal grown past EVENTS_WAL_LIMIT_BYTES; waiting for no
    // lock.
    void Maintain();
    int CountWaiting() const;
    // Commits now the rows recorded so far through every connection of the
    // file, a batch under way or not, waiting for no lock: what tells of an
    // event (a mail, the notification program) goes once its rows are
    // stored. Why they could not be, empty when they were (or none waited);
    // *pBusy when another program's lock held them back. They wait then, as
    // for any write.
    QString StoreRecorded(bool *pBusy = nullptr);
    // How many writes through the file's connections committed rows so
    // far: a change tells that the file took rows meanwhile.
    quint64 CountCommits() const;

    // The event log, the rows waiting on every connection to the file
    // included (as ReadEventLog and WriteEventLogXml of EventsDatabase.h).
    std::unique_ptr<OxEventLog> ReadEventLog();
    bool WriteEventLogXml(QByteArray &xml);
    // The Date of the newest row with exactly this message, stored or
    // waiting on any connection to the file; a null string when none.
    QString ReadLastEventDate(const QString &message);

    // Ends the process at once with the status: the rows waiting on every
    // connection to the file are written through this one first (waiting
    // for a busy file as the daemon's stop does) or told lost, and the file
    // is finished. The file's lock is never given back, so no other
    // thread's write follows.
    [[noreturn]] void WriteEveryWaitingRowAndExit(int iStatus);
    // All of it but the exit, for tests: expects the file's lock. The file
    // is finished as the connection's end finishes it.
    void WriteEveryWaitingRowAndFinish();
    // Its first half: expects the file's lock. Rows of threads that wait
    // for the lock meanwhile are told lost with the rest.
    void WriteEveryWaitingRow();

    // The moments of an opening at which another program may move the file:
    // once the opening looked at the path, before SQLite opens the file, and
    // once it looked again with the file open, before SQLite's first read
    // (which opens the -wal and -shm by the path's name).
    enum class OpeningMoment { BeforeOpen, BeforeFirstRead };
    // For tests: called at each of those moments.
    static void SetAtOpeningMoments(std::function<void(OpeningMoment)> hook);
    // The moments of a copy into the file at which another program may empty
    // the file: before the copy looks at the path, between that look and
    // the copy, and after the copy.
    enum class CopyMoment { BeforeLook, BeforeCopy, AfterCopy };
    // For tests: called at each of those moments.
    static void SetAtCopyMoments(std::function<void(CopyMoment)> hook);

    // For EventsFile, which holds its lock: the file open (invalid while
    // closed), whether it was let go of and is only read, the rows that
    // wait, and their end once another connection wrote them.
    const EventsFile::Identity &OpenFile() const { return openFile; }
    bool HasLetGo() const { return bLetGo; }
    // Another connection left the file this one has open, and let go of
    // its names: this one closes it at its next look, copying nothing into
    // it, and opens the path anew.
    void MarkLeftByOther() { bLeftByOther = true; }
    bool IsLeftByOther() const { return bLeftByOther; }
    const WaitingEvents &Waiting() const { return waiting; }
    void ForgetWaiting() { waiting.Clear(); }

private:
    using Loss = EventsFile::Loss;

    EventsConnection(const QString &connectionName, const QString &directory);

    // The rest expects the file's lock.
    // Copies the -wal into the file and empties it, waiting for readers as
    // the daemon's stop waits for a busy file. SQLite does so itself as the
    // last connection of the process closes, but not while another program
    // has the file open: a file moved while the daemon is down would lack
    // the rows left in the -wal.
    void Finish();
    // Writes what waits on every connection, following the path first;
    // what cannot be written waits, and a failure other than a busy file is
    // told. Why they could not be written, as StoreRecorded. Without bCopy
    // the copy into the file waits for the batch's end.
    QString WriteWaiting(bool *pBusy = nullptr, bool bCopy = true);
    // The writing itself, on the file open: the rows waiting on every
    // connection go into the -wal in one transaction, are forgotten once
    // committed, then go into the file (CopyIntoFile). SQLite's failure;
    // none when they were written. A hold of another program's that kept
    // them waiting long is told, once, and again as it ends.
    QSqlError WriteRows(bool bWait, bool bCopy = true);
    // The one way waiting rows are stored: follows the path, then WriteRows.
    // Why they could not be; empty when they were (or none waits).
    QString StoreWaiting(bool bWait);
    // Tells the rows waiting on every connection lost, with uiUnnamed more
    // whose texts it does not have (unnamedWhy says why), and forgets them.
    void GiveUpWaiting(
        const QString &problem, unsigned uiUnnamed = 0, const QString &unnamedWhy = QString());
    // Copies the rows committed into the file itself, without waiting for
    // readers, unless the file was lost since it was looked at, and tells
    // EventsFile once they are known to be there. A file emptied or moved as
    // it is copied into, or found to be no database after it, is switched.
    void CopyIntoFile();
    // Whether the connection is open on the file the path names, opening
    // it when it may; pProblem says why an opening failed.
    bool FollowPath(QString *pProblem);
    // Whether the connection is open on the file the path names, not lost
    // to the process (EventsFile::LossOf), with its -wal and -shm still under
    // the path's names. A lost file is let go of (LeaveFile), the other
    // connections on it marked to close it as it is (EventsFile::MarkLeft),
    // and closed, or only read until the path may be opened. bClosing: the connection
    // closes, so readers are waited for as the daemon's stop waits for a
    // busy file, and a -wal they still keep from being emptied is set aside.
    bool StaysOnFile(bool bClosing = false);
    // The rows not known to be copied into the file left: a file with no
    // name left (deleted, compressed) can take none back, so they wait
    // again, for the new one; otherwise the file, or the -wal set aside with
    // it, holds them.
    void SettleUncopiedRows();
    // Readies the file lost for its close: false while a reader keeps a
    // moved one from being finished and the connection does not close. The
    // rows that may not be in the file left wait again, for the new one.
    bool LeaveFile(Loss loss, bool bClosing);
    // Another connection that has not looked since has the file at the path
    // open, which was emptied: this one leaves it for them.
    void LeaveEmptiedFileOfOthers(const EventsFile::Identity &emptied);
    // What became of the file open: whether the path still names it, as it
    // was (EventsFile::LossOf), still beginning as a database does.
    Loss LossAtPath();
    // How the file begins (its first 16 bytes), read through *pDescriptor
    // or another descriptor of the process open on it, or through one of
    // its own where none is. Unread (a read error, or the file gone
    // meanwhile) tells nothing: the file is taken as it is until the next
    // look.
    enum class Header { Database, Other, Unread };
    Header HeaderOf(const EventsFile::Identity &file, int *pDescriptor) const;
    // The path SQLite opens the file by (WalFiles::FollowLinks).
    QString FollowedPath() const;
    // Closes the file open.
    void CloseFile();
    // Switches from a file SQLite found to be no database, or a damaged one
    // (why), unless it was emptied, which is switched from as such.
    void LeaveDamagedFile(const QString &why);
    // Tells the system event log of the loss, once for the switch.
    void BeginSwitch(const EventsFile::Identity &lost, Loss loss, const QString &why = QString());
    // The rows committed but not known to be in the file left wait again.
    void KeepUncopiedRows();
    // Whether the -wal or the -shm the connection opened no longer has the
    // path's name: another program that opened the file before the daemon
    // (an earlier run of it) held it deleted them as it closed. Other
    // programs opening the path would make a pair of their own.
    bool LostLogNames() const;
    // What an opening at the path came to: Refused where the path leads to
    // what is never taken for the file (one that is no database at a link's
    // end, never opened).
    enum class Opening { Opened, Waits, Failed, Refused };
    // Opens the file the path names, unless another connection of the
    // process is open on a file the path no longer names, or on the file
    // the switch under way left: this one then waits until that one has
    // let go of its file. The path is looked at once for both, so that a
    // move meanwhile is never taken for a -wal left without its file, and
    // again once SQLite has opened the file, so that a file moved in its
    // place never takes another's -wal and -shm. Where the path names no
    // file, an empty one, one that is no database or one left for good, a
    // new file is put there first (PutNewFile).
    // pProblem says why an opening failed.
    Opening OpenAtPath(QString *pProblem, QString *pJournalProblem = nullptr);
    // Whether a file that does not begin as a database is where a link at
    // the path leads, before the process ever opened the path: a file
    // elsewhere the administrator named, never moved nor written, and the
    // opening fails (pProblem says why).
    bool IsForeignAtLinkEnd(QString *pProblem) const;
    // Puts a new file at the path (NewEventsFile), in place of the file
    // there unless bNoFile; keeps what it replaced, or removes it when it
    // holds nothing. False when it could not be made or put.
    bool PutNewFile(bool bNoFile, QString *pProblem);
    // On the way out: writes the waiting rows, or hands them to another
    // connection of the file while it is being switched, or tells them lost.
    void SettleWaiting();
    // Before a read: a file another connection left is closed, and the path
    // followed.
    void FollowSwitchOfOther();
    void LimitLog();

    const QString strConnection;
    const QString strDirectory;
    const QString strPath;
    std::shared_ptr<EventsFile> pFile;
    DatabaseConnection pDatabase;
    EventsFile::Identity openFile;
    // The file open was finished and let go of: it is only read until the
    // connection may open the path anew.
    bool bLetGo = false;
    // Another connection left the file open (MarkLeftByOther).
    bool bLeftByOther = false;
    // A descriptor this process has open on the file, to read its header.
    int iFileDescriptor = -1;
    // The -wal and -shm SQLite opened with the file; invalid without them.
    EventsFile::Identity openLog;
    EventsFile::Identity openSharedMemory;
    WaitingEvents waiting;
    // Batches under way on the owner's thread, and how long the oldest row
    // they keep has waited.
    int iBatches = 0;
    QElapsedTimer batchAge;
};

#endif // EVENTSCONNECTION_H
