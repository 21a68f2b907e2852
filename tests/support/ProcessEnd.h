#ifndef PROCESSEND_H
#define PROCESSEND_H

#include <QProcess>
#include <QString>

// How a child process (the daemon a test or a benchmark runs) ended. Qt's
// waitForFinished() is false at once for a process that has ended already,
// as for one still running when the time is up: a stop that only asks it
// would call a daemon that died on its own one that ignores SIGTERM, and its
// last words would go with its temporary folder.
class ProcessEnd
{
public:
    enum class Kind {
        Running, // not asked to end, and still running
        EndedBefore, // ended on its own before it was asked to
        Stopped, // ended after SIGTERM
        IgnoredSigterm, // still running when the time was up; killed since
        Killed // killed while it ran, as its owner went
    };

    // Whether the process has ended on its own, a death Qt has not taken up
    // yet included.
    static ProcessEnd Check(QProcess &process);
    // SIGTERM, unless it has ended already, and a wait of up to iTimeoutMs;
    // a process that outlasts it is killed.
    static ProcessEnd Terminate(QProcess &process, int iTimeoutMs);
    // SIGKILL, unless it has ended already.
    static ProcessEnd Kill(QProcess &process, int iTimeoutMs);

    Kind GetKind() const { return eKind; }
    bool HasEnded() const { return eKind != Kind::Running; }
    // Ended with status 0 after SIGTERM.
    bool IsClean() const;
    // "exit code 3" or "killed by signal 6 (Aborted)".
    QString Status() const;
    // What became of it, for a failure message, with the end of what it
    // wrote (its standard error, or its merged output).
    QString Report(const QString &who, const QString &output) const;

    // The last iMaxChars characters of a text or less, from a line start.
    static QString Tail(const QString &text, int iMaxChars = 8192);

private:
    ProcessEnd(Kind eKind, const QProcess &process, int iTimeoutMs = 0);

    Kind eKind;
    QProcess::ExitStatus eExitStatus = QProcess::NormalExit;
    int iExitCode = 0;
    int iTimeoutMs = 0;
};

#endif // PROCESSEND_H
