/*
 * Runs the sqlite3 program on a database file as a child process with merged output and talks to
 * it through standard input. Run sends the statements followed by a marker select, then reads
 * until the marker line arrives or the 20-second wait runs out, returning the lines before it.
 */
#include "SqliteShell.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

namespace {

constexpr int SHELL_WAIT_MS = 20000;
// Printed after the statements: the answer is whole when it comes.
const QByteArray ANSWER_END = QByteArrayLiteral("-- end of answer --");

} // namespace

SqliteShell::SqliteShell(const QString &path)
{
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStandardPaths::findExecutable(QStringLiteral("sqlite3")), { path });
    // A write that meets the daemon's waits for it, as the daemon's would.
    shell.write(".timeout 5000\n");
}

SqliteShell::~SqliteShell()
{
    if (shell.state() != QProcess::NotRunning) {
        shell.kill();
        shell.waitForFinished(SHELL_WAIT_MS);
    }
}

bool SqliteShell::IsRunning()
{
    return shell.waitForStarted(SHELL_WAIT_MS) && shell.state() == QProcess::Running;
}

QStringList SqliteShell::Run(const QString &statements)
{
    shell.write(statements.toUtf8() + "\nSELECT '" + ANSWER_END + "';\n");
    QByteArray answer;
    QDeadlineTimer deadline(SHELL_WAIT_MS);
    while (!answer.contains(ANSWER_END + '\n')
        && shell.waitForReadyRead(int(deadline.remainingTime())))
        answer += shell.readAll();
    const QString text = QString::fromUtf8(answer);
    // When the marker never comes, indexOf gives -1 and left(-1) keeps the whole text, so partial
    // output is still returned.
    return text.left(text.indexOf(QString::fromUtf8(ANSWER_END))).split(u'\n', Qt::SkipEmptyParts);
}

bool SqliteShell::Quit()
{
    shell.closeWriteChannel();
    return shell.waitForFinished(SHELL_WAIT_MS) && shell.exitStatus() == QProcess::NormalExit;
}
