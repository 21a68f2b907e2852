// The list and table item classes.

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "guiColorTableItem.h"
#include "guiObjectListItem.h"

#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

class ItemClassesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A row built on a box returns it from GetBox and GetObject, while the accessors for the other
    // types return null.
    void ObjectAccessorsReturnOnlyTheirType()
    {
        QTreeWidget list;
        OxBox box;
        auto *pRow = new guiObjectListItem(&list, QStringLiteral("box"), &box);
        QCOMPARE(pRow->GetBox(), &box);
        QCOMPARE(pRow->GetObject(), static_cast<OxObject *>(&box));
        QVERIFY(!pRow->GetLogicalVolume());
        QVERIFY(!pRow->GetSystem());
        QVERIFY(!pRow->GetPhysDrive());
        QCOMPARE(pRow->text(0), QStringLiteral("box"));

        // A row with a null object, here nested under another row, returns null from every
        // accessor checked.
        auto *pEmpty = new guiObjectListItem(pRow, QStringLiteral("none"), nullptr);
        QVERIFY(!pEmpty->GetBox() && !pEmpty->GetObject() && !pEmpty->GetLogicalVolume());
    }

    void ColoursAreReplacedAndCleared()
    {
        QTreeWidget list;
        auto *pRow = new guiObjectListItem(&list, QStringLiteral("row"), nullptr);
        QVERIFY(!pRow->GetTextColor().isValid());
        // Setting a colour a second time replaces the first, both in the stored colour and in the
        // brush the view draws with.
        pRow->SetTextColor(Qt::red);
        pRow->SetTextColor(Qt::blue);
        QCOMPARE(pRow->GetTextColor(), QColor(Qt::blue));
        QCOMPARE(pRow->foreground(0).color(), QColor(Qt::blue));
        pRow->ClearTextColor();
        QVERIFY(!pRow->GetTextColor().isValid());
        // Clearing removes the role's data altogether, leaving an empty QVariant instead of a
        // stored invalid colour.
        QCOMPARE(pRow->data(0, Qt::ForegroundRole), QVariant());

        QTableWidget table(1, 1);
        auto *pCell = new guiColorTableItem;
        table.setItem(0, 0, pCell);
        // A guiColorTableItem cannot be edited in place.
        QVERIFY(!(pCell->flags() & Qt::ItemIsEditable));
        QVERIFY(!pCell->GetBackgroundColor().isValid());
        pCell->SetBackgroundColor(QColor(1, 2, 3));
        pCell->SetBackgroundColor(QColor(4, 5, 6));
        QCOMPARE(pCell->GetBackgroundColor(), QColor(4, 5, 6));
        QCOMPARE(pCell->background().color(), QColor(4, 5, 6));
        pCell->ClearBackgroundColor();
        QVERIFY(!pCell->GetBackgroundColor().isValid());
        QCOMPARE(pCell->data(Qt::BackgroundRole), QVariant());
    }
};

QTEST_MAIN(ItemClassesTest)
#include "ItemClassesTest.moc"
