#include "EventsFile.h"

#include "EventsConnection.h"
#include "FileHolders.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <map>

#include <sys/stat.h>

namespace {

QMutex s_filesMutex;
// Weak: a file's entry lives as long as a connection uses it.
std::map<QString, std::weak_ptr<EventsFile>> s_files;

} // namespace

EventsFile::Identity EventsFile::Identity::Of(const QString &path, int *pError)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (pError)
            *pError = errno;
        return Identity();
    }
    return { status.st_dev, status.st_ino, true };
}

std::shared_ptr<EventsFile> EventsFile::For(const QString &path)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    QMutexLocker locker(&s_filesMutex);
    for (auto it = s_files.begin(); it != s_files.end();)
        it = it->second.expired() ? s_files.erase(it) : std::next(it);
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

bool EventsFile::IsOtherFileOpen(const EventsConnection *pAsking, const Identity &current) const
{
    return std::any_of(apConnections.begin(), apConnections.end(), [&](EventsConnection *p) {
        return p != pAsking && p->OpenFile().bValid && p->OpenFile() != current;
    });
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
        for (const EventRow &row : pConnection->Waiting().Rows())
            rows.append(row.Detached());
    }
    std::stable_sort(rows.begin(), rows.end(), [](const EventRow &a, const EventRow &b) {
        return a.date < b.date || (a.date == b.date && a.uiSequence < b.uiSequence);
    });
    return rows;
}

QString EventsFile::LastWaitingDate(const QString &message) const
{
    QString last;
    for (const EventsConnection *pConnection : apConnections) {
        const QString date = pConnection->Waiting().LastDate(message);
        if (!date.isNull() && (last.isNull() || date > last))
            last = date;
    }
    // A copy of its own: the owner's thread lets go of the row's text.
    return last.isNull() ? QString() : QString(last.constData(), last.size());
}

bool EventsFile::BeginSwitch(const Identity &lost, const Identity &sharedMemory)
{
    if (left == lost)
        return false;
    left = lost;
    leftSharedMemory = sharedMemory;
    leftHolders.clear();
    bWaitTold = false;
    return true;
}

qint64 EventsFile::LeftFileHolder()
{
    if (!left.bValid)
        return 0;
    const FileHolders locks;
    const std::set<qint64> onFile = locks.Of(left);
    // Without a -shm (no write-ahead log) nothing is shared but the file.
    const std::set<qint64> onMemory
        = leftSharedMemory.bValid ? locks.Of(leftSharedMemory) : onFile;
    // A program that opened the file under another name has a -shm of its
    // own. One that opened it at the path lets go of the -shm before it
    // deletes the -wal and -shm by name, and of the file last: once seen
    // holding both, it counts for as long as it holds the file.
    std::set<qint64> still;
    for (const qint64 pid : onFile) {
        if (onMemory.count(pid) != 0 || leftHolders.count(pid) != 0)
            still.insert(pid);
    }
    leftHolders = still;
    return still.empty() ? 0 : *still.begin();
}

bool EventsFile::TakeWaitReport()
{
    if (bWaitTold)
        return false;
    bWaitTold = true;
    return true;
}

bool EventsFile::Opened()
{
    const bool bWaited = bWaitTold;
    left = Identity();
    leftSharedMemory = Identity();
    leftHolders.clear();
    bWaitTold = false;
    return bWaited;
}
