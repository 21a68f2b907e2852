#ifndef DAEMONPROCESS_H
#define DAEMONPROCESS_H

// The real OxDaemon program, run in the foreground in a temporary working
// directory on one emulated mirror box ("BOX00001"), on a free loopback port.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace DaemonTest {

class DaemonProcess
{
public:
    DaemonProcess();
    ~DaemonProcess(); // kills the daemon if it still runs

    // The daemon's working directory: its databases go there.
    QString WorkDir() const { return dir.path(); }
    // Starts the daemon and waits for its "listening on port" line; the port,
    // or 0 when it did not come.
    quint16 Start();
    // What the daemon wrote so far.
    QString Output();

private:
    QTemporaryDir dir;
    QProcess daemon;
    QString strOutput;
};

} // namespace DaemonTest

#endif // DAEMONPROCESS_H
