#include "WaitingEvents.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>

#include <map>
#include <utility>

namespace {

struct Queue
{
    QList<EventRow> rows;
    qsizetype iTextBytes = 0;
};

// By connection name and file. A queue that empties is dropped.
using QueueKey = std::pair<QString, QString>;

QMutex s_queuesMutex;
std::map<QueueKey, Queue> s_queues;

} // namespace

WaitingEvents::WaitingEvents(QSqlDatabase *pDatabase)
    : strConnection(pDatabase ? pDatabase->connectionName() : QString())
    , strDatabase(pDatabase ? pDatabase->databaseName() : QString())
{
}

bool WaitingEvents::IsEmpty() const
{
    return Count() == 0;
}

int WaitingEvents::Count() const
{
    QMutexLocker locker(&s_queuesMutex);
    const auto found = s_queues.find({ strConnection, strDatabase });
    return found == s_queues.end() ? 0 : int(found->second.rows.size());
}

bool WaitingEvents::Add(const EventRow &row)
{
    QMutexLocker locker(&s_queuesMutex);
    Queue &queue = s_queues[{ strConnection, strDatabase }];
    const qsizetype iBytes = row.TextBytes();
    if (queue.rows.size() >= MAX_ROWS || queue.iTextBytes + iBytes > MAX_TEXT_BYTES) {
        if (queue.rows.isEmpty())
            s_queues.erase({ strConnection, strDatabase });
        return false;
    }
    queue.rows.append(row);
    queue.iTextBytes += iBytes;
    return true;
}

QList<EventRow> WaitingEvents::Rows() const
{
    QMutexLocker locker(&s_queuesMutex);
    const auto found = s_queues.find({ strConnection, strDatabase });
    return found == s_queues.end() ? QList<EventRow>() : found->second.rows;
}

void WaitingEvents::Clear()
{
    QMutexLocker locker(&s_queuesMutex);
    s_queues.erase({ strConnection, strDatabase });
}

QString WaitingEvents::LastDate(const QString &databaseName, const QString &message)
{
    QMutexLocker locker(&s_queuesMutex);
    const QString *pLast = nullptr;
    for (const auto &[key, queue] : s_queues) {
        if (key.second != databaseName)
            continue;
        for (const EventRow &row : queue.rows) {
            if (row.message == message && (!pLast || row.date > *pLast))
                pLast = &row.date;
        }
    }
    // A copy of its own: the owner's thread frees the row's text.
    return pLast ? QString(pLast->constData(), pLast->size()) : QString();
}
