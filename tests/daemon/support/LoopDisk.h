#ifndef LOOPDISK_H
#define LOOPDISK_H

#include <QString>
#include <QTemporaryDir>

namespace DaemonTest {

// A file system of its own, made in an image file and mounted on a folder
// while it lives, unless this machine cannot (not root, no mkfs for the
// type, no loop device): then the refusal says why.
class LoopDisk
{
public:
    LoopDisk(const QString &folder, const QString &type, int iMegabytes);
    ~LoopDisk();
    LoopDisk(const LoopDisk &) = delete;
    LoopDisk &operator=(const LoopDisk &) = delete;

    bool IsMounted() const { return bMounted; }
    const QString &Refusal() const { return strRefusal; }

    // Writes files into the folder until the file system takes no more,
    // its reserves included; false when nothing could be written.
    bool Fill() const;
    // Gives the room back.
    void Empty() const;

private:
    QTemporaryDir imageFolder;
    QString strFolder;
    bool bMounted = false;
    QString strRefusal;
};

} // namespace DaemonTest

#endif // LOOPDISK_H
