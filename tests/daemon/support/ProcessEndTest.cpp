// How the tests tell a daemon that ended on its own from one that ignores
// SIGTERM: small shell scripts stand in for it.

#include "ProcessEnd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

// A switch, not a table: a kind added later is a compiler warning here.
static const char *KindName(ProcessEnd::Kind eKind)
{
    switch (eKind) {
    case ProcessEnd::Kind::Running:
        return "Running";
    case ProcessEnd::Kind::EndedBefore:
        return "EndedBefore";
    case ProcessEnd::Kind::Stopped:
        return "Stopped";
    case ProcessEnd::Kind::IgnoredSigterm:
        return "IgnoredSigterm";
    case ProcessEnd::Kind::Killed:
        return "Killed";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown kind";
}

// Found by argument-dependent lookup, so gtest's failure messages show kinds by name.
void PrintTo(ProcessEnd::Kind eKind, std::ostream *pStream)
{
    *pStream << KindName(eKind);
}

namespace {

// One row of the parameter table. The status text is checked only when it is not null, and bClean
// is what IsClean must give.
struct EndCase
{
    const char *pName;
    const char *pScript; // says "ready" once it may be stopped
    // For a script that ends by itself: whether the event loop runs before
    // the stop, so that Qt has taken up the end.
    bool bEventLoopSawIt;
    ProcessEnd::Kind eKind;
    const char *pStatus; // null: not told
    bool bClean;
};

// The two aborted rows differ only in bEventLoopSawIt, so the same end is checked after Qt has
// taken it up and while QProcess still shows Running. Scripts that must be stopped print "ready"
// once their trap is set.
const EndCase END_CASES[] = {
    { "aborted, seen by Qt", "echo last words >&2; kill -ABRT $$", true,
        ProcessEnd::Kind::EndedBefore, "killed by signal 6 (Aborted)", false },
    { "aborted, not seen yet", "echo last words >&2; kill -ABRT $$", false,
        ProcessEnd::Kind::EndedBefore, "killed by signal 6 (Aborted)", false },
    { "exited", "echo last words >&2; exit 3", false, ProcessEnd::Kind::EndedBefore, "exit code 3",
        false },
    { "ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 30", false,
        ProcessEnd::Kind::IgnoredSigterm, nullptr, false },
    { "ends on SIGTERM", "trap 'exit 0' TERM; echo ready; while :; do sleep 0.05; done", false,
        ProcessEnd::Kind::Stopped, "exit code 0", true },
    { "killed by SIGTERM", "echo ready; exec sleep 30", false, ProcessEnd::Kind::Stopped,
        "killed by signal 15 (Terminated)", false },
};

// Names each case in parameter listings instead of printing the struct's bytes.
void PrintTo(const EndCase &endCase, std::ostream *pStream)
{
    *pStream << endCase.pName;
}

class ProcessEndTest : public ::testing::TestWithParam<EndCase>
{
};

// Whether the process has ended as the system sees it, whatever Qt has
// taken up: a zombie, or gone.
bool HasExited(qint64 iPid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(iPid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the last ") " because the command name in parentheses may contain
    // either. Without ") ", lastIndexOf gives -1, iState is 1, and the process counts as ended.
    const qsizetype iState = line.lastIndexOf(") ") + 2;
    return iState < 2 || line.mid(iState, 1) == "Z";
}

TEST_P(ProcessEndTest, TellsHowTheProcessEnded)
{
    const EndCase &endCase = GetParam();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QLatin1String(endCase.pScript) });
    ASSERT_TRUE(process.waitForStarted());
    QString output;
    const QDeadlineTimer deadline(10000);
    if (endCase.eKind == ProcessEnd::Kind::EndedBefore) {
        // Lets Qt's event loop take up the child's end, so Terminate meets a process already
        // NotRunning.
        if (endCase.bEventLoopSawIt) {
            while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_EQ(process.state(), QProcess::NotRunning);
        } else {
            // Polls /proc without running the event loop. The child is then a zombie or gone while
            // QProcess still says Running, the in-between state this case checks.
            const qint64 iPid = process.processId();
            while (!HasExited(iPid) && !deadline.hasExpired())
                QThread::msleep(10);
            ASSERT_TRUE(HasExited(iPid));
            ASSERT_EQ(process.state(), QProcess::Running);
        }
    } else {
        // Waiting for "ready" ensures SIGTERM cannot arrive before the script's trap is set.
        while (!output.contains(QLatin1String("ready")) && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            output += QString::fromLocal8Bit(process.readAll());
        }
        ASSERT_TRUE(output.contains(QLatin1String("ready")));
        EXPECT_EQ(ProcessEnd::Check(process).GetKind(), ProcessEnd::Kind::Running);
    }

    const ProcessEnd end = ProcessEnd::Terminate(process, 2000);
    // Collects output not yet read, including the last words of the ended scripts, for Report to
    // quote.
    output += QString::fromLocal8Bit(process.readAll());
    EXPECT_EQ(end.GetKind(), endCase.eKind);
    EXPECT_EQ(end.IsClean(), endCase.bClean);
    EXPECT_EQ(process.state(), QProcess::NotRunning);
    const QString report = end.Report(QStringLiteral("the daemon"), output);
    // A null status leaves the status text unchecked, as for the script that ignores SIGTERM.
    if (endCase.pStatus) {
        EXPECT_EQ(end.Status(), QLatin1String(endCase.pStatus));
        EXPECT_TRUE(report.contains(QLatin1String(endCase.pStatus))) << report.toStdString();
    }
    // The report of an ended process starts with the given name and ends with its output, here the
    // line the script wrote to standard error.
    if (endCase.eKind == ProcessEnd::Kind::EndedBefore) {
        EXPECT_TRUE(report.startsWith(QLatin1String("the daemon had ended before it was stopped")))
            << report.toStdString();
        EXPECT_TRUE(report.endsWith(QLatin1String("\nlast words\n"))) << report.toStdString();
    }
}

// Anything not a letter or digit becomes an underscore, so "aborted, seen by Qt" becomes
// "aborted__seen_by_Qt".
INSTANTIATE_TEST_SUITE_P(Ends, ProcessEndTest, ::testing::ValuesIn(END_CASES),
    [](const ::testing::TestParamInfo<EndCase> &info) {
        std::string name = info.param.pName;
        for (char &c : name) {
            // The cast keeps bytes above 127 from reaching isalnum as negative values.
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

// A long standard error is cut to its last lines, whole.
TEST(ProcessEndTail, KeepsTheLastLinesWhole)
{
    QString text;
    // Lines of about 34 characters, so 1000 of them give roughly 33000 characters, far past the
    // limit.
    for (int i = 0; i < 1000; ++i)
        text += QStringLiteral("line %1 of what the daemon wrote\n").arg(i);
    const QString tail = ProcessEnd::Tail(text, 4096);
    EXPECT_LE(tail.size(), 4096);
    // More than 4000 shows that no more than one line's length is lost, and startsWith shows that
    // no partial line is kept.
    EXPECT_GT(tail.size(), 4000);
    EXPECT_TRUE(tail.startsWith(QLatin1String("line "))) << tail.left(40).toStdString();
    EXPECT_TRUE(tail.endsWith(QLatin1String("line 999 of what the daemon wrote\n")));
    // Text under the limit comes back unchanged through the default limit.
    EXPECT_EQ(ProcessEnd::Tail(QStringLiteral("short\n")), QStringLiteral("short\n"));
}

} // namespace
