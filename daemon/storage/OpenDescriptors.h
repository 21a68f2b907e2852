#ifndef OPENDESCRIPTORS_H
#define OPENDESCRIPTORS_H

#include "FileIdentity.h"

#include <QByteArray>
#include <QString>

// The descriptors a process has open (this one, unless another is named),
// looked at through /proc without opening anything: closing any descriptor
// of a database file drops every lock this process holds on that file,
// SQLite's included.
class OpenDescriptors
{
public:
    // Whether the name leads to a file a descriptor of the process (iPid, or
    // this one with 0) has open.
    static bool IsOpen(const QString &path, qint64 iPid = 0);
    // The number of names the file a descriptor of this process has open
    // has (0 once it was deleted); -1 when no descriptor is open on it.
    static int LinkCount(const FileIdentity &file);
    // The first iBytes of the file, read through a descriptor of this
    // process open on it: *pDescriptor when it still is one, otherwise one
    // found anew and kept there. Fewer bytes where the file is shorter;
    // null when no descriptor is open on it, or when the read failed: a
    // read error says nothing of what the file holds. *pError, when given,
    // gets the read's errno, or 0.
    static QByteArray ReadStart(
        const FileIdentity &file, int iBytes, int *pDescriptor, int *pError = nullptr);
};

#endif // OPENDESCRIPTORS_H
