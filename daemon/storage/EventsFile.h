#ifndef EVENTSFILE_H
#define EVENTSFILE_H

#include "EventRow.h"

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
// which file's loss was told.
//
// SQLite finds a database's -wal and -shm by the database's path. While one
// connection is still open on a file that was moved or deleted, a connection
// opened on a new file at the path would share the old file's write-ahead
// log; so none opens there while another is open on an older file.
class EventsFile
{
public:
    // The file a path names, as stat(2) tells it.
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool bValid = false;

        // Invalid when the path names no file.
        static Identity Of(const QString &path);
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

    // Held for every write through a connection of the file and for every
    // look at a connection's waiting rows or open file. A leaf lock: nothing
    // else is taken under it but the lost-row report's.
    QMutex *Lock() { return &mtxFile; }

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
    int CountWaiting() const;
    // The newest Date of a waiting row with exactly this message; a null
    // string when none waits.
    QString LastWaitingDate(const QString &message) const;
    // True once for each switch: the first connection to find that the path
    // no longer names its file tells, for the whole process.
    bool TakeLossReport(const Identity &lost);
    // A connection opened the file at the path: no other is open on an older
    // one, and the next loss is a switch of its own (its file may even have
    // the number of a file lost before).
    void Opened();

private:
    QMutex mtxFile;
    std::vector<EventsConnection *> apConnections; // not owned
    Identity lastLost;
};

#endif // EVENTSFILE_H
