#ifndef DAEMONPROCESS_H
#define DAEMONPROCESS_H

// The real OxDaemon program, run in the foreground in a temporary working
// directory on one emulated mirror box ("BOX00001"), on a free loopback port.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace DaemonTest {

class DaemonProcess
{
public:
    DaemonProcess();
    // Kills the daemon if it still runs; one that ended on its own fails the
    // test with its status and the end of its output.
    ~DaemonProcess();

    // The daemon's working directory: its databases go there.
    QString WorkDir() const { return dir.path(); }
    // Sets a variable of the daemon's environment; before Start.
    void SetEnvironmentValue(const QString &name, const QString &value);
    // Starts the daemon (this build's, or the program OX_TEST_DAEMON names;
    // probing iDevices device indexes, with the options after those) and
    // waits for its "listening on port" line; the port, or 0 when it did not
    // come.
    quint16 Start(int iDevices = 1, const QStringList &options = QStringList());
    // What the daemon wrote so far.
    const QString &Output();
    // Waits (bounded) for the text in the daemon's output.
    bool WaitForOutput(const QString &text, int iTimeoutMs);
    // Changes box0 with the oxboxsim tool (its command and the words after
    // the file), as an administrator would; false when the tool failed.
    bool Sim(const QStringList &words);
    // Waits (bounded) for a daemon that was told to end, which is then not
    // one that ended on its own; true when it ended with status 0.
    bool WaitForExit(int iTimeoutMs);
    // Waits (bounded) for a daemon that is to refuse its start; success when
    // it exited with that status, a crash told apart (DaemonTest::RefusedStart).
    ::testing::AssertionResult WaitForRefusal(int iStatus);
    // SIGTERM; true when the daemon ended with status 0.
    bool Stop(int iTimeoutMs);
    // SIGTERM without waiting, for a test that serves the daemon from its
    // own event loop (a mail server) as it stops.
    void Terminate();
    // Whether the daemon has ended, without waiting.
    bool HasEnded();
    // SIGKILL: the daemon ends wherever it is, as on a crash or a power
    // cut; true when it was running until then. Start runs it again in the
    // same working directory.
    bool Kill();
    // Waits (bounded) until no process holds the daemon's locks on its
    // folder and pid file: a killed daemon's child that was forked to start
    // the notification program holds them until it execs or exits, and a
    // start meanwhile is refused as a second daemon.
    bool WaitForLocksFreed(int iTimeoutMs);
    // SIGSTOP: the daemon does nothing more until it is killed, so that a
    // change made meanwhile is one it never saw.
    bool Freeze();
    qint64 ProcessId() const { return daemon.processId(); }

private:
    QTemporaryDir dir;
    QProcess daemon;
    QString strOutput;
    bool bStarted = false;
};

} // namespace DaemonTest

#endif // DAEMONPROCESS_H
