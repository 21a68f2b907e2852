/*
 * Helpers for tests that run the real daemon as a child process while they read, copy, rename and
 * damage its events database. Rows are read through short-lived read-only connections of their
 * own. Drive changes are made with oxboxsim and confirmed by the status broadcast the client
 * receives. The daemon is then ended in one of three ways. RunningDaemon starts the process and
 * connects its client once, and ChangeSpare and End use that client, so both need bReady to be
 * true.
 */
#include "EventsFileSupport.h"

#include "DatabaseTestSupport.h"
#include "MonitorTestSupport.h"

#include "EventsDatabase.h"
#include "OxCharCodes.h"
#include "OxConfigCmd.h"
#include "OxEvent.h"
#include "OxEventLog.h"
#include "OxEventLogCmd.h"
#include "OxExitDaemonCmd.h"
#include "OxPhysDrive.h"
#include "OxSystem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

#include <sys/stat.h>

namespace DaemonTest {

const QStringList FAST = { QStringLiteral("-polling-time"), QStringLiteral("100"),
    QStringLiteral("-num-skip-cycles"), QStringLiteral("0") };
const QString CALLED = QStringLiteral("HandleStatusChange/drives called....");
const QString INFO = QStringLiteral("... here's the new drive info.");
// The names are what End puts in its failure message.
const Ending ENDINGS[3] = { { "kill -9", Ending::Kill },
    { "the exit command", Ending::ExitCommand }, { "SIGTERM", Ending::Terminate } };

std::string Text(const QStringList &list)
{
    return list.join(QLatin1Char('|')).toStdString();
}

bool WaitUntil(const std::function<bool()> &done, int iTimeoutMs)
{
    // done() is checked before the deadline, so a condition that already holds succeeds even with
    // a zero timeout; otherwise events are processed for up to 20 ms, then 20 ms of sleep, per
    // round.
    QDeadlineTimer deadline(iTimeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

QStringList Rows(const QString &path)
{
    QStringList rows;
    for (const QVariantList &row : SelectFileRows(path,
             QStringLiteral("SELECT Date, BoxSN, DriveManufacturer, DriveSN, Message FROM Events "
                            "ORDER BY rowid"))) {
        // The date stays as stored, while box, model, serial and message are decoded and trimmed,
        // giving for example "date|BOX00001|model|serial|message".
        QStringList fields { row[0].toString() };
        for (int i = 1; i < row.size(); ++i)
            fields << DecodeCharCodes(row[i].toString()).trimmed();
        rows << fields.join(QLatin1Char('|'));
    }
    return rows;
}

QStringList Messages(const QStringList &rows)
{
    QStringList messages;
    for (const QString &row : rows)
        messages << row.section(QLatin1Char('|'), 4);
    return messages;
}

QStringList DriveChanges(const QStringList &rows)
{
    return DriveChangeMessages(Messages(rows));
}

QStringList DriveChangeMessages(const QStringList &messages)
{
    QStringList changes;
    for (const QString &message : messages) {
        // Only exact matches count; their order and any repeats are kept.
        if (message == CALLED || message == INFO)
            changes << message;
    }
    return changes;
}

QString CopyOnItsOwn(const QString &path, const QTemporaryDir &folder)
{
    const QString copy = folder.filePath(QStringLiteral("alone.db"));
    // QFile::copy will not overwrite, so an earlier copy is removed first; when path names nothing
    // the copy fails and the returned path names nothing too.
    QFile::remove(copy);
    QFile::copy(path, copy);
    return copy;
}

qint64 FileSize(const QString &path)
{
    struct stat status = {};
    // A missing file and a failed stat both give 0, the same as an empty file.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_size) : 0;
}

bool MoveOver(const QString &from, const QString &to)
{
    // std::rename replaces an existing target, where QFile::rename would refuse.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

::testing::AssertionResult WaitForSlot(TestClient &client, int iSlot, bool bPluggedIn)
{
    // One deadline covers every wait, and each WaitFor gets only what is left of it, so broadcasts
    // showing the slot in the other state are taken and skipped.
    QDeadlineTimer deadline(WAIT_MS);
    while (!deadline.hasExpired()) {
        std::unique_ptr<OxObject> pObject
            = client.WaitFor(OxObject::TYPE_CONFIG_CMD, int(deadline.remainingTime()));
        auto *pCommand = dynamic_cast<OxConfigCmd *>(pObject.get());
        // A reply that is not a configuration command, or carries no system, leaves pDrive null
        // and the loop waits on.
        auto *pSystem = pCommand ? dynamic_cast<OxSystem *>(pCommand->GetObject()) : nullptr;
        OxPhysDrive *pDrive = MonitorTest::FindDrive(pSystem, "BOX00001", iSlot);
        if (pDrive && pDrive->IsPluggedIn() == bPluggedIn)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
        << "no broadcast showed slot " << iSlot << (bPluggedIn ? " filled" : " empty");
}

QStringList EventLogMessages(TestClient &client)
{
    OxEventLogCmd request;
    std::unique_ptr<OxCommand> pReply = client.ExchangeAs<OxCommand>(&request);
    // No reply, or one without an event log, gives an empty list.
    const auto *pLog = dynamic_cast<const OxEventLog *>(pReply ? pReply->GetObject() : nullptr);
    QStringList messages;
    for (unsigned i = 0; pLog && i < pLog->GetNumEvents(); ++i)
        messages << pLog->GetEventAt(int(i))->GetMessage().trimmed();
    return messages;
}

QStringList DamageLines(const QString &output)
{
    QStringList lines;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        // Matching ignores case, and the break keeps a line with several signs from being added
        // twice.
        for (const char *pSign : { "I/O error", "malformed", "damaged", "not a database",
                 "Could not record", "no such table" }) {
            if (line.contains(QLatin1String(pSign), Qt::CaseInsensitive)) {
                lines << line;
                break;
            }
        }
    }
    return lines;
}

qint64 SlowestAnswer(TestClient &manager, int iForMs)
{
    constexpr qint64 CADENCE_MS = 100;
    qint64 iSlowest = 0;
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < iForMs) {
        QElapsedTimer answer;
        answer.start();
        OxConfigCmd request;
        // One unanswered request ends the measurement at once.
        if (!manager.Exchange(&request))
            return WAIT_MS;
        iSlowest = qMax(iSlowest, answer.elapsed());
        // Sleeps what is left of the 100 ms cadence: a 30 ms answer is followed by 70 ms of sleep,
        // an answer over 100 ms by none.
        QThread::msleep(ulong(qMax<qint64>(0, CADENCE_MS - answer.elapsed())));
    }
    return iSlowest;
}

RunningDaemon::RunningDaemon(const QStringList &options)
{
    port = daemon.Start(1, options);
    // A port of 0 means the start failed; no connection is tried then.
    bReady = port != 0 && client.Connect(port);
}

QString RunningDaemon::Path() const
{
    return QDir(daemon.WorkDir()).filePath(EVENTS_DATABASE_FILE);
}

::testing::AssertionResult RunningDaemon::ChangeSpare(bool bPull)
{
    if (!daemon.Sim(
            { bPull ? QStringLiteral("pull") : QStringLiteral("insert"), QStringLiteral("2") }))
        return ::testing::AssertionFailure() << "oxboxsim failed";
    return WaitForSlot(client, 2, !bPull);
}

bool PullAfterTheNextRead(DaemonProcess &daemon)
{
    return daemon.Sim(
        { QStringLiteral("pull"), QStringLiteral("1"), QStringLiteral("--after-read") });
}

::testing::AssertionResult End(RunningDaemon &running, const Ending &ending)
{
    bool bEnded = false;
    switch (ending.eHow) {
    case Ending::Kill:
        bEnded = running.daemon.Kill();
        break;
    case Ending::ExitCommand: {
        OxExitDaemonCmd exit;
        // Each step runs only if the one before it succeeded: the send, then the server closing
        // the connection, then the process exiting within WAIT_MS.
        bEnded = running.client.connex.Send(&exit) && running.client.WaitClosed()
            && running.daemon.WaitForExit(WAIT_MS);
        break;
    }
    case Ending::Terminate:
        bEnded = running.daemon.Stop(WAIT_MS);
        break;
    }
    if (bEnded)
        return ::testing::AssertionSuccess();
    // The failure carries the daemon's output.
    return ::testing::AssertionFailure()
        << ending.pName << " did not end the daemon: " << running.Output();
}

} // namespace DaemonTest
