/*
 * Implements the trace window as a QTreeWidget whose rows are LogListViewItem objects, cast back
 * from the DebugLogRow pointers the trace log passes in. InstallAsTraceWindow registers a maker
 * that builds a new view on each call. Keys drive the search: Ctrl+F asks for text and finds it,
 * Ctrl+G repeats the last search, C chooses the column searched. Find walks forward in tree order
 * from just past the selection and wraps once to the top, stopping at the selection.
 */
#include "LogListView.h"

#include "LogListViewItem.h"
#include "ProductInfo.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTreeWidgetItemIterator>

namespace {

// Tree order: the item, its children, then its next sibling.
QTreeWidgetItem *NextInTreeOrder(QTreeWidgetItem *pItem)
{
    QTreeWidgetItemIterator it(pItem);
    ++it;
    // Null past the last item, which Find turns into a start from the top.
    return *it;
}

LogListViewItem *AsItem(DebugLogRow *pRow)
{
    // Relies on every row handed in having been made by CreateRow of this view.
    return static_cast<LogListViewItem *>(pRow);
}

} // namespace

LogListView::LogListView(QWidget *pParent) : QTreeWidget(pParent)
{
    // Starts with no columns; AddColumn appends them one at a time as the trace log names them.
    setColumnCount(0);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::StrongFocus);
    setRootIsDecorated(true);
    setAllColumnsShowFocus(true);
    // Sorting stays off so that rows keep the places CreateRow gives them.
    setSortingEnabled(false);
}

void LogListView::InstallAsTraceWindow()
{
    // Each call builds a new view with no parent and hands it to the caller.
    DebugLogView::SetMaker([]() -> DebugLogView * { return new LogListView; });
}

int LogListView::ColumnFromChoice(const QString &choice)
{
    // Matched as substrings of the dialog's entries, in this order: "Hex Value ( col 2)" also
    // contains "Value" but meets "Hex" first and gives 2; a choice matching none gives -1.
    static const char *const KEYS[] = { "Mess", "Var", "Hex", "Value", "File", "Line" };
    for (int column = 0; column < 6; ++column) {
        if (choice.contains(QLatin1String(KEYS[column])))
            return column;
    }
    return -1;
}

bool LogListView::Matches(QTreeWidgetItem *pItem) const
{
    // An empty search text matches every row, since any text contains the empty string.
    return pItem->text(m_searchColumn).contains(m_searchText, Qt::CaseInsensitive);
}

QTreeWidgetItem *LogListView::Find() const
{
    if (topLevelItemCount() == 0)
        return nullptr;
    // Needed only because the iterator over the whole tree takes a non-const view; nothing is
    // changed.
    auto *pSelf = const_cast<LogListView *>(this);
    const QList<QTreeWidgetItem *> selection = selectedItems();
    QTreeWidgetItem *pSelected = selection.isEmpty() ? nullptr : selection.first();
    // Starting after the selection lets Ctrl+G move on instead of finding the same row again.
    QTreeWidgetItem *pStart = pSelected ? NextInTreeOrder(pSelected) : nullptr;
    if (!pStart)
        pStart = topLevelItem(0);
    // An iterator built on an item runs on past its siblings to all later rows of the tree, not
    // just its subtree.
    for (QTreeWidgetItemIterator it(pStart); *it; ++it) {
        if (Matches(*it))
            return *it;
    }
    // Without a selection the first pass already covered every row.
    if (!pSelected)
        return nullptr;
    // The wrap runs from the top up to and including the selected row: with rows A, B and C, B
    // selected and only B matching, the first pass misses C, this pass misses A and returns B.
    for (QTreeWidgetItemIterator it(pSelf); *it; ++it) {
        if (Matches(*it))
            return *it;
        if (*it == pSelected)
            break;
    }
    return nullptr;
}

void LogListView::keyPressEvent(QKeyEvent *pEvent)
{
    const bool bCtrl = pEvent->modifiers() & Qt::ControlModifier;
    // Only F and G need Ctrl; C opens the column chooser with or without modifiers, and every
    // other key gets the tree's own handling.
    if (bCtrl && pEvent->key() == Qt::Key_F)
        Search();
    else if (bCtrl && pEvent->key() == Qt::Key_G)
        FindNext();
    else if (pEvent->key() == Qt::Key_C)
        ChooseColumn();
    else
        QTreeWidget::keyPressEvent(pEvent);
}

