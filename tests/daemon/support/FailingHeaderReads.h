#ifndef FAILINGHEADERREADS_H
#define FAILINGHEADERREADS_H

#include "FileIdentity.h"

// While one lives, a short read of the start of one file through any
// descriptor of this process (pread(2) of fewer than 100 bytes at offset 0,
// which is how the daemon looks at a file's header; SQLite reads more)
// fails with the error, as a disk's read error fails it. One at a time.
class FailingHeaderReads
{
public:
    explicit FailingHeaderReads(const FileIdentity &file, int iError);
    ~FailingHeaderReads();
    FailingHeaderReads(const FailingHeaderReads &) = delete;
    FailingHeaderReads &operator=(const FailingHeaderReads &) = delete;

    // How many reads failed so far.
    int Count() const;
};

#endif // FAILINGHEADERREADS_H
