#pragma once

#include "EmulatedBoxSpec.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// The real OxDaemon in the foreground on emulated boxes, in a working
// directory of its own; its output goes to files there, so that nothing
// waits on a pipe. Stopped with SIGTERM when the object goes, with a warning
// when it did not end cleanly (its status and standard error). The
// environment variable OX_BENCH_DAEMON names another build of the program
// to measure in its place (an older one, say).
class BenchDaemon
{
public:
    BenchDaemon(const QString &program, const QString &workDir);
    ~BenchDaemon();

    // Runs this program, whatever OX_BENCH_DAEMON names (a baseline beside
    // the build measured).
    void SetProgram(const QString &program) { strProgram = program; }
    // What it starts with; Start adds the boxes and the port.
    QProcessEnvironment &Environment() { return environment; }

    // Starts it on the boxes of boxDir with the daemon options given (after
    // "-e") and waits for it to listen; the port, 0 when it did not start.
    quint16 Start(const QString &boxDir, const QStringList &options, int iWaitMs);
    qint64 Pid() const { return process.processId(); }

private:
    QString OutputPath() const;

    QString strProgram;
    QString strWorkDir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess process;
    bool bStarted = false;
};

// Makes boxDir/box0.img ... box<count-1>.img, box n from spec(n).
bool CreateEmulatedBoxes(const QString &boxDir, int count,
    const std::function<EmulatedBoxSpec(int)> &spec, QString &error);

// Box n of five drives, serial prefix + n in five digits: mirrored volumes
// with a hot spare and plain JBOD boxes in turn.
std::function<EmulatedBoxSpec(int)> FiveDriveBoxes(const QString &prefix);