bool LogListView::AskSearchText(QString &text)
{
    bool bOk = false;
    // bOk stays false when the dialog is cancelled.
    text = QInputDialog::getText(this, tr("Log Search"), tr("Input text to search:"),
                                 QLineEdit::Normal, QString(), &bOk);
    return bOk;
}

bool LogListView::AskSearchColumn(QString &choice)
{
    const QStringList items = { tr("Message ( col 0)"),   tr("Variable ( col 1)"),
                                tr("Hex Value ( col 2)"), tr("Value ( col 3)"),
                                tr("FileName ( col 4)"),  tr("Line no. ( col 5)") };
    bool bOk = false;
    // The current column is preselected and the list is not editable.
    choice = QInputDialog::getItem(this, tr("Log find"), tr("Specify the column to be searched:"),
                                   items, m_searchColumn, false, &bOk);
    return bOk;
}

void LogListView::ShowNotFound()
{
    QMessageBox::information(this, ProductInfo::GetProductName(),
                             tr("Unable to find '") + m_searchText + tr(" in the listview."));
}

void LogListView::Search()
{
    // Cleared before asking, so after a cancelled dialog the search text is empty and Ctrl+G does
    // nothing.
    m_searchText.clear();
    QString text;
    const bool bAccepted = AskSearchText(text);
    m_searchText = bAccepted ? text : QString();
    if (!bAccepted)
        return;
    if (QTreeWidgetItem *pFound = Find())
        SelectFound(pFound);
    else
        ShowNotFound();
}

void LogListView::FindNext()
{
    // Unlike Search, a miss here is silent.
    if (m_searchText.isEmpty())
        return;
    if (QTreeWidgetItem *pFound = Find())
        SelectFound(pFound);
}

void LogListView::ChooseColumn()
{
    QString choice;
    if (!AskSearchColumn(choice))
        return;
    const int column = ColumnFromChoice(choice);
    // A choice that maps to no column keeps the previous one.
    if (column >= 0)
        m_searchColumn = column;
}

void LogListView::SelectFound(QTreeWidgetItem *pItem)
{
    // Cleared first so the found row is the only one selected, which is where the next Find
    // starts.
    clearSelection();
    pItem->setSelected(true);
    setCurrentItem(pItem);
    scrollToItem(pItem);
}

void LogListView::AddColumn(const QString &title)
{
    QStringList titles;
    // Rebuilds the full label list, since setHeaderLabels replaces every label.
    for (int column = 0; column < columnCount(); ++column)
        titles << headerItem()->text(column);
    titles << title;
    setColumnCount(int(titles.size()));
    setHeaderLabels(titles);
}

void LogListView::Show()
{
    show();
}

DebugLogRow *LogListView::CreateRow(DebugLogRow *pParent, DebugLogRow *pAfter)
{
    // The new item goes to its parent or to this view, which then own it.
    if (pParent && pAfter)
        return new LogListViewItem(AsItem(pParent), AsItem(pAfter));
    if (pParent)
        return new LogListViewItem(AsItem(pParent));
    if (pAfter)
        return new LogListViewItem(this, AsItem(pAfter));
    return new LogListViewItem(this);
}

DebugLogRow *LogListView::ParentOf(DebugLogRow *pRow) const
{
    // parent() is null for top-level rows, so those give null too.
    return pRow ? static_cast<LogListViewItem *>(AsItem(pRow)->parent()) : nullptr;
}

void LogListView::ExpandRow(DebugLogRow *pRow)
{
    if (pRow)
        AsItem(pRow)->setExpanded(true);
}

QString LogListView::RowText(DebugLogRow *pRow, Column column) const
{
    // Column values index the tree columns directly, so COL_VALUE reads column 3.
    return pRow ? AsItem(pRow)->text(column) : QString();
}

void LogListView::SetRowText(DebugLogRow *pRow, Column column, const QString &text)
{
    if (pRow)
        AsItem(pRow)->setText(column, text);
}

void LogListView::SetRowColour(DebugLogRow *pRow, quint32 rgb)
{
    // QColor::fromRgb ignores the alpha byte and makes the colour opaque: 0xFF0000 is red.
    if (pRow)
        AsItem(pRow)->SetColour(QColor::fromRgb(rgb));
}

void LogListView::ProcessEvents(int maxTimeMs)
{
    // Lets the window repaint and take input while the trace log is busy, for at most maxTimeMs.
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxTimeMs);
}
