// One drive's column: the bar drawn to scale and the size controls.

#include "EditorBoxes.h"
#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiDriveDisplay.h"
#include "guiScriptedPrompter.h"
#include "guiSystemDisplay.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPhysDrive.h"
#include "OxPolicy.h"
#include "OxSystem.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace {
// The exact colours the column paints for its background and for an unplugged drive; the pixel
// checks compare them with ==.
const QColor BACKGROUND(226, 231, 255);
const QColor GREY(208, 208, 208);

// One pixel per chunk: the drive is 100 chunks, the bar 100 pixels high.
QImage Draw(const guiDriveDisplay &column, int iHeight = 100)
{
    // Painted into an 80-pixel-wide image without showing the widget, so pixel positions depend
    // only on DrawDrive.
    QImage image(80, iHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    column.DrawDrive(painter, image.width(), image.height());
    return image;
}

// A pixel counts as dark only when all three channels are below 110, which is how the tests find
// drawn text.
bool IsDark(QRgb pixel)
{
    return qRed(pixel) < 110 && qGreen(pixel) < 110 && qBlue(pixel) < 110;
}

// Counts dark pixels across the full width in rows iTop to iTop + iHeight − 1.
int DarkPixels(const QImage &image, int iTop, int iHeight)
{
    int count = 0;
    for (int y = iTop; y < iTop + iHeight; ++y)
        for (int x = 0; x < image.width(); ++x)
            count += IsDark(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// Counts pixels exactly equal to the given colour in the same rows; blended edge pixels do not
// count.
int PixelsOf(const QImage &image, int iTop, int iHeight, const QColor &color)
{
    int count = 0;
    for (int y = iTop; y < iTop + iHeight; ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == color ? 1 : 0;
    return count;
}

// Writes chunk sizes into the caller's array slot by slot and always returns 0; slots past the
// list keep what they held.
quint64 Sizes(quint64 (&sizes)[MAX_NUM_DRIVES], std::initializer_list<quint64> chunks)
{
    int slot = 0;
    for (quint64 c : chunks)
        sizes[slot++] = ChunkSectors(c);
    return 0;
}
} // namespace

class DriveDisplayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    void BandsAreDrawnToScaleInTheirColours()
    {
        auto pSystem = MakeEditorSystem();
        // Three 100-chunk drives; on drive 0 rows 0–39 are the committed SAFE volume, 40–59 the
        // uncommitted BIG one and 60–99 free room.
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100, 100});
        OxPolicy policy;
        QString error;
        quint64 sizes[MAX_NUM_DRIVES] = {};
        Sizes(sizes, {40, 40});
        OxLogicalVolume *pSafe = policy.CreateVolume(pBox, error, OxPolicy::MODE_SAFE, sizes, 2, -1);
        QVERIFY2(pSafe, qPrintable(error));
        CommitEditorBox(pBox);
        quint64 more[MAX_NUM_DRIVES] = {};
        Sizes(more, {20});
        QVERIFY(policy.CreateVolume(pBox, error, OxPolicy::MODE_BIG, more, -1, -1));

        guiDriveDisplay column(nullptr, pBox->GetDrive(0), nullptr);
        const QImage image = Draw(column);
        // Colours come from guiSystemDisplay by box id and volume number and are compared exactly.
        const QColor volume0 = guiSystemDisplay::GetVolumeColor(pBox->GetId(), 0);
        const QColor volume1 = guiSystemDisplay::GetVolumeColor(pBox->GetId(), 1);
        // Installed: solid, every pixel of the band but the label's.
        QVERIFY(PixelsOf(image, 0, 40, volume0) > 40 * 80 * 8 / 10);
        QCOMPARE(image.pixelColor(1, 2), volume0);
        // Not yet installed: hatched, the background shows between the lines.
        const int hatched = PixelsOf(image, 40, 20, volume1);
        QVERIFY(hatched > 100);
        QVERIFY(PixelsOf(image, 40, 20, BACKGROUND) > 100);
        // Free space keeps the background and carries its size.
        QCOMPARE(image.pixelColor(70, 95), BACKGROUND);
        // Dark pixels in the free rows are its size text.
        QVERIFY(DarkPixels(image, 60, 40) > 0);

        guiDriveDisplay spare(nullptr, pBox->GetDrive(2), nullptr);
        const QImage spareImage = Draw(spare);
        // On the spare drive the bottom row is in the hot-spare colour while row 10 stays
        // background.
        QCOMPARE(spareImage.pixelColor(70, 99),
                 guiSystemDisplay::GetHotSpareColor(pBox->GetId(), 2));
        QCOMPARE(spareImage.pixelColor(70, 10), BACKGROUND);

        // Resized only for the screenshot; the pixel checks above used Draw's own image.
        column.resize(120, 300);
        QVERIFY(Screenshot::Save(&column, QStringLiteral("drive-display")));
    }

    void LabelsOnlyAboveTheirHeights_data()
    {
        // Each chunk is one pixel high in Draw, so chunks is the band's height: below 15 no label,
        // 15 to 29 one line, from 30 two lines.
        QTest::addColumn<int>("chunks");
        QTest::addColumn<int>("lines");
        QTest::newRow("14 px: none") << 14 << 0;
        QTest::newRow("15 px: one") << 15 << 1;
        QTest::newRow("29 px: one") << 29 << 1;
        QTest::newRow("30 px: two") << 30 << 2;
    }

    void LabelsOnlyAboveTheirHeights()
    {
        QFETCH(int, chunks);
        QFETCH(int, lines);
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100});
        OxPolicy policy;
        QString error;
        quint64 sizes[MAX_NUM_DRIVES] = {ChunkSectors(quint64(chunks))};
        QVERIFY(policy.CreateVolume(pBox, error, OxPolicy::MODE_BIG, sizes, -1, -1));
        CommitEditorBox(pBox);
        guiDriveDisplay column(nullptr, pBox->GetDrive(0), nullptr);
        const QImage image = Draw(column);
        // The band is split in halves, e.g. 29 rows into 0–13 and 14–28; two lines must leave text
        // in both halves, one line anywhere.
        const int top = DarkPixels(image, 0, chunks / 2);
        const int bottom = DarkPixels(image, chunks / 2, chunks - chunks / 2);
        if (lines == 0)
            QCOMPARE(top + bottom, 0);
        else if (lines == 1)
            QVERIFY(top + bottom > 0);
        else
            QVERIFY(top > 0 && bottom > 0);
    }

    void UnpluggedAndUnknownDrives()
    {
        auto pSystem = MakeEditorSystem();
        // A drive of size 0 is drawn as unplugged: grey, with text.
        OxBox *pBox = MakeEditorBox(pSystem.get(), {0});
        guiDriveDisplay unplugged(nullptr, pBox->GetDrive(0), nullptr);
        QImage image = Draw(unplugged);
        QCOMPARE(image.pixelColor(60, 5), GREY);
        QVERIFY(DarkPixels(image, 0, 100) > 0);

        // A null drive draws background with text and reports id −1.
        guiDriveDisplay unknown(nullptr, nullptr, nullptr);
        image = Draw(unknown);
        QCOMPARE(image.pixelColor(60, 5), BACKGROUND);
        QVERIFY(DarkPixels(image, 0, 100) > 0);
        QCOMPARE(unknown.GetDriveId(), -1);
    }

    void SliderAndNumberFieldFollowEachOther()
    {
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100});
        guiDriveDisplay column(nullptr, pBox->GetDrive(0), nullptr);
        auto *pSlider = column.findChild<QSlider *>(QStringLiteral("Slider"));
        auto *pNumber = column.findChild<QLineEdit *>(QStringLiteral("slider num"));
        QVERIFY(pSlider && pNumber);
        // FAST mode, so checking Use takes the drive's whole free room.
        column.SetMode(OxPolicy::MODE_FAST);
        // SliderChanged counts only changes made by hand or by typing, as the counts below show.
        QSignalSpy moved(&column, &guiDriveDisplay::SliderChanged);
        QSignalSpy used(&column, &guiDriveDisplay::UseDriveChanged);
        column.SetUsed(true);
        QCOMPARE(used.count(), 1);
        // Checking Use sets the whole free room by program: not reported.
        QCOMPARE(pSlider->value(), 100);
        QCOMPARE(moved.count(), 0);
        QCOMPARE(column.GetVolumeSize(), ChunkSectors(100));

        pNumber->clear();
        // Typing 7 moves the slider to 14: the field shows half the slider value, as 21 → 10.5
        // below confirms.
        QTest::keyClicks(pNumber, QStringLiteral("7"));
        QCOMPARE(pSlider->value(), 14);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(column.GetVolumeSize(), ChunkSectors(14));
        // The validator keeps out what is no whole number.
        QTest::keyClicks(pNumber, QStringLiteral("x"));
        QCOMPARE(pNumber->text(), QStringLiteral("7"));

        pSlider->setValue(21); // by hand
        QCOMPARE(pNumber->text(), QStringLiteral("10.5"));
        QCOMPARE(moved.count(), 2);
        // Asking for 500 chunks on a 100-chunk drive returns the clamped 100 and moves the slider
        // there without a SliderChanged.
        QCOMPARE(column.SetVolumeSize(ChunkSectors(500)), ChunkSectors(100));
        QCOMPARE(pSlider->value(), 100);
        QCOMPARE(moved.count(), 2);
        // A field left empty, or past the slider's end, shows the slider's
        // size again once editing ends: that is the size the volume gets.
        for (const char *pTyped : {"", "150"}) {
            for (bool bByReturn : {true, false}) {
                pNumber->clear();
                QTest::keyClicks(pNumber, QLatin1String(pTyped));
                QCOMPARE(pSlider->value(), 100);
                if (bByReturn) {
                    QTest::keyClick(pNumber, Qt::Key_Return);
                } else {
                    // A FocusOut sent directly ends the edit the same way a change of focus would.
                    QFocusEvent leaving(QEvent::FocusOut);
                    QApplication::sendEvent(pNumber, &leaving);
                }
                QCOMPARE(pNumber->text(), QStringLiteral("50"));
                QCOMPARE(column.GetVolumeSize(), ChunkSectors(100));
            }
        }
    }

    void JbodUsesTheWholeDrive()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100});
        // Drive 0 reports 12345 sectors beyond its 100 chunks; JBOD shows that actual capacity,
        // not the chunk count.
        pBox->GetDrive(0)->SetActualCapacity(ChunkSectors(100) + 12345);
        OxPolicy policy;
        QString error;
        // Drive 1 already carries a 10-chunk BIG volume; drive 0 carries nothing.
        quint64 sizes[MAX_NUM_DRIVES] = {0, ChunkSectors(10)};
        QVERIFY(policy.CreateVolume(pBox, error, OxPolicy::MODE_BIG, sizes, -1, -1));

        guiDriveDisplay empty(nullptr, pBox->GetDrive(0), nullptr);
        empty.SetMode(OxPolicy::MODE_JBOD);
        empty.SetUsed(true);
        auto *pNumber = empty.findChild<QLineEdit *>(QStringLiteral("slider num"));
        // In JBOD the size field is read-only and shows the whole actual capacity in GB to 6
        // significant digits, as the capacity label does.
        QVERIFY(pNumber->isReadOnly());
        QCOMPARE(pNumber->text(), QString::number(SectorsToGB(ChunkSectors(100) + 12345), 'g', 6));
        auto *pCapacity = empty.findChild<QLabel *>(QStringLiteral("capacity"));
        QCOMPARE(pCapacity->text(), QStringLiteral("Cap. = ")
                                        + QString::number(SectorsToGB(ChunkSectors(100) + 12345), 'g', 6)
                                        + QStringLiteral(" GB"));

        guiDriveDisplay partitioned(nullptr, pBox->GetDrive(1), nullptr);
        partitioned.SetMode(OxPolicy::MODE_JBOD);
        QSignalSpy used(&partitioned, &guiDriveDisplay::UseDriveChanged);
        // JBOD on a drive that already holds a volume is refused: the column stays unused and
        // UseDriveChanged fires once with false as its second argument.
        partitioned.SetUsed(true);
        QVERIFY(prompter.Saw(QStringLiteral("This mode requires that the entire drive be  available")));
        QVERIFY(!partitioned.IsUsed());
        QCOMPARE(used.count(), 1);
        QCOMPARE(used.first().at(1).toBool(), false);
    }

    void AThirdVolumeOnADriveIsRefused()
    {
        guiScriptedPrompter prompter;
        auto pSystem = MakeEditorSystem();
        OxBox *pBox = MakeEditorBox(pSystem.get(), {100, 100});
        OxPolicy policy;
        QString error;
        // Drive 0 gets two 10-chunk BIG volumes and drive 1 a third.
        quint64 sizes[MAX_NUM_DRIVES] = {ChunkSectors(10)};
        QVERIFY(policy.CreateVolume(pBox, error, OxPolicy::MODE_BIG, sizes, -1, -1));
        QVERIFY(policy.CreateVolume(pBox, error, OxPolicy::MODE_BIG, sizes, -1, -1));
        quint64 other[MAX_NUM_DRIVES] = {0, ChunkSectors(10)};
        OxLogicalVolume *pThird = policy.CreateVolume(pBox, error, OxPolicy::MODE_BIG, other, -1, -1);
        QVERIFY(pThird);

        guiDriveDisplay column(nullptr, pBox->GetDrive(0), nullptr);
        column.SetMode(OxPolicy::MODE_BIG);
        // Editing the third volume in drive 0's column, Use is refused because that drive already
        // holds two volumes, and the size stays 0.
        column.EditVolume(pThird);
        column.SetUsed(true);
        QVERIFY(prompter.Saw(
            QStringLiteral("Maximum number of volumes, which is 2 per drive, has been reached.")));
        QVERIFY(!column.IsUsed());
        QCOMPARE(column.GetVolumeSize(), quint64(0));
    }
};

QTEST_MAIN(DriveDisplayTest)
#include "DriveDisplayTest.moc"
