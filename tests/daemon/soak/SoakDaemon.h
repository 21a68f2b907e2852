#ifndef SOAKDAEMON_H
#define SOAKDAEMON_H

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

class EmulatedBoxState;

namespace SoakTest {

// Runs the event loop until done() or the time is up; done() at the end.
bool SpinUntil(const std::function<bool()> &done, int iTimeoutMs);

// The real OxDaemon program of this build (sanitised as the build is) on
// emulated boxes in a temporary working directory, on a free loopback port,
// refreshing every half second. Its output goes to files: nothing has to
// drain them while the test spins.
class SoakDaemon
{
public:
    SoakDaemon();
    // Kills the daemon if it still runs; one that ended on its own before
    // Stop fails the test with its status and the end of its standard error.
    ~SoakDaemon();

    QString BoxDir() const { return strBoxDir; }
    QString BoxFile(int iBox) const;
    // A file of its working directory: its databases, stdout.txt, stderr.txt.
    QString FilePath(const QString &name) const { return dir.filePath(name); }
    QString ReadFile(const QString &name) const;
    ::testing::AssertionResult CreateBox(int iBox, const EmulatedBoxState &state);

    // Starts it on the boxes 0 to iBoxes - 1; the port of its "listening on
    // port" line, or 0 when it did not start.
    quint16 Start(int iBoxes);
    qint64 ProcessId() const { return daemon.processId(); }
    // Whether it has ended, though not stopped yet.
    bool HasEnded();
    // Ends it with SIGTERM: it must end at once with status 0, and nothing
    // from the sanitizers on its standard error. A daemon that had ended
    // already is told apart from one that ignores the signal.
    ::testing::AssertionResult Stop();

private:
    QTemporaryDir dir;
    QString strBoxDir;
    QProcess daemon;
    bool bStarted = false;
    bool bStopped = false;
};

} // namespace SoakTest

#endif // SOAKDAEMON_H
