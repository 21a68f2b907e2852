/*
 * Keeps one EventsFile per absolute path in a process-wide registry of weak pointers, so every
 * connection to one path shares its bookkeeping: the registered connections, what became of a
 * connection's file, the file a switch under way left, the rows waiting on each connection merged
 * into one ordered list, the rows committed but not known to be copied into the file, and the
 * timing of another program's hold. For takes only the registry's mutex; every other method
 * expects the caller to hold the file's Lock().
 */
#include "EventsFile.h"

#include "EventsConnection.h"
#include "OxClock.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <map>

namespace {

QMutex s_filesMutex;
// Weak: a file's entry lives as long as a connection uses it.
std::map<QString, std::weak_ptr<EventsFile>> s_files;

} // namespace

std::shared_ptr<EventsFile> EventsFile::For(const QString &path)
{
    // Making the path absolute lets two spellings of one path share an entry; expired entries are
    // swept on each call, so a path whose connections all went away gets a fresh object with its
    // flags reset.
    const QString key = QFileInfo(path).absoluteFilePath();
    QMutexLocker locker(&s_filesMutex);
    for (auto it = s_files.begin(); it != s_files.end();)
        it = it->second.expired() ? s_files.erase(it) : std::next(it);
    // operator[] inserts an empty weak pointer for a new path; lock() on it gives null, so a new
    // object is made and stored.
    std::shared_ptr<EventsFile> pFile = s_files[key].lock();
    if (!pFile) {
        pFile = std::make_shared<EventsFile>();
        s_files[key] = pFile;
    }
    return pFile;
}

void EventsFile::Add(EventsConnection *pConnection)
{
    apConnections.push_back(pConnection);
}

void EventsFile::Remove(EventsConnection *pConnection)
{
    apConnections.erase(
        std::remove(apConnections.begin(), apConnections.end(), pConnection), apConnections.end());
}

EventsFile::Loss EventsFile::LossOf(const Identity &open, const Identity &current, int iError) const
{
    // Checked first: a file still open under its own identity but now empty is Emptied. Next, the
    // file the switch left keeps its recorded loss even when the path names it again.
    if (current == open && current.IsEmpty())
        return Loss::Emptied;
    if (open == left)
        return leftLoss;
    // A look that failed for any errno but ENOENT or ENOTDIR tells nothing; only a missing path or
    // a different file counts as Moved.
    if (current == open || (!current.bValid && iError != ENOENT && iError != ENOTDIR))
        return Loss::None;
    return Loss::Moved;
}

bool EventsFile::IsOtherFileOpen(const EventsConnection *pAsking, const Identity &current) const
{
    return std::any_of(apConnections.begin(), apConnections.end(), [&](EventsConnection *p) {
        // A connection with no valid open file never keeps another from opening the path.
        if (p == pAsking || !p->OpenFile().bValid)
            return false;
        // One that let go of its file shares no name with the path; but the
        // file may be the one the path names again.
        if (p->HasLetGo() || p->IsLeftByOther())
            return p->OpenFile() == current;
        return p->OpenFile() != current || p->OpenFile() == left;
    });
}

bool EventsFile::IsOpenByOther(const EventsConnection *pAsking, const Identity &file) const
{
    return std::any_of(apConnections.begin(), apConnections.end(), [&](EventsConnection *p) {
        return p != pAsking && p->OpenFile() == file && !p->IsLeftByOther();
    });
}

void EventsFile::MarkLeft(const Identity &file, const EventsConnection *pLeaving)
{
    for (EventsConnection *pConnection : apConnections) {
        // Connections that already let go are skipped: they have nothing left to close.
        if (pConnection != pLeaving && pConnection->OpenFile() == file && !pConnection->HasLetGo())
            pConnection->MarkLeftByOther();
    }
}

EventsConnection *EventsFile::Other(const EventsConnection *pAsking) const
{
    for (EventsConnection *pConnection : apConnections) {
        if (pConnection != pAsking)
            return pConnection;
    }
    return nullptr;
}

