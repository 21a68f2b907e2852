#include "EventsConnection.h"

#include "EventsDatabase.h"
#include "LostEvents.h"
#include "OxEventLog.h"
#include "SystemEventLog.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QObject>
#include <QSqlError>

#include <cstdlib>

#include <sys/stat.h>

namespace {

qint64 FileSize(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return qint64(status.st_size);
}

} // namespace

std::unique_ptr<EventsConnection> EventsConnection::Open(const QString &connectionName,
    const QString &directory, QString *pProblem, QString *pJournalProblem)
{
    std::unique_ptr<EventsConnection> pConnection(new EventsConnection(connectionName, directory));
    bool bUsable = true;
    {
        QMutexLocker locker(pConnection->pFile->Lock());
        const EventsFile::Identity current = EventsFile::Identity::Of(pConnection->strPath);
        if (!pConnection->pFile->IsOtherFileOpen(pConnection.get(), current))
            bUsable = pConnection->OpenAtPath(pProblem, pJournalProblem);
    }
    if (!bUsable)
        return nullptr;
    return pConnection;
}

EventsConnection::EventsConnection(const QString &connectionName, const QString &directory)
    : strConnection(connectionName)
    , strDirectory(directory)
    , strPath(directory.isEmpty() ? EVENTS_DATABASE_FILE
                                  : QDir(directory).filePath(EVENTS_DATABASE_FILE))
    , pFile(EventsFile::For(strPath))
{
    QMutexLocker locker(pFile->Lock());
    pFile->Add(this);
}

EventsConnection::~EventsConnection()
{
    QMutexLocker locker(pFile->Lock());
    // With nothing to write a moved file is still finished: SQLite does not
    // checkpoint a file that was moved when it closes it.
    if (waiting.IsEmpty())
        StaysOnFile(EventsFile::Identity::Of(strPath), true);
    else
        SettleWaiting();
    pDatabase.reset();
    pFile->Remove(this);
}

int EventsConnection::CountWaiting() const
{
    QMutexLocker locker(pFile->Lock());
    return waiting.Count();
}

// ---- writing ------------------------------------------------------------------

void EventsConnection::Record(const EventRow &row)
{
    QMutexLocker locker(pFile->Lock());
    QString problem;
    if (!FollowPath(&problem)) {
        Keep(row, problem);
        return;
    }
    if (!waiting.IsEmpty()) {
        // Rows that wait mean a file held by another program: the row joins
        // them, and the attempt to write them all does not wait for the file.
        // A row that cannot join waits for what is written first.
        const bool bJoined = waiting.Add(row);
        TryWaiting();
        if (bJoined)
            return;
        if (!waiting.IsEmpty()) {
            Report(QObject::tr("%1 events wait to be written already").arg(waiting.Count()),
                row.message, 1);
            return;
        }
    }
    const QSqlError error = InsertEvents(pDatabase.get(), { row });
    if (!error.isValid())
        return;
    if (!waiting.Add(row))
        Report(error.text(), row.message, 1);
    else if (!IsBusyError(error))
        Report(error.text(), row.message, 0);
}

void EventsConnection::Maintain()
{
    QMutexLocker locker(pFile->Lock());
    QString problem;
    if (!FollowPath(&problem)) {
        if (!problem.isEmpty() && !waiting.IsEmpty())
            Report(problem, waiting.Rows().constLast().message, 0);
        return;
    }
    TryWaiting();
    LimitLog();
}

void EventsConnection::Keep(const EventRow &row, const QString &problem)
{
    if (!waiting.Add(row)) {
        Report(problem.isEmpty()
                ? QObject::tr("%1 events wait to be written already").arg(waiting.Count())
                : problem,
            row.message, 1);
    } else if (!problem.isEmpty()) {
        Report(problem, row.message, 0);
    }
}

void EventsConnection::TryWaiting()
{
    if (waiting.IsEmpty())
        return;
    const QSqlError error = InsertEvents(pDatabase.get(), waiting.Rows(), false);
    if (!error.isValid())
        waiting.Clear();
    else if (!IsBusyError(error))
        Report(error.text(), waiting.Rows().constLast().message, 0);
}

void EventsConnection::SettleWaiting()
{
    QString problem;
    if (FollowPath(&problem)) {
        const QSqlError error = InsertEvents(pDatabase.get(), waiting.Rows());
        if (error.isValid())
            problem = error.text();
    } else if (problem.isEmpty()) {
        // The file is being switched: another connection writes them once
        // it may open the new one, on its own thread, with texts of its own.
        if (EventsConnection *pOther = pFile->Other(this)) {
            for (const EventRow &row : waiting.Rows()) {
                if (!pOther->waiting.Add(row.Detached()))
                    Report(QObject::tr("%1 events wait to be written already")
                               .arg(pOther->waiting.Count()),
                        row.message, 1);
            }
            waiting.Clear();
            return;
        }
        problem = QObject::tr("the file was moved or deleted and is still open");
    }
    if (!problem.isEmpty())
        Report(problem, waiting.Rows().constFirst().message, unsigned(waiting.Count()), true);
    waiting.Clear();
}

