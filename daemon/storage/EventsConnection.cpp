#include "EventsConnection.h"

#include "EventsDatabase.h"
#include "LostEvents.h"
#include "NewEventsFile.h"
#include "OpenDescriptors.h"
#include "OxEventLog.h"
#include "SystemEventLog.h"
#include "WalFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QObject>
#include <QSqlError>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::function<void(EventsConnection::OpeningMoment)> s_atOpeningMoments;
std::function<void(EventsConnection::CopyMoment)> s_atCopyMoments;
std::atomic<bool> s_bToldCheckpointOnClose { false };

// What the system event log is told of a switch.
QString SwitchText(EventsFile::Loss loss, const QString &path, const QString &why)
{
    switch (loss) {
    case EventsFile::Loss::Emptied:
        return QObject::tr("The events database (%1) was emptied while open: the daemon writes "
                           "nothing of the old file back into it, and the events from now on go "
                           "to %1 made anew.\n")
            .arg(path);
    case EventsFile::Loss::NoDatabase:
        return QObject::tr("The events database (%1) is no database, or a damaged one (%2): the "
                           "daemon writes nothing more into it, keeps it under a name of its own, "
                           "and the events from now on go to %1 made anew.\n")
            .arg(path, why);
    case EventsFile::Loss::LogUnnamed:
        return QObject::tr("The write-ahead log of the events database (%1) lost its name while "
                           "open (another program deleted %1-wal or %1-shm): the daemon copies "
                           "it into the file and opens the file again.\n")
            .arg(path);
    default:
        return QObject::tr("The events database (%1) was moved or deleted while open: the daemon "
                           "finishes and closes that file, and the events from now on go to a "
                           "new %1.\n")
            .arg(path);
    }
}

// Why rows cannot be written yet where the path cannot be opened and no
// opening failed: a moved file, which a reader keeps from being finished or
// the other connection still has open.
QString StillOnMovedFile()
{
    return QObject::tr("the file was moved or deleted and is still open");
}

// Whether the path names a file, or nothing: a folder in the file's place is
// the administrator's mistake, which no retry mends.
bool IsFileOrNothing(const QString &path)
{
    const QFileInfo file(path);
    return !file.exists() || file.isFile();
}

QString NotBeginningAsDatabase()
{
    return QObject::tr("it does not begin as a database does");
}

} // namespace

// ---- batches ------------------------------------------------------------------

EventsConnection::Batch::Batch(EventsConnection *pConnection)
    : pConnection(pConnection)
{
    if (pConnection && pConnection->iBatches++ == 0)
        pConnection->batchAge.start();
}

EventsConnection::Batch::~Batch()
{
    if (!pConnection || --pConnection->iBatches > 0)
        return;
    QMutexLocker locker(pConnection->pFile->Lock());
    // A write copies what it commits. Rows an alert committed within the
    // batch are copied now all the same, though the batch's own write failed
    // or nothing else waited.
    if (pConnection->waiting.IsEmpty() || !pConnection->WriteWaiting().isEmpty())
        pConnection->CopyIntoFile();
}

// ---- opening and closing --------------------------------------------------------

std::unique_ptr<EventsConnection> EventsConnection::Open(const QString &connectionName,
    const QString &directory, QString *pProblem, QString *pJournalProblem)
{
    std::unique_ptr<EventsConnection> pConnection(new EventsConnection(connectionName, directory));
    const QString followed = pConnection->FollowedPath();
    Opening opening = Opening::Failed;
    {
        QMutexLocker locker(pConnection->pFile->Lock());
        // What a daemon killed as it made a new file left.
        NewEventsFile::RemoveLeftovers(followed);
        opening = pConnection->OpenAtPath(pProblem, pJournalProblem);
    }
    // A file that cannot be opened now (a full disk, a read-only file
    // system, no right to write) is tried again at each write and polling
    // interval, its rows waiting meanwhile: the daemon monitors all the
    // same. What never becomes the file is refused.
    if (opening == Opening::Refused || (opening == Opening::Failed && !IsFileOrNothing(followed)))
        return nullptr;
    if (followed != pConnection->strPath && pConnection->pFile->IsFirstOpening()) {
        SystemEventLog::Report(
            QObject::tr("The events database (%1) is a symbolic link to %2: the daemon records "
                        "the events there, and makes a new file there when that one is moved, "
                        "emptied or found to be no database; the link stays as it is.\n")
                .arg(pConnection->strPath, followed),
            SystemEventLog::Information);
    }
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
    // Rows a switch found just now gave back, for the new file.
    if (!waiting.IsEmpty())
        SettleWaiting();
    ReportHeldBackLostEvents(strPath);
    pDatabase.reset();
    pFile->Remove(this);
}

