/*
 * Classifies how a child QProcess ended and builds failure text from that. Check, Terminate and
 * Kill each look first whether the process has already died, so a death that came before the
 * request is kept as EndedBefore with its own status. Terminate falls back to Kill when its wait
 * runs out. The constructor records exit status and code only for an end on its own or after
 * SIGTERM. Status, IsClean and Report read that record.
 */
#include "ProcessEnd.h"

#include <cstring>

ProcessEnd::ProcessEnd(Kind eKind, const QProcess &process, int iTimeoutMs)
    : eKind(eKind)
    , iTimeoutMs(iTimeoutMs)
{
    // Killed, IgnoredSigterm and Running keep the defaults NormalExit and 0.
    if (eKind == Kind::EndedBefore || eKind == Kind::Stopped) {
        eExitStatus = process.exitStatus();
        iExitCode = process.exitCode();
    }
}

ProcessEnd ProcessEnd::Check(QProcess &process)
{
    // A wait of no time takes up a death the event loop has not seen yet.
    const bool bEnded = process.state() == QProcess::NotRunning || process.waitForFinished(0);
    return ProcessEnd(bEnded ? Kind::EndedBefore : Kind::Running, process);
}

ProcessEnd ProcessEnd::Terminate(QProcess &process, int iTimeoutMs)
{
    const ProcessEnd before = Check(process);
    if (before.HasEnded())
        return before;
    process.terminate();
    // SIGTERM worked within the timeout.
    if (process.waitForFinished(iTimeoutMs))
        return ProcessEnd(Kind::Stopped, process);
    // One that ends just as the time is up has not ignored the signal.
    if (Kill(process, iTimeoutMs).GetKind() != Kind::Killed)
        return ProcessEnd(Kind::Stopped, process);
    return ProcessEnd(Kind::IgnoredSigterm, process, iTimeoutMs);
}

ProcessEnd ProcessEnd::Kill(QProcess &process, int iTimeoutMs)
{
    const ProcessEnd before = Check(process);
    if (before.HasEnded())
        return before;
    process.kill();
    process.waitForFinished(iTimeoutMs);
    return ProcessEnd(Kind::Killed, process);
}

bool ProcessEnd::IsClean() const
{
    return eKind == Kind::Stopped && eExitStatus == QProcess::NormalExit && iExitCode == 0;
}

QString ProcessEnd::Status() const
{
    if (eExitStatus == QProcess::NormalExit)
        return QStringLiteral("exit code %1").arg(iExitCode);
    // On Unix Qt keeps the number of the signal that killed the process as
    // its exit code.
    return QStringLiteral("killed by signal %1 (%2)")
        .arg(iExitCode)
        .arg(QString::fromLocal8Bit(::strsignal(iExitCode)));
}

QString ProcessEnd::Report(const QString &who, const QString &output) const
{
    QString text;
    switch (eKind) {
    case Kind::Running:
        text = who + QStringLiteral(" still runs");
        break;
    case Kind::EndedBefore:
        text = who + QStringLiteral(" had ended before it was stopped: ") + Status();
        break;
    case Kind::Stopped:
        text = who + QStringLiteral(" ended with ") + Status() + QStringLiteral(" on SIGTERM");
        break;
    case Kind::IgnoredSigterm:
        text = who + QStringLiteral(" ignored SIGTERM for %1 ms and was killed").arg(iTimeoutMs);
        break;
    case Kind::Killed:
        text = who + QStringLiteral(" was killed");
        break;
    }
    const QString tail = Tail(output);
    if (tail.isEmpty())
        return text + QStringLiteral("; it wrote nothing");
    return text + QStringLiteral("; the end of what it wrote:\n") + tail;
}

QString ProcessEnd::Tail(const QString &text, int iMaxChars)
{
    if (text.size() <= iMaxChars)
        return text;
    const QString tail = text.right(iMaxChars);
    // The cut starts at the first line start inside the kept text, so no partial line leads; for
    // example, 10000 characters with a limit of 8192 keep the last 8192 minus everything up to
    // their first newline, and the whole tail is kept if it has no newline.
    const qsizetype iLineStart = tail.indexOf(QLatin1Char('\n'));
    return iLineStart < 0 ? tail : tail.mid(iLineStart + 1);
}
