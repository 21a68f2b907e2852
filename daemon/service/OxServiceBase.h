#ifndef OXSERVICEBASE_H
#define OXSERVICEBASE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The service framework the daemon runs in: a systemd service of type
// "simple" (the process itself is the service), or a foreground process.
//
// exec() reads the first word of the command line:
//   (none)          run as the service; start parameters from the environment
//                   variable OXDAEMON_START_PARAMETERS (written by -i)
//   -e, -exec       run in the foreground; the words after it are the start
//                   parameters
//   -i, -install    write (and enable) the systemd unit; further words become
//                   the service's start parameters
//   -u, -uninstall  disable and remove the unit
//   -v, -version    name, description, installed, running
//   -t, -terminate  stop the running daemon
//   -p, -pause      pause it
//   -r, -resume     resume it
//   -c, -command N  send it user command N
// Any other word prints the usage text.
//
// A running daemon keeps a locked pid file in its working directory; the
// control words signal the process found there (or systemd's MainPID of the
// unit). Signals reach the daemon's main thread through a self-pipe read by
// a socket notifier, so the hooks run inside its event loop.
//
// OXDAEMON_UNIT_DIR replaces /etc/systemd/system as the unit folder and then
// systemctl is never run (tests and packaging).
class OxServiceBase
{
public:
    enum StartupType { AUTO_STARTUP = 0, MANUAL_STARTUP = 1 };
    enum MessageType {
        MESSAGE_SUCCESS = 0,
        MESSAGE_ERROR = 1,
        MESSAGE_WARNING = 2,
        MESSAGE_INFORMATION = 3
    };

    OxServiceBase(const QString &name, const QString &description, int startupType);
    virtual ~OxServiceBase();

    // The command-line entry; returns the process's exit status.
    int exec(int argc, char **argv);

    QString serviceName() const { return strName; }
    QString serviceDescription() const { return strDescription; }
    int startupType() const { return iStartupType; }
    // Runs in the foreground (-e): event reports are echoed on the error stream.
    bool isForeground() const { return bForeground; }

    // The pid file, the unit and its state folder are named after the unit:
    // whatever the service name, far below the file system's 255 bytes.
    static constexpr int MAX_UNIT_NAME_LENGTH = 128;

    // The systemd unit name (without ".service") for a service name: every
    // character outside [A-Za-z0-9_-] replaced, cut to MAX_UNIT_NAME_LENGTH.
    static QString UnitNameFor(const QString &serviceName);
    QString unitName() const { return UnitNameFor(strName); }
    QString unitFilePath() const;
    QString pidFilePath() const;

    // The event-reporting operation: the system event log (SystemEventLog:
    // syslog, and the error stream in the foreground).
    virtual void logMessage(const QString &text, int type = MESSAGE_SUCCESS, int id = 0,
        uint category = 0, const QByteArray &data = QByteArray());

    // The service object of this process, or null.
    static OxServiceBase *instance();

protected:
    // Called on the process's first thread; its result is the exit status.
    virtual int run(int argc, char **argv) = 0;
    virtual void pause();
    virtual void resume();
    // Quits the application's event loop.
    virtual void stop();
    virtual void processCommand(int code);
    // Writes the pid file where it could not be made or written before (a
    // full disk): -t and -v find the daemon by it. Cheap when it is.
    void WritePidFile();

private:
    enum Control { CONTROL_STOP, CONTROL_PAUSE, CONTROL_RESUME, CONTROL_COMMAND };

    int RunService(const QString &program, const QStringList &parameters);
    int Install(const QString &program, const QStringList &parameters);
    int Uninstall();
    int PrintVersion();
    int SendControl(Control control, int code);
    int PrintUsage(const QString &program) const;

    QString UnitText(const QString &program, const QStringList &parameters) const;
    bool IsInstalled() const;
    // The pid of the running daemon, or 0.
    qint64 FindRunningPid() const;
    static bool UseSystemctl();
    static bool RunSystemctl(const QStringList &arguments, QString *pOutput = nullptr);

    bool AcquirePidFile();
    void ReleasePidFile();

    static void InstallSignalHandlers();
    static void RestoreSignalHandlers();
    static void AttachSignalNotifier();
    void DispatchSignal(int signalNumber, int value);

    QString strName;
    QString strDescription;
    int iStartupType;
    bool bForeground = false;
    int iPidFileFd = -1;
    bool bPidWritten = false;
    // The working directory, locked while the daemon runs: a second one is
    // refused even where the pid file could not be made.
    int iFolderFd = -1;
};

#endif // OXSERVICEBASE_H