quint64 EventsConnection::CountCommits() const
{
    QMutexLocker locker(pFile->Lock());
    return pFile->CountCommits();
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
    if (!waiting.Add(row)) {
        // What waits goes first, if the file takes it now.
        WriteWaiting();
        if (!waiting.Add(row)) {
            ReportLostEvents(strPath,
                QObject::tr("%1 events wait to be written already").arg(waiting.Count()), { row });
            return;
        }
    }
    if (iBatches > 0 && !batchAge.hasExpired(EVENTS_BATCH_MS))
        return;
    WriteWaiting();
    if (iBatches > 0)
        batchAge.restart();
}

QString EventsConnection::StoreRecorded(bool *pBusy)
{
    QMutexLocker locker(pFile->Lock());
    if (iBatches == 0)
        return WriteWaiting(pBusy);
    // The rows recorded after it wait for the batch's end as the first did.
    // So does the copy into the file: what tells of the rows needs them
    // committed only, and a refresh with many alerts copies once.
    batchAge.restart();
    return WriteWaiting(pBusy, false);
}

void EventsConnection::Maintain()
{
    QMutexLocker locker(pFile->Lock());
    QString problem;
    if (!FollowPath(&problem)) {
        if (!problem.isEmpty() && pFile->HasWaitingRows())
            ReportWaitingEvent(strPath, problem, pFile->WaitingRows().constLast());
        return;
    }
    WriteWaiting();
    // What a reader's snapshot kept from the file goes there once it ends.
    CopyIntoFile();
    LimitLog();
}

QString EventsConnection::WriteWaiting(bool *pBusy, bool bCopy)
{
    if (pBusy)
        *pBusy = false;
    if (!pFile->HasWaitingRows())
        return QString();
    QString problem;
    if (!FollowPath(&problem)) {
        // Without a problem the file is being switched: they go to the new
        // one once it may be opened.
        if (problem.isEmpty())
            return StillOnMovedFile();
        ReportWaitingEvent(strPath, problem, pFile->WaitingRows().constLast());
        return problem;
    }
    const QSqlError error = WriteRows(false, bCopy);
    if (!error.isValid())
        return QString();
    const bool bBusy = IsBusyError(error);
    if (pBusy)
        *pBusy = bBusy;
    if (!bBusy && pFile->HasWaitingRows())
        ReportWaitingEvent(strPath, error.text(), pFile->WaitingRows().constLast());
    return error.text();
}

QSqlError EventsConnection::WriteRows(bool bWait, bool bCopy)
{
    const QList<EventRow> rows = pFile->WaitingRows();
    const QSqlError error = InsertEvents(pDatabase.get(), rows, bWait);
    if (error.isValid()) {
        if (IsNoDatabaseError(error))
            LeaveDamagedFile(error.text());
        else if (IsBusyError(error) && pFile->TellHold(EVENTS_HOLD_TELL_MS))
            ReportHeldFile(strPath, rows.size(), EVENTS_HOLD_TELL_MS);
        return error;
    }
    if (pFile->EndHold())
        ReportHeldFileWritten(strPath, rows.size());
    pFile->ClearWaitingRows();
    pFile->Committed(rows);
    ReportHeldBackLostEvents(strPath);
    if (bCopy)
        CopyIntoFile();
    return QSqlError();
}

QString EventsConnection::StoreWaiting(bool bWait)
{
    if (!pFile->HasWaitingRows())
        return QString();
    QString problem;
    if (!FollowPath(&problem))
        return problem.isEmpty() ? StillOnMovedFile() : problem;
    const QSqlError error = WriteRows(bWait);
    return error.isValid() ? error.text() : QString();
}

void EventsConnection::GiveUpWaiting(
    const QString &problem, unsigned uiUnnamed, const QString &unnamedWhy)
{
    const QList<EventRow> rows = pFile->WaitingRows();
    pFile->ClearWaitingRows();
    ReportLostEvents(strPath, problem, rows, true, uiUnnamed, unnamedWhy);
}

