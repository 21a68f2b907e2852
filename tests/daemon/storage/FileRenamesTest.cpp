// The renames beside the events file on any file system SQLite works on:
// with renameat2's flags, with hard links only, or with neither (some FUSE
// mounts, VirtualBox shared folders), where a rename goes only to a name
// found free just before, and the system log says once what that costs.

#include "DatabaseTestSupport.h"
#include "NoLinkFileSystem.h"

#include "EventsDatabase.h"
#include "FileRenames.h"
#include "NewEventsFile.h"
#include "SystemEventLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>
#include <string>

namespace {

std::string Text(const QStringList &list)
{
    return list.join(QLatin1Char('|')).toStdString();
}

// The file systems: as the kernel has it here, and without flags or links.
struct FileSystem
{
    const char *pName;
    bool bNoLinks;
};
const FileSystem FILE_SYSTEMS[]
    = { { "renameat2 with flags", false }, { "neither renameat2's flags nor hard links", true } };

const QString TOLD = QStringLiteral("would be replaced");

class FileRenamesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tempDir.isValid());
        ForgetToldRenameWithoutLinks();
        SystemEventLog::SetSink([this](const QString &text, SystemEventLog::MessageType type, int,
                                    uint) { reports << QString::number(type) + text; });
    }

    void TearDown() override
    {
        SystemEventLog::SetSink(nullptr);
        ForgetToldRenameWithoutLinks();
    }

    // A fresh folder of the case's file system.
    QString Folder(const FileSystem &fileSystem)
    {
        const QString folder = tempDir.filePath(QString::number(++iFolders));
        EXPECT_TRUE(QDir().mkpath(folder));
        pNoLinks.reset();
        if (fileSystem.bNoLinks)
            pNoLinks = std::make_unique<NoLinkFileSystem>(folder);
        reports.clear();
        return folder;
    }

    static void Write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray Read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    static QStringList Names(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir tempDir;
    int iFolders = 0;
    std::unique_ptr<NoLinkFileSystem> pNoLinks;
    FixedClock clock { QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)) };
    QStringList reports; // each with its type's number first
};

// A rename never replaces a file at the new name, and a stamped name takes
// the next free one; without flags or links the system log says so once,
// naming the folder, however many renames follow.
TEST_F(FileRenamesTest, ARenameNeverReplacesAFileThatHasTheNewName)
{
    for (const FileSystem &fileSystem : FILE_SYSTEMS) {
        SCOPED_TRACE(fileSystem.pName);
        const int iRefusedBefore = NoLinkFileSystem::CountRefused();
        const QDir folder(Folder(fileSystem));
        Write(folder.filePath("a"), "a");
        Write(folder.filePath("b"), "b");
        Write(folder.filePath("c"), "c");

        EXPECT_EQ(RenameNoReplace(folder.filePath("a"), folder.filePath("free")), 0);
        EXPECT_EQ(RenameNoReplace(folder.filePath("b"), folder.filePath("free")), EEXIST);
        EXPECT_EQ(RenameNoReplace(folder.filePath("missing"), folder.filePath("else")), ENOENT);
        EXPECT_EQ(Text(Names(folder.path())), "b|c|free");
        EXPECT_EQ(Read(folder.filePath("free")), "a");
        EXPECT_EQ(Read(folder.filePath("b")), "b");

        const QString prefix = folder.filePath("kept.");
        EXPECT_EQ(RenameToStampedName(folder.filePath("b"), prefix), prefix + "20261214-100000");
        EXPECT_EQ(RenameToStampedName(folder.filePath("c"), prefix), prefix + "20261214-100000-2");
        EXPECT_EQ(Read(prefix + "20261214-100000"), "b");
        EXPECT_EQ(Read(prefix + "20261214-100000-2"), "c");

        const QStringList told = reports.filter(TOLD);
        EXPECT_EQ(NoLinkFileSystem::CountRefused() > iRefusedBefore, fileSystem.bNoLinks);
        if (!fileSystem.bNoLinks) {
            EXPECT_TRUE(told.isEmpty()) << Text(reports);
            continue;
        }
        ASSERT_EQ(told.size(), 1) << Text(reports);
        EXPECT_TRUE(told[0].startsWith(QString::number(SystemEventLog::Warning)));
        EXPECT_TRUE(told[0].contains(folder.path())) << told[0].toStdString();
    }
}

// A new events file is put where the path names no file, and in place of an
// empty file or one that is no database, whose bytes are kept; a file that
// came to the path meanwhile is never replaced. Nothing is left under a new
// file's name.
TEST_F(FileRenamesTest, ANewEventsFileIsPutInPlaceOnEveryFileSystem)
{
    for (const FileSystem &fileSystem : FILE_SYSTEMS) {
        SCOPED_TRACE(fileSystem.pName);
        const QDir folder(Folder(fileSystem));
        const QString path = folder.filePath(EVENTS_DATABASE_FILE);
        // An events file without rows, as SQLite reads it.
        const auto isEventsFile = [&path] {
            const QList<QVariantList> rows
                = SelectFileRows(path, QStringLiteral("SELECT count(*) FROM Events"));
            return rows.size() == 1 && rows[0].value(0).toString() == QStringLiteral("0");
        };
        QString problem;

        NewEventsFile first(path, UniqueConnectionName("new-"));
        ASSERT_EQ(first.Put(false, &problem), NewEventsFile::Placed::InPlace)
            << problem.toStdString();
        EXPECT_TRUE(isEventsFile());
        EXPECT_TRUE(first.Displaced().isEmpty());

        NewEventsFile taken(path, UniqueConnectionName("new-"));
        EXPECT_EQ(taken.Put(false, &problem), NewEventsFile::Placed::PathTaken);

        ASSERT_TRUE(QFile::resize(path, 0));
        NewEventsFile overEmpty(path, UniqueConnectionName("new-"));
        ASSERT_EQ(overEmpty.Put(true, &problem), NewEventsFile::Placed::InPlace)
            << problem.toStdString();
        EXPECT_TRUE(isEventsFile());
        EXPECT_TRUE(overEmpty.KeepDisplaced().isEmpty());

        Write(path, "no database, kept");
        NewEventsFile overOther(path, UniqueConnectionName("new-"));
        ASSERT_EQ(overOther.Put(true, &problem), NewEventsFile::Placed::InPlace)
            << problem.toStdString();
        EXPECT_TRUE(isEventsFile());
        const QString kept = overOther.KeepDisplaced();
        EXPECT_TRUE(kept.startsWith(path + QStringLiteral(".set-aside-"))) << kept.toStdString();
        EXPECT_EQ(Read(kept), "no database, kept");

        const QStringList left = folder.entryList({ EVENTS_DATABASE_FILE + QStringLiteral(".*") });
        EXPECT_EQ(Text(left), Text({ QFileInfo(kept).fileName() }));
        EXPECT_EQ(reports.filter(TOLD).size(), fileSystem.bNoLinks ? 1 : 0) << Text(reports);
    }
}

} // namespace
