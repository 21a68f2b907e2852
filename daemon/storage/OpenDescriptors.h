#ifndef OPENDESCRIPTORS_H
#define OPENDESCRIPTORS_H

#include "FileIdentity.h"

#include <QString>

// The descriptors this process has open, looked at through /proc/self/fd
// without opening anything: closing any descriptor of a database file drops
// every lock this process holds on that file, SQLite's included.
class OpenDescriptors
{
public:
    // A descriptor of this process open on the file; -1 when there is none.
    // One that SQLite opened stays open while its connection does, so a
    // caller that holds what keeps the connection open may read through it
    // or test locks with it, but never closes it.
    static int Find(const FileIdentity &file);
    // Whether the name leads to a file a descriptor of this process has open.
    static bool IsOpen(const QString &path);
    // The number of names the open file has (0 once it was deleted); -1 when
    // no descriptor of this process is open on it.
    static int LinkCount(const FileIdentity &file);
};

#endif // OPENDESCRIPTORS_H