void EventsConnection::CopyIntoFile()
{
    if (!pDatabase || bLetGo || !pFile->HasUncopiedRows())
        return;
    // A file lost since the rows went into its -wal must not be copied
    // into: its pages would come back into an emptied file. The switch takes
    // the rows to the new file instead.
    const auto moment = [](CopyMoment at) {
        if (s_atCopyMoments)
            s_atCopyMoments(at);
    };
    moment(CopyMoment::BeforeLook);
    if (LossAtPath() != Loss::None) {
        StaysOnFile();
        return;
    }
    moment(CopyMoment::BeforeCopy);
    const bool bWhole = CopyEventsLogIntoFile(pDatabase.get());
    moment(CopyMoment::AfterCopy);
    // Emptied or moved while it was copied into, the file may lack them.
    if (LossAtPath() != Loss::None) {
        StaysOnFile();
        return;
    }
    // Emptied as the copy began, it got back only the pages copied.
    const QString damage = FindFileDamage(pDatabase.get());
    if (!damage.isEmpty()) {
        LeaveDamagedFile(damage);
        return;
    }
    if (bWhole)
        pFile->CopiedIntoFile();
}

void EventsConnection::SettleWaiting()
{
    QString problem;
    if (FollowPath(&problem)) {
        const QSqlError error = WriteRows(true);
        if (!error.isValid())
            return;
        problem = error.text();
    } else if (problem.isEmpty()) {
        // The file is being switched: another connection writes them once
        // it may open the new one, on its own thread, with texts of its own.
        if (EventsConnection *pOther = pFile->Other(this)) {
            for (const EventRow &row : waiting.Rows()) {
                if (!pOther->waiting.Add(row.Detached()))
                    ReportLostEvents(strPath,
                        QObject::tr("%1 events wait to be written already")
                            .arg(pOther->waiting.Count()),
                        { row });
            }
            waiting.Clear();
            return;
        }
        problem = StillOnMovedFile();
    }
    ReportLostEvents(strPath, problem, waiting.Rows(), true);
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
    if (StaysOnFile(true)) {
        Finish();
    } else if (pFile->HasWaitingRows()) {
        // Rows a switch found just now gave back go to the new file, if it
        // can be opened at once.
        const QString problem = StoreWaiting(true);
        if (problem.isEmpty())
            Finish();
        else
            GiveUpWaiting(problem);
    }
    ReportHeldBackLostEvents(strPath);
}

void EventsConnection::Finish()
{
    CheckpointEventsLog(pDatabase.get(), true);
}

void EventsConnection::WriteEveryWaitingRow()
{
    const QString problem = StoreWaiting(true);
    // Rows of threads that wait for the lock never reach it.
    const unsigned uiArriving = unsigned(qMax(0, pFile->CountArriving()));
    GiveUpWaiting(
        problem.isEmpty() ? QObject::tr("the daemon exited as it was being recorded") : problem,
        uiArriving, QObject::tr("another thread was recording it as the daemon exited"));
}

// ---- the file at the path ------------------------------------------------------

bool EventsConnection::FollowPath(QString *pProblem)
{
    if (StaysOnFile())
        return true;
    // Still on the old file, until a reader lets it be finished.
    if (pDatabase && !bLetGo)
        return false;
    return OpenAtPath(pProblem) == Opening::Opened;
}

bool EventsConnection::StaysOnFile(bool bClosing)
{
    if (!pDatabase || bLetGo)
        return false;
    if (bLeftByOther) {
        // Its names went with the switch: nothing goes into it any more.
        SkipCheckpointOnClose(pDatabase.get());
        CloseFile();
        return false;
    }
    Loss loss = LossAtPath();
    if (loss == Loss::None && LostLogNames())
        loss = Loss::LogUnnamed;
    if (loss == Loss::None)
        return true;
    BeginSwitch(openFile, loss, loss == Loss::NoDatabase ? NotBeginningAsDatabase() : QString());
    if (!LeaveFile(loss, bClosing))
        return false;
    pFile->MarkLeft(openFile, this);
    // A moved file holds every event up to the switch: it is read until the
    // path may be opened, if its close can be kept from touching the path's
    // names.
    bLetGo = !bClosing && (loss == Loss::Moved || loss == Loss::LogUnnamed)
        && SkipCheckpointOnClose(pDatabase.get());
    if (!bLetGo)
        CloseFile();
    return false;
}

