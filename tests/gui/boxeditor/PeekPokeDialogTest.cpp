// The peek/poke dialog's own checks, without a daemon: addresses, lengths,
// cells, the write question, and how a read result is shown.

#include "GuiTestEnvironment.h"
#include "Screenshot.h"
#include "guiPeekPokeDialog.h"
#include "guiScriptedPrompter.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

// No daemon is involved: each test builds its own dialog and scripted prompter, and every check
// runs on the dialog alone.
class PeekPokeDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { GuiTestEnvironment::Prepare(); }

    // Both spellings of the address give 0x100, so the text is read as hex whether or not it has
    // the 0x prefix.
    void AddressesAndLengths()
    {
        guiScriptedPrompter prompter;
        guiPeekPokeDialog dialog(nullptr, QStringLiteral("BOX"));
        auto *pAddress = dialog.findChild<QLineEdit *>(QStringLiteral("Address field"));
        quint32 address = 0;
        for (const char *pText : {"100", "0x100"}) {
            pAddress->setText(QLatin1String(pText));
            QVERIFY(dialog.GetAddress(address));
            QCOMPARE(address, 0x100u);
        }
        pAddress->setText(QStringLiteral("zz"));
        // A text that does not parse is refused with a warning, and the field is reset to "0x0" so
        // the next read finds a valid address.
        QVERIFY(!dialog.GetAddress(address));
        QCOMPARE(prompter.LastText(), QStringLiteral("The address is invalid.  Reset to 0"));
        QCOMPARE(pAddress->text(), QStringLiteral("0x0"));

        // The length starts at 1, so a result of 0 shows that GetLength wrote it; a fresh dialog's
        // length reads as 0.
        quint32 length = 1;
        QVERIFY(dialog.GetLength(length));
        QCOMPARE(length, 0u);
        // With a length of 0 the write stops at a notice instead of going further.
        dialog.WriteData();
        QCOMPARE(prompter.LastText(), QStringLiteral("The length is 0, so no data to write."));
        // Nothing above the table's 512 bytes can be typed.
        auto *pLength = dialog.findChild<QLineEdit *>(QStringLiteral("Length field"));
        const struct
        {
            const char *typed;
            const char *kept;
        } typing[] = {{"512", "512"}, {"600", "60"}, {"513", "51"}, {"5120", "512"}};
        for (const auto &row : typing) {
            pLength->clear();
            QTest::keyClicks(pLength, QLatin1String(row.typed));
            QCOMPARE(pLength->text(), QLatin1String(row.kept));
        }
        // Never cut down unseen.
        dialog.SetLength(600);
        // SetLength puts in a value that typing could not. GetLength then fails with a warning
        // instead of quietly clamping it to 512.
        QVERIFY(!dialog.GetLength(length));
        QCOMPARE(prompter.LastText(), QStringLiteral("The length can be at most 512 bytes."));
    }

    void CellsTakeBytesTypedByHand()
    {
        guiScriptedPrompter prompter;
        guiPeekPokeDialog dialog(nullptr, QStringLiteral("BOX"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTableWidget *pTable = dialog.GetTable();
        // The first key starts the cell's editor and the rest are typed into that editor. Return
        // commits the text.
        const auto typeInto = [pTable](int iRow, int iColumn, const QString &text) {
            pTable->setCurrentCell(iRow, iColumn);
            QTest::keyClick(pTable, text.at(0).toLatin1()); // opens the cell's editor
            // While the cell is being edited, its editor is the QLineEdit under the viewport.
            auto *pEditor = pTable->viewport()->findChild<QLineEdit *>();
            QVERIFY(pEditor);
            QTest::keyClicks(pEditor, text.mid(1));
            QTest::keyClick(pEditor, Qt::Key_Return);
        };
        typeInto(0, 0, QStringLiteral("0x11"));
        // The editor hands its text over on the next turn of the event loop.
        QTRY_COMPARE(pTable->item(0, 0)->text(), QStringLiteral("0x11"));
        // A double click edits the cell as it stands.
        const QRect cell = pTable->visualItemRect(pTable->item(0, 1));
        // The single click makes the cell current before the double click opens its editor.
        QTest::mouseClick(pTable->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(pTable->viewport(), Qt::LeftButton, {}, cell.center());
        auto *pEditor = pTable->viewport()->findChild<QLineEdit *>();
        QVERIFY(pEditor && pEditor->isVisible());
        // Selecting everything makes "zz" replace the cell's text instead of being added to it.
        pEditor->selectAll();
        QTest::keyClicks(pEditor, QStringLiteral("zz"));
        QTest::keyClick(pEditor, Qt::Key_Return);
        // The cells take any text; it is checked only when a write converts it.
        QTRY_COMPARE(pTable->item(0, 1)->text(), QStringLiteral("zz"));

        // What is no hex byte is refused before anything is sent.
        dialog.SetLength(2);
        // A length of 2 covers cells (0, 0) and (0, 1), given as (row, column), so the "zz" left
        // in (0, 1) fails the conversion.
        dialog.WriteData();
        QCOMPARE(prompter.LastText(),
                 QStringLiteral("Unable to convert the text at (0, 1) to an hexidecimal byte"));
        typeInto(0, 1, QStringLiteral("fe"));
        QTRY_COMPARE(pTable->item(0, 1)->text(), QStringLiteral("fe"));
        // Declining the confirmation stops the write. The question still shows that both cells
        // converted.
        prompter.AnswerNo();
        dialog.WriteData();
        QVERIFY(prompter.LastText().startsWith(QStringLiteral("Do you really want to write 2 bytes")));
        QVERIFY(Screenshot::Save(&dialog, QStringLiteral("peek-poke-typed")));
        // Every prompt that appeared was one the test expected.
        QVERIFY(prompter.unexpected.isEmpty());
    }

    void ReadResultAndWriteChecks()
    {
        guiScriptedPrompter prompter;
        guiPeekPokeDialog dialog(nullptr, QStringLiteral("BOX"));
        // Three bytes read at address 0x10.
        dialog.ShowData(QByteArray("\x0a\xff\x10", 3), 0x10);
        QTableWidget *pTable = dialog.GetTable();
        QCOMPARE(pTable->verticalHeaderItem(0)->text(), QStringLiteral("0x0010"));
        // Each row holds 8 bytes, so row 63 starts at 0x10 + 63 * 8 = 0x208, and the 64 rows make
        // up the 512-byte table.
        QCOMPARE(pTable->verticalHeaderItem(63)->text(), QStringLiteral("0x0208"));
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("Address field"))->text(),
                 QStringLiteral("0x10"));
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("Length field"))->text(),
                 QStringLiteral("3"));
        // Bytes are shown as 0x followed by two hex digits. Cells past the third byte are blank,
        // down to the last cell (63, 7).
        QCOMPARE(pTable->item(0, 0)->text(), QStringLiteral("0x0a"));
        QCOMPARE(pTable->item(0, 1)->text(), QStringLiteral("0xff"));
        QCOMPARE(pTable->item(0, 3)->text(), QString());
        QCOMPARE(pTable->item(63, 7)->text(), QString());

        // A length of 4 takes in the blank cell (0, 3), which cannot be converted.
        dialog.SetLength(4);
        dialog.WriteData();
        QCOMPARE(prompter.LastText(),
                 QStringLiteral("Unable to convert the text at (0, 3) to an hexidecimal byte"));
        // "100" is read as hex 0x100, which is 256 and does not fit in one byte.
        pTable->item(0, 3)->setText(QStringLiteral("100"));
        dialog.WriteData();
        QCOMPARE(prompter.LastText(),
                 QStringLiteral("The value at (0, 3) is too big (1 byte of data allowed)"));
        pTable->item(0, 3)->setText(QStringLiteral("ff"));
        // Address mode 2 is named "Scp Mode" in the question.
        dialog.SetAddressMode(2);
        prompter.AnswerNo();
        dialog.WriteData();
        QCOMPARE(prompter.LastText(),
                 QStringLiteral("Do you really want to write 4 bytes at address 0x10 at address "
                                "mode = Scp Mode?"));
        // Declining the write leaves the typed cell as it was.
        QCOMPARE(pTable->item(0, 3)->text(), QStringLiteral("ff"));

        // An empty result leaves the headers, and so the table, unchanged.
        dialog.ShowData(QByteArray(), 0x40); // an empty result changes nothing
        QCOMPARE(pTable->verticalHeaderItem(0)->text(), QStringLiteral("0x0010"));
        // Reset clears the cells to "0x0" but keeps the address mode.
        dialog.Reset();
        QCOMPARE(pTable->item(0, 0)->text(), QStringLiteral("0x0"));
        QCOMPARE(dialog.GetAddressMode(), 2);
        QVERIFY(prompter.unexpected.isEmpty());
    }
};

QTEST_MAIN(PeekPokeDialogTest)
#include "PeekPokeDialogTest.moc"
