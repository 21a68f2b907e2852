/*
 * Exercises a tree-based log window. Find walks rows in tree order, starts after the selected row
 * and wraps round, and can be limited to one column. Key presses open search dialogs, which a
 * scripted subclass answers in place of real ones. Fill builds the same three top-level rows with
 * one child for each search test. The last test installs the window as the trace window and routes
 * DebugLog output into it.
 */
#include "DebugLog.h"
#include "LogListView.h"
#include "LogListViewItem.h"

#include <QTest>

namespace {

// Answers the window's dialogs without showing them.
class ScriptedLogListView : public LogListView
{
public:
    // Handed back by AskSearchText as the typed text; bAccept is returned as the result of both
    // dialogs.
    QString answerText;
    QString answerColumn;
    bool bAccept = true;
    int notFoundCount = 0;

protected:
    bool AskSearchText(QString &text) override
    {
        text = answerText;
        return bAccept;
    }
    bool AskSearchColumn(QString &choice) override
    {
        choice = answerColumn;
        return bAccept;
    }
    // Counts not-found reports in place of showing a message.
    void ShowNotFound() override { ++notFoundCount; }
};

} // namespace

class LogListViewTest : public QObject
{
    Q_OBJECT

private:
    // rows: "alpha" > ("error in child"), "beta", "gamma error"
    void Fill(LogListView &view)
    {
        // Columns are numbered in this order, so 2 is "Hex Value" and 3 is "Value".
        for (const char *title : { "Message...", "Variable", "Hex Value", "Value" })
            view.AddColumn(QString::fromLatin1(title));
        auto *pAlpha = new LogListViewItem(&view);
        pAlpha->setText(0, QStringLiteral("alpha"));
        auto *pChild = new LogListViewItem(pAlpha);
        pChild->setText(0, QStringLiteral("error in child"));
        // Passing the previous sibling places beta after alpha, and gamma after beta, at top
        // level.
        auto *pBeta = new LogListViewItem(&view, pAlpha);
        pBeta->setText(0, QStringLiteral("beta"));
        // Only beta carries text outside column 0, which lets the tests tell a column-0 search
        // from a column-3 one.
        pBeta->setText(3, QStringLiteral("value holds ERROR"));
        auto *pGamma = new LogListViewItem(&view, pBeta);
        pGamma->setText(0, QStringLiteral("gamma error"));
    }

private Q_SLOTS:
    void findWalksOnFromTheSelectionAndWraps()
    {
        LogListView view;
        Fill(view);
        view.SetSearchText(QStringLiteral("ERROR"));
        // With nothing selected, the first hit in tree order is alpha's child; "ERROR" matching
        // "error" shows the match ignores case.
        QTreeWidgetItem *pFirst = view.Find();
        QVERIFY(pFirst);
        QCOMPARE(pFirst->text(0), QStringLiteral("error in child"));
        view.topLevelItem(2)->setSelected(true); // gamma: the last row
        QCOMPARE(view.Find()->text(0), QStringLiteral("error in child"));
        view.clearSelection();
        view.topLevelItem(0)->child(0)->setSelected(true);
        // Starting from the child, beta is passed over although its column 3 holds "ERROR", so
        // without SetSearchColumn only column 0 is searched.
        QCOMPARE(view.Find()->text(0), QStringLiteral("gamma error"));
    }

    void findsTheSelectedRowWhenOnlyItMatches()
    {
        LogListView view;
        Fill(view);
        view.SetSearchText(QStringLiteral("beta"));
        view.topLevelItem(1)->setSelected(true);
        // The walk wraps all the way back, so the selected row itself is returned when it is the
        // only match.
        QCOMPARE(view.Find(), view.topLevelItem(1));
    }

    void searchesOnlyTheChosenColumn()
    {
        LogListView view;
        Fill(view);
        view.SetSearchColumn(3);
        view.SetSearchText(QStringLiteral("gamma"));
        // "gamma" appears only in column 0, which is no longer searched.
        QVERIFY(!view.Find());
        view.SetSearchText(QStringLiteral("holds"));
        QCOMPARE(view.Find(), view.topLevelItem(1));
    }

    void keysOpenTheirDialogs()
    {
        ScriptedLogListView view;
        Fill(view);
        // With no search text set, Ctrl+G selects no row.
        QTest::keyClick(&view, Qt::Key_G, Qt::ControlModifier); // nothing searched yet
        QVERIFY(view.selectedItems().isEmpty());
        view.answerText = QStringLiteral("nowhere");
        QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
        // A miss is reported once through ShowNotFound instead of selecting a row.
        QCOMPARE(view.notFoundCount, 1);
        view.answerText = QStringLiteral("beta");
        QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(view.selectedItems().value(0), view.topLevelItem(1));
        // The chosen entry is a column title followed by " ( col N)", and N becomes the search
        // column.
        view.answerColumn = QStringLiteral("Hex Value ( col 2)");
        QTest::keyClick(&view, Qt::Key_C);
        QCOMPARE(view.GetSearchColumn(), 2);
        view.answerColumn = QStringLiteral("Value ( col 3)");
        // Shift+F asks no dialog, so the answer set above is never read and column 2 stays.
        QTest::keyClick(&view, Qt::Key_F, Qt::ShiftModifier); // not a search key
        QCOMPARE(view.GetSearchColumn(), 2);
    }

    void traceLogOpensRowsInTheWindow()
    {
        LogListView::InstallAsTraceWindow();
        DebugLog log;
        log.SetMuted(false);
        log.SetMaxDepth(20);
        log.SetWindowOutput(true);
        // Each newline-ended line becomes a row; Indent nests what follows under the last
        // top-level row until Unindent.
        log << "first\n";
        log.Indent();
        log.LogValue("count", 3, "file.cpp", 7);
        log.Unindent();
        log << "second\n";
        auto *pWindow = qobject_cast<LogListView *>(QApplication::topLevelWidgets().value(0));
        QVERIFY(pWindow);
        QCOMPARE(pWindow->topLevelItemCount(), 2);
        QCOMPARE(pWindow->topLevelItem(0)->text(0), QStringLiteral("first"));
        QTreeWidgetItem *pValue = pWindow->topLevelItem(0)->child(0);
        QVERIFY(pValue);
        QCOMPARE(pValue->text(1), QStringLiteral("count"));
        // A value row holds the name in column 1 and the value in hex in column 2.
        QCOMPARE(pValue->text(2), QStringLiteral("0x3"));
        QCOMPARE(pWindow->topLevelItem(1)->text(0), QStringLiteral("second"));
        // Clears the maker installed at the start and deletes the window the log opened.
        DebugLogView::SetMaker(nullptr);
        delete pWindow;
    }
};

QTEST_MAIN(LogListViewTest)
#include "LogListViewTest.moc"