EventsConnection::Loss EventsConnection::LossAtPath()
{
    int iError = 0;
    const EventsFile::Identity current = EventsFile::Identity::Of(strPath, &iError);
    const Loss loss = pFile->LossOf(openFile, current, iError);
    if (loss != Loss::None || current != openFile)
        return loss;
    // Something copied over the file in place keeps its identity: the
    // header tells, before anything is written into it.
    return HeaderOf(openFile, &iFileDescriptor) == Header::Other ? Loss::NoDatabase : Loss::None;
}

EventsConnection::Header EventsConnection::HeaderOf(
    const EventsFile::Identity &file, int *pDescriptor) const
{
    static const QByteArray header("SQLite format 3", 16);
    int iError = 0;
    QByteArray start = OpenDescriptors::ReadStart(file, int(header.size()), pDescriptor, &iError);
    if (start.isNull() && iError == 0) {
        // No descriptor of the process is open on it, so none of SQLite's
        // locks goes with the close of one of its own.
        QFile opened(strPath);
        // A read that fails gives a null array, as an unread start.
        if (opened.open(QIODevice::ReadOnly) && EventsFile::Identity::Of(strPath) == file)
            start = opened.read(header.size());
    }
    if (start.isNull())
        return Header::Unread;
    return start == header ? Header::Database : Header::Other;
}

QString EventsConnection::FollowedPath() const
{
    return WalFiles::FollowLinks(strPath);
}

void EventsConnection::CloseFile()
{
    pDatabase.reset();
    openFile = openLog = openSharedMemory = EventsFile::Identity();
    bLetGo = bLeftByOther = false;
    iFileDescriptor = -1;
}

void EventsConnection::LeaveDamagedFile(const QString &why)
{
    // Emptied just now, a file reads as no database too: it is what it is.
    const EventsFile::Identity current = EventsFile::Identity::Of(strPath);
    if (current != openFile || !current.IsEmpty())
        BeginSwitch(openFile, Loss::NoDatabase, why);
    StaysOnFile();
}

bool EventsConnection::LostLogNames() const
{
    const WalFiles logFiles(FollowedPath());
    const auto unnamed = [](const EventsFile::Identity &open, const QString &path) {
        int iError = 0;
        return open.bValid && EventsFile::Identity::Of(path, &iError) != open
            && (iError == 0 || iError == ENOENT);
    };
    return unnamed(openLog, logFiles.WalPath())
        || unnamed(openSharedMemory, logFiles.SharedMemoryPath());
}

bool EventsConnection::LeaveFile(Loss loss, bool bClosing)
{
    const WalFiles logFiles(FollowedPath());
    if (loss == Loss::Emptied || loss == Loss::NoDatabase) {
        // Its pages in the -wal would make the emptied file half of the old
        // one again: none is copied, not even as the connection closes. A
        // copy that could not be kept from it lands in a file that is set
        // aside, never opened again.
        if (!SkipCheckpointOnClose(pDatabase.get()) && !s_bToldCheckpointOnClose.exchange(true)) {
            SystemEventLog::Report(
                QObject::tr("Qt's SQLite driver does not use the SQLite library the daemon "
                            "links: as the daemon lets go of an emptied events database (%1), "
                            "SQLite may copy old events back into it. The daemon sets such a "
                            "file aside and makes %1 anew.\n")
                    .arg(strPath),
                SystemEventLog::Warning);
        }
        KeepUncopiedRows();
        logFiles.LetGo();
        return true;
    }
    if (CheckpointEventsLog(pDatabase.get(), bClosing)) {
        // Every row is in the old file itself, which keeps them if it still
        // has a name; a rotation that compressed it and deleted it may have
        // read it before (a reader held the copy back). While a reader holds
        // the log the file stays open, and is tried again at the next write
        // or hook, without holding up the thread meanwhile.
        SettleUncopiedRows();
        logFiles.LetGo();
        return true;
    }
    if (!bClosing)
        return false;
    // The -wal set aside holds them, and says where.
    SettleUncopiedRows();
    logFiles.SetAsideOwnLog();
    return true;
}

