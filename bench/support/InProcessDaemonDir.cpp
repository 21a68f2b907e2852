/*
 * Sets up a temporary daemon folder, its working folder and its environment; IsReady stays false
 * if any step fails.
 */
#include "InProcessDaemonDir.h"

#include <QDir>

// dir is declared before strWorkDir, so it already exists when the work path is taken from it.
InProcessDaemonDir::InProcessDaemonDir(const QString &workSubdir)
    : strWorkDir(workSubdir.isEmpty() ? dir.path() : dir.filePath(workSubdir))
    , strOldCurrent(QDir::currentPath())
{
    if (!dir.isValid() || !QDir().mkpath(BoxDir()) || !QDir().mkpath(strWorkDir)
        || !QDir::setCurrent(strWorkDir))
        return;
    qputenv("OXDAEMON_DEVICES", (QStringLiteral("emu:") + BoxDir()).toLocal8Bit());
    qputenv("OXDAEMON_PORT", "0");
    bReady = true;
}

InProcessDaemonDir::~InProcessDaemonDir()
{
    QDir::setCurrent(strOldCurrent);
    qunsetenv("OXDAEMON_DEVICES");
    qunsetenv("OXDAEMON_PORT");
}