void EventsConnection::WriteEveryWaitingRowAndExit(int iStatus)
{
    pFile->Lock()->lock();
    const QList<EventRow> rows = pFile->WaitingRows();
    if (!rows.isEmpty()) {
        QString problem;
        if (FollowPath(&problem)) {
            const QSqlError error = InsertEvents(pDatabase.get(), rows);
            if (error.isValid())
                problem = error.text();
        } else if (problem.isEmpty()) {
            problem = QObject::tr("the file was moved or deleted and is still open");
        }
        if (!problem.isEmpty())
            Report(problem, rows.constFirst().message, unsigned(rows.size()), true);
    }
    std::_Exit(iStatus);
}

void EventsConnection::Report(
    const QString &cause, const QString &text, unsigned uiLost, bool bAlways)
{
    ReportUnwrittenEvent(strPath, cause, text, uiLost, bAlways);
}

// ---- the file at the path ------------------------------------------------------

bool EventsConnection::FollowPath(QString *pProblem)
{
    const EventsFile::Identity current = EventsFile::Identity::Of(strPath);
    if (StaysOnFile(current))
        return true;
    // Still open on the old file, or another connection is: a connection
    // opened at the path would share its -wal and -shm, which SQLite finds
    // by the path.
    if (pDatabase || pFile->IsOtherFileOpen(this, current))
        return false;
    return OpenAtPath(pProblem);
}

bool EventsConnection::StaysOnFile(const EventsFile::Identity &current, bool bWait)
{
    if (!pDatabase)
        return false;
    if (current == openFile)
        return true;
    if (pFile->TakeLossReport(openFile)) {
        SystemEventLog::Report(QObject::tr("The events database (%1) was moved or deleted while "
                                           "open: the daemon finishes and closes that file, and "
                                           "the events from now on go to a new %1.\n")
                                   .arg(strPath),
            SystemEventLog::Warning);
    }
    // The checkpoint leaves every row in the old file itself, and its -wal
    // empty: a connection opened at the path finds that -wal by name. While
    // a reader holds the log the file stays open, and is tried again at the
    // next write or hook, without holding up the thread meanwhile.
    if (!CheckpointEventsLog(pDatabase.get(), bWait))
        return false;
    pDatabase.reset();
    openFile = EventsFile::Identity();
    return false;
}

bool EventsConnection::OpenAtPath(QString *pProblem, QString *pJournalProblem)
{
    pDatabase = OpenEventsDatabase(strConnection, strDirectory, pProblem, pJournalProblem);
    if (!pDatabase)
        return false;
    openFile = EventsFile::Identity::Of(strPath);
    if (openFile.bValid) {
        pFile->Opened();
        return true;
    }
    // Gone as it was opened: the next attempt opens what the path names then.
    pDatabase.reset();
    if (pProblem)
        *pProblem = QObject::tr("the file vanished as it was opened");
    return false;
}

void EventsConnection::LimitLog()
{
    // A reader that held the log while rows went in left it large; once no
    // reader holds it, the checkpoint empties it. Busy readers are not
    // waited for: the next call tries again.
    if (FileSize(strPath + QLatin1String("-wal")) > EVENTS_WAL_LIMIT_BYTES)
        CheckpointEventsLog(pDatabase.get(), false);
}

// ---- reading ------------------------------------------------------------------

std::unique_ptr<OxEventLog> EventsConnection::ReadEventLog()
{
    QMutexLocker locker(pFile->Lock());
    return ::ReadEventLog(pDatabase.get(), pFile->WaitingRows());
}

bool EventsConnection::WriteEventLogXml(QByteArray &xml)
{
    QMutexLocker locker(pFile->Lock());
    return ::WriteEventLogXml(pDatabase.get(), xml, pFile->WaitingRows());
}

QString EventsConnection::ReadLastEventDate(const QString &message)
{
    QMutexLocker locker(pFile->Lock());
    // A mail whose record waits was sent all the same.
    const QString waitingDate = pFile->LastWaitingDate(message);
    const QString stored = ::ReadLastEventDate(pDatabase.get(), message);
    return waitingDate.isNull() || (!stored.isNull() && stored > waitingDate) ? stored
                                                                              : waitingDate;
}
