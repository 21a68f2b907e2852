#ifndef EVENTSFILE_H
#define EVENTSFILE_H

#include "EventRow.h"
#include "FileIdentity.h"
#include "WaitingEvents.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class EventsConnection;

// What this process knows of one events file path, whichever thread's
// connection asks: the lock under which its connections write, switch files
// and hand out their waiting rows, which file each connection has open,
// which file the switch under way left, and the rows written but not yet
// known to be in the file itself.
//
// SQLite finds a database's -wal and -shm by the database's path, and in one
// process shares them between the connections to one file. A connection
// opens no new file at the path while another of the process is still open
// on an older one.
class EventsFile
{
public:
    using Identity = FileIdentity;

    // What became of the file a connection has open.
    enum class Loss {
        None, // the path names it still
        Moved, // moved or deleted: finished, then let go of
        Emptied, // emptied in place: let go of, nothing written back
        NoDatabase, // no database any more: let go of, set aside, made anew
        // its -wal or -shm lost the path's name (another program deleted
        // it): finished, then let go of and opened again
        LogUnnamed,
    };

    // The one of the path (made absolute), shared by its connections.
    static std::shared_ptr<EventsFile> For(const QString &path);

    EventsFile() = default;
    EventsFile(const EventsFile &) = delete;
    EventsFile &operator=(const EventsFile &) = delete;

    // Held for every write through a connection of the file, every switch
    // to a new file, and every look at a connection's waiting rows or open
    // file. Under it are taken only locks that never wait for it: the
    // lost-row report's, the system event log's, and Qt's registry of
    // database connections (opening and closing one).
    QMutex *Lock() { return &mtxFile; }

    // A thread that records a row counts itself in before it waits for the
    // lock, and out once it holds it: the exit command, which keeps the
    // lock for good, tells the rows of the threads still counted in lost.
    void BeginArrival() { iArriving.fetchAndAddOrdered(1); }
    void EndArrival() { iArriving.fetchAndAddOrdered(-1); }
    int CountArriving() const { return iArriving.loadAcquire(); }

    // The rest expects the lock.
    void Add(EventsConnection *pConnection);
    void Remove(EventsConnection *pConnection);
    // What became of a connection's open file, from a look at the path
    // (current, and the errno of a look that failed): a file the switch
    // under way left is lost to every connection, even once the path names
    // it again (moved straight back), since the names of its -wal and -shm
    // went with the switch. A path that cannot be looked at tells nothing.
    Loss LossOf(const Identity &open, const Identity &current, int iError) const;
    // Whether a connection other than pAsking is open on a file no
    // connection may open at the path yet: another file than the one the
    // path names now (current), or the file the switch under way left,
    // unless it let go of that file (its -wal and -shm no longer have the
    // path's names) and the path names another. SQLite shares one -wal and
    // -shm between the connections of a process to one file, so a file is
    // opened again only once none has it open.
    bool IsOtherFileOpen(const EventsConnection *pAsking, const Identity &current) const;
    // Whether a connection other than pAsking has the file open and was not
    // marked to close it (MarkLeft). One that let go of it has finished it
    // and told its switch already: leaving it again finds nothing to do.
    bool IsOpenByOther(const EventsConnection *pAsking, const Identity &file) const;
    // pLeaving left the file and let go of its names: the other connections
    // open on it close it as it is at their next look, so that the new file
    // is made and written to at once, whichever connection found the loss.
    void MarkLeft(const Identity &file, const EventsConnection *pLeaving);
    // True for the first connection that opens the path in this process.
    bool IsFirstOpening() { return !std::exchange(bOpenedBefore, true); }
    // A connection of the file other than pAsking; null when none.
    EventsConnection *Other(const EventsConnection *pAsking) const;
    // The rows waiting on every connection, as copies of their own, oldest
    // first (by date, then in the order they were recorded).
    QList<EventRow> WaitingRows() const;
    bool HasWaitingRows() const;
    // Forgets the rows waiting on every connection: one wrote them all.
    void ClearWaitingRows();
    // The newest Date of a waiting row with exactly this message; a null
    // string when none waits.
    QString LastWaitingDate(const QString &message) const;
    // A connection found its file lost, or an opening found the file at
    // the path emptied under another connection. True once for each
    // switch: the first connection to find it tells, for the whole process.
    bool BeginSwitch(const Identity &lost, Loss loss);
    // A connection opened the file at the path: no other is open on an older
    // one, and the next loss is a switch of its own (its file may even have
    // the number of a file lost before).
    void Opened();
    // Whether a connection of the process ever opened a file at the path:
    // until then what is there was put by someone else.
    bool WasEverOpened() const { return bEverOpened; }
    // Whether the file was left emptied or as no database: never opened
    // again, whatever it holds by then, but replaced by a new file.
    bool IsLeftForGood(const Identity &file) const;

    // Rows committed into the -wal whose copy into the file itself is not
    // yet known to have reached it: a reader held the copy back, or the
    // file changed as it was copied into. Bounded as waiting rows are; the
    // oldest past the bound are forgotten, and counted.
    void Committed(const QList<EventRow> &rows);
    // How many writes committed rows so far.
    quint64 CountCommits() const { return uiCommits; }
    // The file itself holds every row committed so far.
    void CopiedIntoFile();
    bool HasUncopiedRows() const { return !uncopied.IsEmpty() || uiUncopiedForgotten > 0; }
    // The rows that may be in no file but the -wal of the one left, to be
    // written again to the new one, and how many were forgotten.
    QList<EventRow> TakeUncopiedRows(unsigned &uiForgotten);

    // Another program's write lock kept the waiting rows out: true once for
    // each hold, the first time it has lasted iTellAfterMs.
    bool TellHold(qint64 iTellAfterMs);
    // The waiting rows went in: true when the hold that kept them was told.
    bool EndHold();

private:
    QMutex mtxFile;
    QAtomicInt iArriving;
    std::vector<EventsConnection *> apConnections; // not owned
    // The file the switch under way left, if any, and how it was lost.
    Identity left;
    Loss leftLoss = Loss::None;
    bool bOpenedBefore = false;
    bool bEverOpened = false;
    WaitingEvents uncopied;
    unsigned uiUncopiedForgotten = 0;
    quint64 uiCommits = 0;
    // When the hold under way first kept rows out (by OxClock, which tests
    // set); null while none does.
    QDateTime heldSince;
    bool bHoldTold = false;
};

#endif // EVENTSFILE_H
