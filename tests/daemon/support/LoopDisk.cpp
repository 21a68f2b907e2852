#include "LoopDisk.h"

#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace DaemonTest {

namespace {

const QString FILLER = QStringLiteral("filler-");

// Runs the program; empty when it ended with status 0, otherwise what it said.
QString Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return program + QStringLiteral(" did not end");
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString();
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return program + QStringLiteral(": ") + (output.isEmpty() ? process.errorString() : output);
}

// Ends the file system's transaction: what it freed is free after it.
void SyncFileSystem(const QString &folder)
{
    const int iFolder = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (iFolder >= 0) {
        ::syncfs(iFolder);
        ::close(iFolder);
    }
}

} // namespace

LoopDisk::LoopDisk(const QString &folder, const QString &type, int iMegabytes)
    : strFolder(folder)
{
    const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.") + type,
        { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin") });
    if (::geteuid() != 0) {
        strRefusal = QStringLiteral("mounting a file system needs root");
        return;
    }
    if (mkfs.isEmpty()) {
        strRefusal = QStringLiteral("mkfs.") + type + QStringLiteral(" is not installed");
        return;
    }
    const QString image = imageFolder.filePath(QStringLiteral("disk.img"));
    if (!imageFolder.isValid() || !QFile(image).open(QIODevice::WriteOnly)
        || !QFile::resize(image, qint64(iMegabytes) * 1024 * 1024)) {
        strRefusal = QStringLiteral("cannot make the image file");
        return;
    }
    strRefusal = Run(mkfs, { QStringLiteral("-q"), image });
    if (strRefusal.isEmpty())
        strRefusal = Run(QStringLiteral("mount"),
            { QStringLiteral("-o"), QStringLiteral("loop"), image, folder });
    bMounted = strRefusal.isEmpty();
}

LoopDisk::~LoopDisk()
{
    // The loop device goes with the mount (util-linux sets it to clear).
    if (bMounted)
        Run(QStringLiteral("umount"), { QStringLiteral("--lazy"), strFolder });
}

bool LoopDisk::Fill() const
{
    // A copy-on-write file system frees blocks and gives back reserves only
    // as its transaction ends: filled again after each sync until a file
    // takes nothing.
    bool bWritten = false;
    for (int i = 0; i < 8; ++i) {
        const bool bFilled = FillUp(QDir(strFolder).filePath(FILLER + QString::number(i)));
        SyncFileSystem(strFolder);
        if (!bFilled)
            break;
        bWritten = true;
    }
    return bWritten;
}

void LoopDisk::Empty() const
{
    const QDir folder(strFolder);
    for (const QString &name : folder.entryList({ FILLER + QStringLiteral("*") }, QDir::Files))
        QFile::remove(folder.filePath(name));
    SyncFileSystem(strFolder);
}

} // namespace DaemonTest
