#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The real OxDaemon as a child process on emulated boxes made with oxboxsim,
// in a temporary working directory, on a free port with short polling.
class DaemonFixture
{
public:
    DaemonFixture();
    ~DaemonFixture(); // stops the daemon

    bool IsValid() const { return dir.isValid(); }
    QString WorkDir() const { return dir.path(); }
    QString BoxDir() const;
    QString BoxPath(int iIndex) const;

    // oxboxsim create BoxPath(iIndex) ARGUMENTS.
    bool CreateBox(int iIndex, const QStringList &arguments);
    // oxboxsim COMMAND BoxPath(iIndex) ARGUMENTS; false unless it exits 0.
    bool Sim(const QString &command, int iIndex, const QStringList &arguments = {},
        QString *pOutput = nullptr);

    // The port the next Start asks for; 0 (the default): any free one.
    void SetPort(quint16 port) { usWantedPort = port; }
    // A port nothing listens on now.
    static quint16 FreePort();
    // Starts the daemon and waits for its "listening on port" line.
    bool Start(const QStringList &extraOptions = {});
    // SIGTERM, then waits for it to end; true when it ended with status 0.
    // A daemon that had ended on its own, or that ignores the signal, is told
    // of in a warning with its status and the end of its output.
    bool Stop();
    // SIGKILL: the daemon ends wherever it is, as on a crash; false (and a
    // warning) when it had ended on its own before.
    bool Kill();
    // SIGSTOP: the daemon reads and does nothing more until it is killed.
    bool Freeze();
    bool IsRunning() const;
    quint16 Port() const { return usPort; }
    // What the daemon wrote so far.
    QString Output();

    // Sets the daemon's rebuild policy through a connection of its own,
    // after the password; true when the daemon accepted it.
    bool SetRebuildPolicy(unsigned uiPolicy, const QString &password = QStringLiteral("ketch"));

    static QString DaemonProgram();
    static QString SimProgram();

private:
    QTemporaryDir dir;
    QProcess daemon;
    QString strOutput;
    quint16 usPort = 0;
    quint16 usWantedPort = 0;
    bool bStarted = false; // and not stopped or killed since
};
