/*
 * Checks the event log window's table and count label against logs built here. MakeLog fills an
 * OxEventLog with tagged events. SetEventLog replaces the table rows from a log, or empties the
 * table on null, and AddEvent puts one event first. Row reads a row back as text so whole rows can
 * be compared at once. Further tests cover the message column's width, the shown-of-total label,
 * and the Refresh and Close buttons.
 */
#include "guiEventLog.h"
#include "OxEvent.h"
#include "OxEventLog.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

// The tag becomes the last digit of the seconds, so a one-character tag such as 3 gives 2026-12-14
// 10:00:03. The message ends in a newline, which ShowsFiveColumnsInLogOrder expects the table not
// to show.
OxEvent *MakeEvent(const QString &tag)
{
    auto *pEvent = new OxEvent;
    pEvent->SetDate("2026-12-14 10:00:0" + tag);
    pEvent->SetBoxSN("BOX-" + tag);
    pEvent->SetManufacturer("Maker-" + tag);
    pEvent->SetDriveSN("DRV-" + tag);
    pEvent->SetMessage("Message " + tag + "\n");
    return pEvent;
}

OxEventLog MakeLog(const QStringList &tags)
{
    OxEventLog log;
    for (const QString &tag : tags)
        log.AddEvent(MakeEvent(tag));
    return log;
}

// A missing item reads as an empty string, so every row gives exactly one entry per column.
QStringList Row(QTableWidget *pTable, int row)
{
    QStringList texts;
    for (int column = 0; column < pTable->columnCount(); ++column)
        texts << (pTable->item(row, column) ? pTable->item(row, column)->text() : QString());
    return texts;
}

} // namespace

class guiEventLogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Before any log is set, the table has 100 rows. After a log is set, rows follow log order
    // (tag 3 first), and columns run Date, Box SN, Drive SN, Drive Manufacturer, Message, which
    // differs from the order of MakeEvent's setters. Cells must not be editable.
    void ShowsFiveColumnsInLogOrder()
    {
        guiEventLog w;
        QTableWidget *pTable = w.Table();
        QCOMPARE(pTable->rowCount(), 100);
        QStringList titles;
        for (int column = 0; column < pTable->columnCount(); ++column)
            titles << pTable->horizontalHeaderItem(column)->text();
        QCOMPARE(
            titles, QStringList({ "Date", "Box SN", "Drive SN", "Drive Manufacturer", "Message" }));

        OxEventLog log = MakeLog({ "3", "2", "1" });
        w.SetEventLog(&log);
        QCOMPARE(pTable->rowCount(), 3);
        QCOMPARE(Row(pTable, 0),
            QStringList({ "2026-12-14 10:00:03", "BOX-3", "DRV-3", "Maker-3", "Message 3" }));
        QCOMPARE(Row(pTable, 2).at(1), QStringLiteral("BOX-1"));
        QVERIFY(!(pTable->item(0, 0)->flags() & Qt::ItemIsEditable));
    }

    // A shorter log shrinks the table to its own row count, and a null log leaves no rows.
    void ANewLogReplacesTheRowsAndNoneEmptiesThem()
    {
        guiEventLog w;
        OxEventLog longer = MakeLog({ "5", "4", "3" });
        w.SetEventLog(&longer);
        OxEventLog shorter = MakeLog({ "6" });
        w.SetEventLog(&shorter);
        QCOMPARE(w.Table()->rowCount(), 1);
        QCOMPARE(Row(w.Table(), 0).at(1), QStringLiteral("BOX-6"));
        w.SetEventLog(nullptr);
        QCOMPARE(w.Table()->rowCount(), 0);
    }

    // AddEvent inserts above the existing rows and does not resize columns, so column 1 keeps its
    // earlier width despite the much longer box serial.
    void ASingleEventComesFirstAndKeepsTheWidths()
    {
        guiEventLog w;
        OxEventLog log = MakeLog({ "2", "1" });
        w.SetEventLog(&log);
        const int width = w.Table()->columnWidth(1);
        std::unique_ptr<OxEvent> pEvent(MakeEvent("3"));
        pEvent->SetBoxSN("A-MUCH-LONGER-BOX-SERIAL-NUMBER");
        w.AddEvent(pEvent.get());
        QCOMPARE(w.Table()->rowCount(), 3);
        QCOMPARE(Row(w.Table(), 0).at(1), QStringLiteral("A-MUCH-LONGER-BOX-SERIAL-NUMBER"));
        QCOMPARE(Row(w.Table(), 1).at(1), QStringLiteral("BOX-2"));
        QCOMPARE(w.Table()->columnWidth(1), width);
    }

    // The Message column, index 4, must end inside the viewport even for one very long message,
    // while both the cell and its tooltip keep the full text. QTRY_VERIFY polls because the layout
    // may settle only after further events.
    void ALongMessageKeepsItsColumnInsideTheWindow()
    {
        guiEventLog w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        OxEventLog log = MakeLog({ "2", "1" });
        const QString text = "Getting ready to write Box config\n"
            + QStringLiteral("<OxBox id='0' SerialNumber='66, 79, 88'> ").repeated(40).trimmed();
        log.GetEventAt(0)->SetMessage(text);
        // Filled twice, as Refresh does on a window already laid out.
        w.SetEventLog(&log);
        QCoreApplication::processEvents();
        w.SetEventLog(&log);
        QTableWidget *pTable = w.Table();
        QHeaderView *pHeader = pTable->horizontalHeader();
        QTRY_VERIFY(pHeader->sectionViewportPosition(4) + pHeader->sectionSize(4)
            <= pTable->viewport()->width());
        QCOMPARE(pTable->item(0, 4)->toolTip(), text);
        QCOMPARE(pTable->item(0, 4)->text(), text);
    }

    void SaysHowManyItShowsOfHowManyTheDaemonHolds()
    {
        // Set so that 200000 prints as 200,000. It is reset to C at the end so later tests see the
        // default.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        guiEventLog w;
        QLabel *pCount = w.CountLabel();
        QVERIFY(pCount);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!pCount->isVisible());
        // A total of 0 means the daemon gave none, and 3 equals the number shown. Both hide the
        // label; only a total above the shown count shows it.
        const struct
        {
            quint64 uiTotal; // as the daemon said; 0: it did not
            const char *pText; // null: nothing said
        } rows[] = {
            { 200000, "Showing the newest 3 of 200,000 events." },
            { 0, nullptr },
            { 3, nullptr },
            { 4, "Showing the newest 3 of 4 events." },
        };
        for (const auto &row : rows) {
            OxEventLog log = MakeLog({ "3", "2", "1" });
            log.SetTotalEvents(row.uiTotal);
            w.SetEventLog(&log);
            QCOMPARE(pCount->isVisible(), row.pText != nullptr);
            if (row.pText)
                QCOMPARE(pCount->text(), QLatin1String(row.pText));
        }
        // One more event arrives: one more shown, one more held.
        std::unique_ptr<OxEvent> pEvent(MakeEvent("4"));
        // AddEvent raises both counts by one, so 3 of 4 becomes 4 of 5.
        w.AddEvent(pEvent.get());
        QCOMPARE(pCount->text(), QStringLiteral("Showing the newest 4 of 5 events."));
        w.SetEventLog(nullptr);
        QVERIFY(!pCount->isVisible());
        QLocale::setDefault(QLocale::c());
    }

    // Each Refresh click emits RefreshEventLogSignal once, and Close only hides the window.
    void RefreshAsksAgainAndCloseHides()
    {
        guiEventLog w;
        QSignalSpy spy(&w, &guiEventLog::RefreshEventLogSignal);
        w.show();
        w.findChild<QPushButton *>("Refresh")->click();
        w.findChild<QPushButton *>("Refresh")->click();
        QCOMPARE(spy.count(), 2);
        w.findChild<QPushButton *>("Close")->click();
        QVERIFY(w.isHidden());
    }
};

QTEST_MAIN(guiEventLogTest)
#include "guiEventLogTest.moc"
