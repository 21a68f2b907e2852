#ifndef EVENTSFILE_H
#define EVENTSFILE_H

#include "EventRow.h"

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

#include <sys/types.h>

class EventsConnection;

// What this process knows of one events file path, whichever thread's
// connection asks: the lock under which its connections write, switch files
// and hand out their waiting rows, which file each connection has open, and
// which file the switch under way left.
//
// SQLite finds a database's -wal and -shm by the database's path, and in one
// process shares them between the connections to one file. A connection
// opens no new file at the path while another of the process is still open
// on an older one.
class EventsFile
{
public:
    // The file a path names, as stat(2) tells it.
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool bValid = false;

        // Invalid when the path names no file, or stat(2) fails: then
        // pError, when given, gets its errno.
        static Identity Of(const QString &path, int *pError = nullptr);
        bool operator==(const Identity &other) const
        {
            return bValid == other.bValid && device == other.device && inode == other.inode;
        }
        bool operator!=(const Identity &other) const { return !(*this == other); }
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
    // Whether a connection other than pAsking is open on another file than
    // the one the path names now (current).
    bool IsOtherFileOpen(const EventsConnection *pAsking, const Identity &current) const;
    // A connection of the file other than pAsking; null when none.
    EventsConnection *Other(const EventsConnection *pAsking) const;
    // The rows waiting on every connection, as copies of their own, oldest
    // first (by date, then in the order they were recorded).
    QList<EventRow> WaitingRows() const;
    // The newest Date of a waiting row with exactly this message; a null
    // string when none waits.
    QString LastWaitingDate(const QString &message) const;
    // A connection found that the path no longer names its file. True once
    // for each switch: the first connection to find it tells, for the whole
    // process.
    bool BeginSwitch(const Identity &lost);
    // A connection opened the file at the path: no other is open on an older
    // one, and the next loss is a switch of its own (its file may even have
    // the number of a file lost before).
    void Opened();

private:
    QMutex mtxFile;
    QAtomicInt iArriving;
    std::vector<EventsConnection *> apConnections; // not owned
    // The file the switch under way left, if any.
    Identity left;
};

#endif // EVENTSFILE_H
