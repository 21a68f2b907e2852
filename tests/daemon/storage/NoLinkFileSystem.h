#ifndef NOLINKFILESYSTEM_H
#define NOLINKFILESYSTEM_H

#include <QString>

// For as long as one lives, the folder behaves as a file system without
// renameat2's flags or hard links (some FUSE mounts, VirtualBox shared
// folders) for every caller in this process: renameat2 with a flag answers
// EINVAL and link or linkat EPERM where either name lies in the folder.
// This test program defines those functions, which take the place of the C
// library's for the program and the libraries it loads, as a preloaded
// library's would; they pass every other call on to the kernel.
class NoLinkFileSystem
{
public:
    explicit NoLinkFileSystem(const QString &folder);
    ~NoLinkFileSystem();
    NoLinkFileSystem(const NoLinkFileSystem &) = delete;
    NoLinkFileSystem &operator=(const NoLinkFileSystem &) = delete;

    // The calls refused so far.
    static int CountRefused();
};

#endif // NOLINKFILESYSTEM_H
