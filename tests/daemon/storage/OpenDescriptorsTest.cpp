// The start of a file read through a descriptor the process has open on it:
// a read that fails is told apart from a file that begins otherwise, which
// alone may have the events file switched.

#include "OpenDescriptors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A descriptor open while it lives.
class Descriptor
{
public:
    explicit Descriptor(const QString &path, int iFlags = O_RDONLY)
        : iDescriptor(::open(QFile::encodeName(path).constData(), iFlags | O_CLOEXEC))
    {
    }
    ~Descriptor()
    {
        if (iDescriptor >= 0)
            ::close(iDescriptor);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int Get() const { return iDescriptor; }

private:
    int iDescriptor;
};

TEST(OpenDescriptorsTest, AReadThatFailsIsNoStartOfTheFile)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString database = dir.filePath(QStringLiteral("database"));
    const QString shortFile = dir.filePath(QStringLiteral("short"));
    for (const auto &[path, bytes] :
        { std::pair { database, QByteArray("SQLite format 3\0 and more", 25) },
            std::pair { shortFile, QByteArray("notes") } }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    const struct
    {
        const char *pName;
        QString path;
        QByteArray start; // null: no start read
        int iError;
    } cases[] = {
        { "a database", database, QByteArray("SQLite format 3", 16), 0 },
        { "a file shorter than the start", shortFile, QByteArray("notes"), 0 },
        // pread(2) fails on a directory as it may on a disk's EIO.
        { "a read that fails", dir.path(), QByteArray(), EISDIR },
    };
    for (const auto &way : cases) {
        SCOPED_TRACE(way.pName);
        const Descriptor open(way.path);
        ASSERT_GE(open.Get(), 0);
        int iDescriptor = open.Get();
        int iError = -1;
        const QByteArray start
            = OpenDescriptors::ReadStart(FileIdentity::Of(way.path), 16, &iDescriptor, &iError);
        EXPECT_EQ(start.isNull(), way.start.isNull());
        EXPECT_EQ(start, way.start);
        EXPECT_EQ(iError, way.iError);
        EXPECT_EQ(iDescriptor, open.Get());
    }
}

} // namespace