QList<EventRow> EventsFile::WaitingRows() const
{
    QList<EventRow> rows;
    for (const EventsConnection *pConnection : apConnections) {
        // Rows are detached so the list stays valid once the lock is released.
        for (const EventRow &row : pConnection->Waiting().Rows())
            rows.append(row.Detached());
    }
    std::stable_sort(rows.begin(), rows.end(), [](const EventRow &a, const EventRow &b) {
        // Date texts sort as times; equal dates fall back on the recording order, e.g. two rows of
        // one second with sequence 7 and 3 come out 3 first.
        return a.date < b.date || (a.date == b.date && a.uiSequence < b.uiSequence);
    });
    return rows;
}

bool EventsFile::HasWaitingRows() const
{
    return std::any_of(apConnections.begin(), apConnections.end(),
        [](EventsConnection *p) { return !p->Waiting().IsEmpty(); });
}

void EventsFile::ClearWaitingRows()
{
    for (EventsConnection *pConnection : apConnections)
        pConnection->ForgetWaiting();
}

QString EventsFile::LastWaitingDate(const QString &message) const
{
    QString last;
    for (const EventsConnection *pConnection : apConnections) {
        const QString date = pConnection->Waiting().LastDate(message);
        // Comparing the texts compares the times, by the Date format.
        if (!date.isNull() && (last.isNull() || date > last))
            last = date;
    }
    // A copy of its own: the owner's thread lets go of the row's text.
    return last.isNull() ? QString() : QString(last.constData(), last.size());
}

bool EventsFile::BeginSwitch(const Identity &lost, Loss loss)
{
    // The same lost file found again returns false, so only the first finder tells; another lost
    // file replaces the record.
    if (left == lost)
        return false;
    left = lost;
    leftLoss = loss;
    return true;
}

void EventsFile::Opened()
{
    bEverOpened = true;
    // Clearing left keeps a later file that reuses a lost file's identity from counting as lost.
    left = Identity();
    leftLoss = Loss::None;
}

bool EventsFile::IsLeftForGood(const Identity &file) const
{
    return file.bValid && file == left
        && (leftLoss == Loss::Emptied || leftLoss == Loss::NoDatabase);
}

void EventsFile::Committed(const QList<EventRow> &rows)
{
    ++uiCommits;
    for (const EventRow &row : rows) {
        const EventRow own = row.Detached();
        // At the bound, each refused Add counts one forgotten row and drops the oldest before
        // retrying; if even an empty list refuses, the row itself is the one counted and given up.
        while (!uncopied.Add(own)) {
            ++uiUncopiedForgotten;
            if (uncopied.IsEmpty())
                break;
            uncopied.RemoveFirst();
        }
    }
}

void EventsFile::CopiedIntoFile()
{
    uncopied.Clear();
    uiUncopiedForgotten = 0;
}

QList<EventRow> EventsFile::TakeUncopiedRows(unsigned &uiForgotten)
{
    const QList<EventRow> rows = uncopied.Rows();
    uiForgotten = uiUncopiedForgotten;
    // Both the rows and the count are reset, so a second call gives nothing.
    CopiedIntoFile();
    return rows;
}

bool EventsFile::TellHold(qint64 iTellAfterMs)
{
    const QDateTime now = OxClock::CurrentDateTime();
    // The first call of a hold stamps its start; with 5000 ms, calls at 0, 3000 and 6000 ms give
    // false, false, true, and later calls false until EndHold.
    if (heldSince.isNull())
        heldSince = now;
    if (bHoldTold || heldSince.msecsTo(now) < iTellAfterMs)
        return false;
    bHoldTold = true;
    return true;
}

bool EventsFile::EndHold()
{
    heldSince = QDateTime();
    // The end is told only for a hold whose start was told.
    return std::exchange(bHoldTold, false);
}
