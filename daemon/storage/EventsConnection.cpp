#include "EventsConnection.h"

#include "EventsDatabase.h"
#include "LostEvents.h"
#include "OxEventLog.h"
#include "SystemEventLog.h"
#include "WalFiles.h"

#include <QDir>
#include <QMutexLocker>
#include <QObject>
#include <QSqlError>

#include <cerrno>
#include <cstdlib>

namespace {

std::function<void()> s_betweenLookAndOpening;

} // namespace

std::unique_ptr<EventsConnection> EventsConnection::Open(const QString &connectionName,
    const QString &directory, QString *pProblem, QString *pJournalProblem)
{
    std::unique_ptr<EventsConnection> pConnection(new EventsConnection(connectionName, directory));
    Opening opening = Opening::Failed;
    {
        QMutexLocker locker(pConnection->pFile->Lock());
        opening = pConnection->OpenAtPath(pProblem, pJournalProblem);
    }
    if (opening == Opening::Failed)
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
    if (!waiting.IsEmpty())
        SettleWaiting();
    // A moved file is finished as it is closed: SQLite does not checkpoint
    // a file that was moved when it closes it.
    if (StaysOnFile(true))
        Finish();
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
    pFile->BeginArrival();
    QMutexLocker locker(pFile->Lock());
    pFile->EndArrival();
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
    if (!error.isValid()) {
        // Committed into the -wal of a file emptied meanwhile, it is in no
        // file: it waits for the file made anew.
        if (!CopyIntoFile())
            Keep(row, QString());
        return;
    }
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
    // What a reader's snapshot kept from the file goes there once it ends.
    CopyIntoFile();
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
    if (!error.isValid()) {
        if (CopyIntoFile())
            waiting.Clear();
    } else if (!IsBusyError(error))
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
    WriteEveryWaitingRowAndFinish();
    std::_Exit(iStatus);
}

void EventsConnection::WriteEveryWaitingRowAndFinish()
{
    WriteEveryWaitingRow();
    // As the connection's end does: a moved file whose -wal a reader keeps
    // from being emptied leaves that -wal under no name of the path.
    if (StaysOnFile(true))
        Finish();
}

void EventsConnection::Finish()
{
    CheckpointEventsLog(pDatabase.get(), true);
}

bool EventsConnection::CopyIntoFile()
{
    const EventsFile::Identity current = EventsFile::Identity::Of(strPath);
    if (current == openFile && current.IsEmpty())
        return false;
    CopyEventsLogIntoFile(pDatabase.get());
    return true;
}

void EventsConnection::WriteEveryWaitingRow()
{
    const QList<EventRow> rows = pFile->WaitingRows();
    QString problem;
    if (!rows.isEmpty()) {
        if (FollowPath(&problem)) {
            const QSqlError error = InsertEvents(pDatabase.get(), rows);
            if (error.isValid())
                problem = error.text();
        } else if (problem.isEmpty()) {
            problem = QObject::tr("the file was moved or deleted and is still open");
        }
    }
    // Rows of threads that wait for the lock never reach it.
    const unsigned uiArriving = unsigned(qMax(0, pFile->CountArriving()));
    const unsigned uiLost = (problem.isEmpty() ? 0 : unsigned(rows.size())) + uiArriving;
    if (uiLost == 0)
        return;
    if (problem.isEmpty())
        problem = QObject::tr("the daemon exited as it was being recorded");
    const QString text = uiLost == uiArriving
        ? QObject::tr("an event another thread was recording")
        : rows.constFirst().message;
    Report(problem, text, uiLost, true);
}

void EventsConnection::Report(
    const QString &cause, const QString &text, unsigned uiLost, bool bAlways)
{
    ReportUnwrittenEvent(strPath, cause, text, uiLost, bAlways);
}

// ---- the file at the path ------------------------------------------------------

bool EventsConnection::FollowPath(QString *pProblem)
{
    if (StaysOnFile())
        return true;
    // Still open on the old file.
    if (pDatabase)
        return false;
    return OpenAtPath(pProblem) == Opening::Opened;
}

