/* Preloaded into a program (LD_PRELOAD), makes the folder named by
 * OX_NO_LINK_FOLDER behave as a file system without renameat2's flags or
 * hard links (some FUSE mounts, VirtualBox shared folders): renameat2 with a
 * flag answers EINVAL, and link or linkat EPERM, where either name lies in
 * the folder. Every other call goes on to the kernel. Built without the
 * sanitizers, so that it preloads into any build of the program (after the
 * sanitizer's runtime, which must come first). */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Whether a name given relative to the working directory or absolute lies
 * in the folder. */
static int InFolder(int iDirectory, const char *pName)
{
    const char *pFolder = getenv("OX_NO_LINK_FOLDER");
    char name[PATH_MAX * 2];
    size_t uiLength;
    if (!pFolder || !*pFolder || !pName || iDirectory != AT_FDCWD)
        return 0;
    if (pName[0] == '/') {
        snprintf(name, sizeof(name), "%s", pName);
    } else {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd)))
            return 0;
        snprintf(name, sizeof(name), "%s/%s", cwd, pName);
    }
    uiLength = strlen(pFolder);
    return strncmp(name, pFolder, uiLength) == 0 && name[uiLength] == '/';
}

int renameat2(int iOldDirectory, const char *pOld, int iNewDirectory, const char *pNew,
    unsigned int uiFlags)
{
    if (uiFlags != 0 && (InFolder(iOldDirectory, pOld) || InFolder(iNewDirectory, pNew))) {
        errno = EINVAL;
        return -1;
    }
    return (int)syscall(SYS_renameat2, iOldDirectory, pOld, iNewDirectory, pNew, uiFlags);
}

int linkat(int iOldDirectory, const char *pOld, int iNewDirectory, const char *pNew, int iFlags)
{
    if (InFolder(iOldDirectory, pOld) || InFolder(iNewDirectory, pNew)) {
        errno = EPERM;
        return -1;
    }
    return (int)syscall(SYS_linkat, iOldDirectory, pOld, iNewDirectory, pNew, iFlags);
}

int link(const char *pOld, const char *pNew)
{
    return linkat(AT_FDCWD, pOld, AT_FDCWD, pNew, 0);
}
