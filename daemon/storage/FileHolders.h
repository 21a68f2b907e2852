#ifndef FILEHOLDERS_H
#define FILEHOLDERS_H

#include "EventsFile.h"

#include <QByteArray>

#include <set>

// Who else has a file open, as far as the kernel's table of file locks
// (/proc/locks) tells, read once.
//
// An SQLite connection in write-ahead-log mode that has read once keeps
// POSIX read locks for as long as it is open: on the database file and on
// its -shm. Nothing here opens those files: closing any descriptor of a file
// drops every POSIX lock this process holds on it, SQLite's included.
class FileHolders
{
public:
    // Reads /proc/locks; none are known when it cannot be read.
    FileHolders();
    // Over a text in the form of /proc/locks, seen from the process ownPid.
    FileHolders(const QByteArray &locks, qint64 ownPid);

    // The processes other than this one that hold a lock on the file, by
    // pid; -1 stands for the locks of open file descriptions, which belong
    // to no process.
    std::set<qint64> Of(const EventsFile::Identity &file) const;

    // Whether the file that a descriptor of this process has open still has
    // a name: false once it was deleted, and when no descriptor of this
    // process is open on it.
    static bool IsNamed(const EventsFile::Identity &file);

private:
    QByteArray locks;
    qint64 ownPid = 0;
};

#endif // FILEHOLDERS_H