bool EventsConnection::StaysOnFile(bool bClosing)
{
    if (!pDatabase)
        return false;
    int iError = 0;
    const EventsFile::Identity current = EventsFile::Identity::Of(strPath, &iError);
    const EventsFile::Loss loss = pFile->LossOf(openFile, current, iError);
    if (loss == EventsFile::Loss::None)
        return true;
    BeginSwitch(openFile, loss);
    const WalFiles logFiles(strPath);
    if (loss == EventsFile::Loss::Emptied) {
        // Its pages in the -wal would make the emptied file half of the old
        // one again: none is copied, not even as the connection closes.
        SkipCheckpointOnClose(pDatabase.get());
        logFiles.LetGo();
    } else if (CheckpointEventsLog(pDatabase.get(), bClosing)) {
        // Every row is in the old file itself. While a reader holds the
        // log the file stays open, and is tried again at the next write or
        // hook, without holding up the thread meanwhile.
        logFiles.LetGo();
    } else if (bClosing) {
        logFiles.SetAsideOwnLog();
    } else {
        return false;
    }
    pDatabase.reset();
    openFile = EventsFile::Identity();
    return false;
}

void EventsConnection::BeginSwitch(const EventsFile::Identity &lost, EventsFile::Loss loss)
{
    if (!pFile->BeginSwitch(lost, loss))
        return;
    const QString text = loss == EventsFile::Loss::Emptied
        ? QObject::tr("The events database (%1) was emptied while open: the daemon writes "
                      "nothing of the old file back into it, and the events from now on go to "
                      "%1 made anew.\n")
        : QObject::tr("The events database (%1) was moved or deleted while open: the daemon "
                      "finishes and closes that file, and the events from now on go to a new "
                      "%1.\n");
    SystemEventLog::Report(text.arg(strPath), SystemEventLog::Warning);
}

EventsConnection::Opening EventsConnection::OpenAtPath(QString *pProblem, QString *pJournalProblem)
{
    // The identity kept is that of the file opened: the path names it before
    // the opening and once SQLite has opened it, before SQLite opens a -wal
    // and -shm by the path's name. A file made by the opening, or moved
    // meanwhile, is looked at again.
    constexpr int MAX_TRIES = 3;
    for (int iTry = 0; iTry < MAX_TRIES; ++iTry) {
        int iError = 0;
        const EventsFile::Identity before = EventsFile::Identity::Of(strPath, &iError);
        // Emptied under another connection that has not looked since: that
        // one lets go of it before it is made anew.
        if (before.IsEmpty() && pFile->IsOpenByOther(this, before))
            BeginSwitch(before, EventsFile::Loss::Emptied);
        // The -wal of a file another connection still has open is no
        // leftover, and no file may share its name meanwhile.
        if (pFile->IsOtherFileOpen(this, before))
            return Opening::Waits;
        // A -wal beside no database, or beside an empty file (emptied in
        // place, or made by a try before this one), belongs to a file that
        // went away; SQLite would delete it as the new file is made.
        if (((!before.bValid && iError == ENOENT) || before.IsEmpty())
            && !WalFiles(strPath).ClearLeftovers(pProblem))
            return Opening::Failed;
        if (s_betweenLookAndOpening)
            s_betweenLookAndOpening();
        bool bChanged = false;
        pDatabase = OpenEventsDatabase(
            strConnection, strDirectory, pProblem, pJournalProblem, [&] {
                const EventsFile::Identity opened = EventsFile::Identity::Of(strPath);
                bChanged = !opened.bValid || opened != before;
                return !bChanged;
            });
        if (pDatabase) {
            openFile = before;
            pFile->Opened();
            return Opening::Opened;
        }
        if (!bChanged)
            return Opening::Failed;
        if (pProblem)
            pProblem->clear();
    }
    if (pProblem)
        *pProblem = QObject::tr("the file kept changing as it was opened");
    return Opening::Failed;
}

void EventsConnection::SetBetweenLookAndOpening(std::function<void()> hook)
{
    s_betweenLookAndOpening = std::move(hook);
}

void EventsConnection::LimitLog()
{
    // A reader that held the log while rows went in left it large; once no
    // reader holds it, the checkpoint empties it. Busy readers are not
    // waited for: the next call tries again.
    if (WalFiles(strPath).WalSize() > EVENTS_WAL_LIMIT_BYTES)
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
