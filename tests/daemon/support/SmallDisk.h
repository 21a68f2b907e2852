#ifndef SMALLDISK_H
#define SMALLDISK_H

#include <QByteArray>
#include <QString>

namespace DaemonTest {

// A tmpfs of its own mounted on a folder while it lives, unless the system
// refuses the mount (no rights).
class SmallDisk
{
public:
    SmallDisk(const QString &folder, const char *pSize);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool IsMounted() const { return bMounted; }
    // Mounts it again read-only, or writable; false when that fails.
    bool SetReadOnly(bool bReadOnly) const;
    // Why the mount was refused.
    const char *Refusal() const;

private:
    QString strFolder;
    QByteArray options;
    bool bMounted = false;
    int iError = 0;
};

// Writes into the file until the disk has no room left; false when it
// could not be written at all.
bool FillUp(const QString &path);

} // namespace DaemonTest

#endif // SMALLDISK_H