void EventsConnection::SettleUncopiedRows()
{
    if (OpenDescriptors::LinkCount(openFile) == 0)
        KeepUncopiedRows();
    else
        pFile->CopiedIntoFile();
}

void EventsConnection::LeaveEmptiedFileOfOthers(const EventsFile::Identity &emptied)
{
    BeginSwitch(emptied, Loss::Emptied);
    KeepUncopiedRows();
    WalFiles(FollowedPath()).LetGo();
    pFile->MarkLeft(emptied, this);
}

void EventsConnection::KeepUncopiedRows()
{
    unsigned uiForgotten = 0;
    QList<EventRow> lost;
    for (const EventRow &row : pFile->TakeUncopiedRows(uiForgotten)) {
        if (!waiting.Add(row))
            lost << row;
    }
    ReportLostEvents(strPath,
        QObject::tr("the file was taken away before they were copied into it"), lost, true,
        uiForgotten, QObject::tr("the daemon kept no copy of them"));
}

void EventsConnection::BeginSwitch(const EventsFile::Identity &lost, Loss loss, const QString &why)
{
    if (!pFile->BeginSwitch(lost, loss))
        return;
    SystemEventLog::Report(SwitchText(loss, strPath, why), SystemEventLog::Warning);
}

EventsConnection::Opening EventsConnection::OpenAtPath(QString *pProblem, QString *pJournalProblem)
{
    // The identity kept is that of the file opened: the path names it before
    // the opening and once SQLite has opened it, before SQLite opens a -wal
    // and -shm by the path's name. A file made, replaced or moved meanwhile
    // is looked at again.
    constexpr int MAX_TRIES = 5;
    for (int iTry = 0; iTry < MAX_TRIES; ++iTry) {
        int iError = 0;
        const EventsFile::Identity before = EventsFile::Identity::Of(strPath, &iError);
        // Emptied under another connection that has not looked since: this
        // one leaves it for both, so that the new file is made at once.
        if (before.IsEmpty() && pFile->IsOpenByOther(this, before))
            LeaveEmptiedFileOfOthers(before);
        // The file let go of is read no more once the path names it again
        // (moved straight back): it is opened anew only once no connection
        // has it open.
        if (bLetGo && before == openFile)
            CloseFile();
        const bool bNoFile = !before.bValid && iError == ENOENT;
        const bool bReplace = bNoFile || before.IsEmpty() || pFile->IsLeftForGood(before);
        // The -wal of a file another connection still has open is no
        // leftover, and no file may share its name meanwhile; a file that
        // is replaced is not opened, so a connection that let go of its
        // names may still have it open.
        if (pFile->IsOtherFileOpen(this, bReplace ? EventsFile::Identity() : before))
            return Opening::Waits;
        // Nor once the path may be opened.
        if (pDatabase)
            CloseFile();
        if (bReplace) {
            // A -wal beside no database, or beside a file replaced, belongs
            // to a file that went away; SQLite would delete it as the new
            // file is opened.
            if (!WalFiles(FollowedPath())
                     .ClearLeftovers(
                         bNoFile ? WalFiles::Beside::NoFile : WalFiles::Beside::EmptyFile, pProblem)
                || !PutNewFile(bNoFile, pProblem))
                return Opening::Failed;
            continue;
        }
        // Never handed to SQLite, which would copy a -wal beside it into it
        // as it opens it: kept aside and replaced.
        int iDescriptor = -1;
        if (HeaderOf(before, &iDescriptor) == Header::Other) {
            if (IsForeignAtLinkEnd(pProblem))
                return Opening::Refused;
            BeginSwitch(before, Loss::NoDatabase, NotBeginningAsDatabase());
            continue;
        }
        const auto moment = [](OpeningMoment at) {
            if (s_atOpeningMoments)
                s_atOpeningMoments(at);
        };
        moment(OpeningMoment::BeforeOpen);
        bool bChanged = false;
        DatabaseOpening opening;
        opening.isTheFileLookedAt = [&] {
            const EventsFile::Identity opened = EventsFile::Identity::Of(strPath);
            bChanged = !opened.bValid || opened != before;
            if (!bChanged)
                moment(OpeningMoment::BeforeFirstRead);
            return !bChanged;
        };
        pDatabase = OpenEventsDatabase(strConnection, strDirectory, &opening);
        // SQLite opens the -wal with the first read, taking its mode from the
        // file at the path: a file moved just then fails the opening.
        bChanged = bChanged || (!pDatabase && EventsFile::Identity::Of(strPath) != before);
        if (pJournalProblem)
            *pJournalProblem = opening.journalProblem;
        if (pDatabase) {
            openFile = before;
            // Those SQLite opened with it (none outside the write-ahead log).
            const WalFiles logFiles(FollowedPath());
            openLog = EventsFile::Identity::Of(logFiles.WalPath());
            openSharedMemory = EventsFile::Identity::Of(logFiles.SharedMemoryPath());
            pFile->Opened();
            return Opening::Opened;
        }
        // Another program taking up the file just then: tried again at the
        // next write or polling interval.
        if (!bChanged && opening.bBusy)
            return Opening::Waits;
        if (!bChanged && !opening.bNoDatabase) {
            if (pProblem)
                *pProblem = opening.problem;
            return Opening::Failed;
        }
        if (!bChanged)
            BeginSwitch(before, Loss::NoDatabase, opening.problem);
    }
    if (pProblem)
        *pProblem = QObject::tr("the file kept changing as it was opened");
    return Opening::Failed;
}

