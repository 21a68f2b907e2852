#ifndef FILEIDENTITY_H
#define FILEIDENTITY_H

#include <QString>

#include <sys/types.h>

// The file a path names, as stat(2) tells it: its device and inode number,
// which stay with the file whatever it is renamed to.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool bValid = false;
    // Its size when it was looked at: no part of its identity.
    qint64 iBytes = -1;

    // Invalid when the path names no file, or stat(2) fails: then pError,
    // when given, gets its errno.
    static FileIdentity Of(const QString &path, int *pError = nullptr);

    // No database: one is never shorter than its first page, so an open one
    // of no bytes was emptied in place (a copytruncate).
    bool IsEmpty() const { return bValid && iBytes == 0; }
    bool operator==(const FileIdentity &other) const
    {
        return bValid == other.bValid && device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

#endif // FILEIDENTITY_H
