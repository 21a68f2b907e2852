// Two connections to one events file in a folder of their own, as the
// daemon's main thread and its monitor hold them, with what the system log
// is told and helpers that look at the files as another program would.

#pragma once

#include "DatabaseTestSupport.h"
#include "EventsConnection.h"
#include "EventsDatabase.h"
#include "LostEvents.h"
#include "OpenDescriptors.h"
#include "OxCharCodes.h"
#include "SystemEventLog.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

// A list as one line, for comparisons whose failure shows it.
inline std::string Text(const QStringList &list)
{
    return list.join(QLatin1Char('|')).toStdString();
}

class EventsConnectionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tempDir.isValid());
        SystemEventLog::SetSink([this](const QString &text, SystemEventLog::MessageType type, int,
                                    uint) { reports << QString::number(type) + text; });
        ResetLostEventReports();
        pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
        pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
        ASSERT_TRUE(pMain && pMonitor);
    }

    void TearDown() override
    {
        pMain.reset();
        pMonitor.reset();
        SystemEventLog::SetSink(nullptr);
        ResetLostEventReports();
    }

    QString Path() const { return tempDir.filePath(EVENTS_DATABASE_FILE); }
    QString MovedPath() const { return Path() + QStringLiteral(".1"); }
    // mv Ox_Events.db.1 Ox_Events.db: over the file at the path, if any.
    bool MoveBack() const
    {
        return ::rename(QFile::encodeName(MovedPath()).constData(),
                   QFile::encodeName(Path()).constData())
            == 0;
    }

    // The messages of the file at the path, oldest first.
    static QStringList Messages(const QString &path)
    {
        QStringList messages;
        for (const QVariantList &row :
            SelectFileRows(path, QStringLiteral("SELECT Message FROM Events ORDER BY rowid")))
            messages << DecodeCharCodes(row[0].toString());
        return messages;
    }

    static void Record(EventsConnection *pConnection, const char *pMessage)
    {
        pConnection->Record(NewEventRow(QString(), QString(), QString(), QLatin1String(pMessage)));
    }

    QStringList Reports(const QString &part) const { return reports.filter(part); }

    // The messages of a copy of the file alone, without its -wal: what a
    // compressed rotation or a copytruncate keeps. (The copy's descriptor
    // drops this process's locks on the file, which no other program here
    // needs.)
    QStringList MessagesOfTheFileAlone() const
    {
        const QString copy = tempDir.filePath(QStringLiteral("alone.db"));
        QFile::remove(copy);
        QFile::copy(Path(), copy);
        return Messages(copy);
    }

    // Leaves at the path what a daemon killed just after it recorded the
    // message leaves when the row was not yet copied into the file: the
    // file without it, its -wal with it (emptied when asked) and its -shm.
    void LeaveCrashImage(const char *pMessage, bool bWalEmptied = false)
    {
        const QString crash = tempDir.filePath(QStringLiteral("crash"));
        ASSERT_TRUE(QDir().mkpath(crash));
        const char *const suffixes[] = { "", "-wal", "-shm" };
        {
            DatabaseConnection pKilled
                = OpenEventsDatabase(UniqueConnectionName("killed-"), tempDir.path());
            ASSERT_NE(pKilled, nullptr);
            ASSERT_FALSE(InsertEvents(pKilled.get(),
                { NewEventRow(QString(), QString(), QString(), QLatin1String(pMessage)) })
                             .isValid());
            if (bWalEmptied) {
                ASSERT_TRUE(CheckpointEventsLog(pKilled.get(), true));
            }
            for (const char *pSuffix : suffixes) {
                ASSERT_TRUE(QFile::copy(Path() + QLatin1String(pSuffix),
                    QDir(crash).filePath(EVENTS_DATABASE_FILE + QLatin1String(pSuffix))));
            }
        }
        for (const char *pSuffix : suffixes) {
            QFile::remove(Path() + QLatin1String(pSuffix));
            ASSERT_TRUE(
                QFile::rename(QDir(crash).filePath(EVENTS_DATABASE_FILE + QLatin1String(pSuffix)),
                    Path() + QLatin1String(pSuffix)));
        }
    }

    // Puts a file holding one row with the message over the path, as `mv
    // copy.db Ox_Events.db` does.
    void MoveCopyOverThePath(const QString &message) const
    {
        const QString copyFolder = tempDir.filePath(QStringLiteral("copy"));
        ASSERT_TRUE(QDir().mkpath(copyFolder));
        {
            DatabaseConnection pCopy
                = OpenEventsDatabase(UniqueConnectionName("copy-"), copyFolder);
            ASSERT_FALSE(InsertEvents(pCopy.get(), { NewEventRow({}, {}, {}, message) }).isValid());
        }
        ASSERT_EQ(
            std::rename(
                QFile::encodeName(QDir(copyFolder).filePath(EVENTS_DATABASE_FILE)).constData(),
                QFile::encodeName(Path()).constData()),
            0);
    }

    // The set-aside copies of a -wal in the folder.
    QStringList KeptLogs() const
    {
        return QDir(tempDir.path())
            .entryList({ EVENTS_DATABASE_FILE + QStringLiteral("-wal.*") }, QDir::Files);
    }

    // The files kept aside where a new events file was put.
    QStringList KeptFiles() const
    {
        return QDir(tempDir.path())
            .entryList({ EVENTS_DATABASE_FILE + QStringLiteral(".set-aside-*") }, QDir::Files);
    }

    // Both connections closed, the folder emptied, and both opened again.
    void StartAfresh()
    {
        pMain.reset();
        pMonitor.reset();
        QDir(tempDir.path()).removeRecursively();
        QDir().mkpath(tempDir.path());
        reports.clear();
        pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
        pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
        ASSERT_TRUE(pMain && pMonitor);
    }

    // Records the row while another program holds the file for writing,
    // then lets that program go: the row, the only one waiting, waits.
    void RecordWhileHeld(EventsConnection *pConnection, const char *pMessage)
    {
        DatabaseConnection pHolder = OpenRawConnection(Path());
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("BEGIN IMMEDIATE")));
        Record(pConnection, pMessage);
        ASSERT_EQ(pConnection->CountWaiting(), 1);
        ASSERT_TRUE(ExecuteStatement(pHolder.get(), QStringLiteral("ROLLBACK")));
    }

    // Both connections closed, the file gone, a link put at the path to a
    // file in the folder "elsewhere", and both opened again through it; the
    // link's end.
    QString OpenThroughALink()
    {
        pMain.reset();
        pMonitor.reset();
        for (const char *pSuffix : { "", "-wal", "-shm" })
            QFile::remove(Path() + QLatin1String(pSuffix));
        const QString elsewhere = tempDir.filePath(QStringLiteral("elsewhere"));
        QDir().mkpath(elsewhere);
        const QString target = QDir(elsewhere).filePath(QStringLiteral("events.db"));
        if (!QFile::link(target, Path()))
            return QString();
        pMain = EventsConnection::Open(UniqueConnectionName("main-"), tempDir.path());
        pMonitor = EventsConnection::Open(UniqueConnectionName("monitor-"), tempDir.path());
        return pMain && pMonitor ? target : QString();
    }

    // Whether the -wal and -shm at the path are those the connections use.
    bool LogFilesAreTheConnections() const
    {
        return OpenDescriptors::IsOpen(Path() + QStringLiteral("-wal"))
            && OpenDescriptors::IsOpen(Path() + QStringLiteral("-shm"));
    }

    QTemporaryDir tempDir;
    FixedClock clock { QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)) };
    QStringList reports; // each with its type's number first
    std::unique_ptr<EventsConnection> pMain;
    std::unique_ptr<EventsConnection> pMonitor;
};
