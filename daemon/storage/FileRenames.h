#ifndef FILERENAMES_H
#define FILERENAMES_H

#include <QString>

// Renames that never replace a file someone else put at the new name.

// The text of an errno these give.
QString ErrnoText(int iError);

// Renames without replacing a file that has the new name; 0, or errno
// (EEXIST when the name is taken). A file system without renameat2's flags
// gets a second link and the old name's removal instead; one without hard
// links either (some FUSE mounts, VirtualBox shared folders) a rename to a
// name found free just before: a file another program puts there at that
// very moment is replaced. The system event log is told so once.
int RenameNoReplace(const QString &from, const QString &to);
// For tests: the next rename to a name found free is told again.
void ForgetToldRenameWithoutLinks();

// Swaps the two names in one step; 0, or errno (EINVAL where the file
// system cannot, ENOENT where either name leads to nothing).
int ExchangeNames(const QString &first, const QString &second);

// Renames the file to a free name: the prefix, the date and time (of the
// daemon's clock) and, when that is taken, a number. The name it got; empty
// when that failed, pError then holding errno.
QString RenameToStampedName(const QString &from, const QString &prefix, int *pError = nullptr);

#endif // FILERENAMES_H