bool EventsConnection::IsForeignAtLinkEnd(QString *pProblem) const
{
    const QString followed = FollowedPath();
    if (pFile->WasEverOpened() || followed == strPath)
        return false;
    if (pProblem) {
        *pProblem = QObject::tr("it is a symbolic link to %1, which does not begin as a database "
                                "does; the daemon leaves that file as it is")
                        .arg(followed);
    }
    return true;
}

bool EventsConnection::PutNewFile(bool bNoFile, QString *pProblem)
{
    // Beside where a link at the path leads: the link stays.
    NewEventsFile newFile(FollowedPath(), strConnection + QStringLiteral("-new"));
    const NewEventsFile::Placed placed = newFile.Put(!bNoFile, pProblem);
    if (!newFile.Displaced().isEmpty()) {
        const QString kept = newFile.KeepDisplaced();
        if (!kept.isEmpty()) {
            SystemEventLog::Report(
                QObject::tr("What was at %1 when the daemon made the events database anew is "
                            "kept as %2.\n")
                    .arg(strPath, kept),
                SystemEventLog::Warning);
        }
    }
    return placed != NewEventsFile::Placed::Failed;
}

void EventsConnection::SetAtOpeningMoments(std::function<void(OpeningMoment)> hook)
{
    s_atOpeningMoments = std::move(hook);
}

void EventsConnection::SetAtCopyMoments(std::function<void(CopyMoment)> hook)
{
    s_atCopyMoments = std::move(hook);
}

void EventsConnection::LimitLog()
{
    // A reader that held the log while rows went in left it large; once no
    // reader holds it, the checkpoint empties it. Busy readers are not
    // waited for: the next call tries again.
    if (WalFiles(FollowedPath()).WalSize() > EVENTS_WAL_LIMIT_BYTES)
        CheckpointEventsLog(pDatabase.get(), false);
}

// ---- reading ------------------------------------------------------------------

std::unique_ptr<OxEventLog> EventsConnection::ReadEventLog()
{
    QMutexLocker locker(pFile->Lock());
    FollowSwitchOfOther();
    return ::ReadEventLog(pDatabase.get(), pFile->WaitingRows());
}

bool EventsConnection::WriteEventLogXml(QByteArray &xml)
{
    QMutexLocker locker(pFile->Lock());
    FollowSwitchOfOther();
    return ::WriteEventLogXml(pDatabase.get(), xml, pFile->WaitingRows());
}

QString EventsConnection::ReadLastEventDate(const QString &message)
{
    QMutexLocker locker(pFile->Lock());
    FollowSwitchOfOther();
    // A mail whose record waits was sent all the same.
    const QString waitingDate = pFile->LastWaitingDate(message);
    const QString stored = ::ReadLastEventDate(pDatabase.get(), message);
    return waitingDate.isNull() || (!stored.isNull() && stored > waitingDate) ? stored
                                                                              : waitingDate;
}

void EventsConnection::FollowSwitchOfOther()
{
    // The file another connection left is emptied or moved: the one at the
    // path holds what is to be read.
    if (bLeftByOther)
        FollowPath(nullptr);
}
