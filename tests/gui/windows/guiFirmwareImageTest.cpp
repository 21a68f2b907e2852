/*
 * Checks the static helpers of guiFirmwareImage. Read loads a firmware file into a byte array
 * after checking its size, VersionText formats a version from image bytes, and VersionNumber turns
 * version text into a number for ordering. Test files are written into a QTemporaryDir with
 * guiTestFirmware::WriteFile, and images are built with MakeImage.
 */
#include "guiFirmwareImage.h"
#include "guiTestFirmware.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class guiFirmwareImageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Accepted sizes run from 0x10000 to 0x10003 bytes. Sizes of 0xFFFF, 0x10004 and 0 are refused
    // as the wrong size.
    void ReadsOnlyRegularFilesOfTheImageSize_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("expected");
        QTest::newRow("image") << 0x10000 << int(guiFirmwareImage::READ_OK);
        QTest::newRow("three bytes more") << 0x10003 << int(guiFirmwareImage::READ_OK);
        QTest::newRow("one byte short") << 0xFFFF << int(guiFirmwareImage::READ_WRONG_SIZE);
        QTest::newRow("four bytes more") << 0x10004 << int(guiFirmwareImage::READ_WRONG_SIZE);
        QTest::newRow("empty") << 0 << int(guiFirmwareImage::READ_WRONG_SIZE);
    }

    void ReadsOnlyRegularFilesOfTheImageSize()
    {
        QFETCH(int, size);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fw.bin"));
        QVERIFY(guiTestFirmware::WriteFile(path, QByteArray(size, '\x5A')));
        QByteArray image;
        QCOMPARE(int(guiFirmwareImage::Read(path, image)), expected);
        // On success the buffer holds the whole file, extra bytes included; on refusal it is left
        // empty.
        QCOMPARE(image.size(), expected == guiFirmwareImage::READ_OK ? size : 0);
    }

    // Neither may block or read gigabytes.
    void RefusesFifoHugeFileDirectoryAndMissingAtOnce()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo.bin"));
        // A FIFO with no writer would block a plain read, and the sparse file of 4 << 30 bytes (4
        // GiB) would be costly to load. The five second limit checks that Read refuses both
        // without reading them.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString huge = dir.filePath(QStringLiteral("huge.bin"));
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(4) << 30)); // sparse
        }
        QElapsedTimer timer;
        timer.start();
        QByteArray image;
        QCOMPARE(guiFirmwareImage::Read(fifo, image), guiFirmwareImage::READ_FAILED);
        QCOMPARE(guiFirmwareImage::Read(huge, image), guiFirmwareImage::READ_WRONG_SIZE);
        QCOMPARE(guiFirmwareImage::Read(dir.path(), image), guiFirmwareImage::READ_FAILED);
        QCOMPARE(guiFirmwareImage::Read(dir.filePath(QStringLiteral("none.bin")), image),
            guiFirmwareImage::READ_FAILED);
        // An empty path fails in the same way as a missing file.
        QCOMPARE(guiFirmwareImage::Read(QString(), image), guiFirmwareImage::READ_FAILED);
        QVERIFY(image.isEmpty());
        QVERIFY(timer.elapsed() < 5000);
    }

    // Major and minor print as lowercase hex without leading zeros, so 0x0002 and 0x0010 give
    // 2.10. A zero-filled 16-byte buffer is expected to give empty text.
    void VersionTextIsHexadecimalWithoutLeadingZeros()
    {
        QCOMPARE(guiFirmwareImage::VersionText(guiTestFirmware::MakeImage(0x0002, 0x0010)),
            QStringLiteral("2.10"));
        QCOMPARE(guiFirmwareImage::VersionText(guiTestFirmware::MakeImage(0x1A, 0xBEEF)),
            QStringLiteral("1a.beef"));
        QCOMPARE(guiFirmwareImage::VersionText(QByteArray(16, '\0')), QString());
    }

    void VersionsCompareAsHexadecimalNumbers_data()
    {
        QTest::addColumn<QString>("older");
        QTest::addColumn<QString>("newer");
        // Each part is compared as a hex number: 2.9 is below 2.10 because 0x9 < 0x10, and a.0 is
        // above 9.0. Unknown text, empty text and text with three parts are all expected to rank
        // below 0.1 and 1.0.
        QTest::newRow("2.9 < 2.10") << "2.9"
                                    << "2.10";
        QTest::newRow("1.9 < 1.10") << "1.9"
                                    << "1.10";
        QTest::newRow("1.ff < 2.0") << "1.ff"
                                    << "2.0";
        QTest::newRow("9.0 < a.0") << "9.0"
                                   << "a.0";
        QTest::newRow("unknown < 0.1") << "unknown"
                                       << "0.1";
        QTest::newRow("empty < 1.0") << ""
                                     << "1.0";
        QTest::newRow("three parts count as 0") << "1.2.3"
                                                << "0.1";
    }

    void VersionsCompareAsHexadecimalNumbers()
    {
        QFETCH(QString, older);
        QFETCH(QString, newer);
        QVERIFY(guiFirmwareImage::VersionNumber(older) < guiFirmwareImage::VersionNumber(newer));
    }

    void SameVersionIsNotNewer()
    {
        // Leading zeros in a part do not change the number, and unknown maps to 0.
        QCOMPARE(guiFirmwareImage::VersionNumber(QStringLiteral("2.10")),
            guiFirmwareImage::VersionNumber(QStringLiteral("2.010")));
        QCOMPARE(guiFirmwareImage::VersionNumber(QStringLiteral("unknown")), 0u);
    }
};

QTEST_MAIN(guiFirmwareImageTest)
#include "guiFirmwareImageTest.moc"
