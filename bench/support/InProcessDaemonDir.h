#ifndef INPROCESSDAEMONDIR_H
#define INPROCESSDAEMONDIR_H

#include <QString>
#include <QTemporaryDir>

// A temporary folder for a daemon started in this process: boxes/ for its
// emulated boxes, its working folder made current (the folder itself or a
// sub-folder), and the environment that points it at them with any free
// port. The working folder and the environment are put back when it goes.
class InProcessDaemonDir
{
public:
    explicit InProcessDaemonDir(const QString &workSubdir = QString());
    ~InProcessDaemonDir();

    bool IsReady() const { return bReady; }
    QString FilePath(const QString &name) const { return dir.filePath(name); }
    QString BoxDir() const { return FilePath(QStringLiteral("boxes")); }
    QString WorkDir() const { return strWorkDir; }

private:
    QTemporaryDir dir;
    QString strWorkDir;
    QString strOldCurrent;
    bool bReady = false;
};

#endif // INPROCESSDAEMONDIR_H
