#ifndef LOGLISTVIEW_H
#define LOGLISTVIEW_H

#include "DebugLogView.h"

#include <QTreeWidget>

class LogListViewItem;

// The trace log's window: one row per trace line or named value, nested by
// trace level, with a case-insensitive text search over one chosen column.
class LogListView : public QTreeWidget, public DebugLogView
{
    Q_OBJECT

public:
    explicit LogListView(QWidget *pParent = nullptr);

    // Lets the trace log open this window on its first row.
    static void InstallAsTraceWindow();

    QString GetSearchText() const { return m_searchText; }
    void SetSearchText(const QString &text) { m_searchText = text; }
    int GetSearchColumn() const { return m_searchColumn; }
    void SetSearchColumn(int column) { m_searchColumn = column; }
    // The next row from the selection holding the search text, wrapping once.
    QTreeWidgetItem *Find() const;
    static int ColumnFromChoice(const QString &choice);

    // DebugLogView
    void AddColumn(const QString &title) override;
    void Show() override;
    DebugLogRow *CreateRow(DebugLogRow *pParent, DebugLogRow *pAfter) override;
    DebugLogRow *ParentOf(DebugLogRow *pRow) const override;
    void ExpandRow(DebugLogRow *pRow) override;
    QString RowText(DebugLogRow *pRow, Column column) const override;
    void SetRowText(DebugLogRow *pRow, Column column, const QString &text) override;
    void SetRowColour(DebugLogRow *pRow, quint32 rgb) override;
    void ProcessEvents(int maxTimeMs) override;

protected:
    void keyPressEvent(QKeyEvent *pEvent) override;
    // The dialogs, separate so that tests can answer them.
    virtual bool AskSearchText(QString &text);
    virtual bool AskSearchColumn(QString &choice);
    virtual void ShowNotFound();

private:
    void Search();
    void FindNext();
    void ChooseColumn();
    void SelectFound(QTreeWidgetItem *pItem);
    bool Matches(QTreeWidgetItem *pItem) const;

    QString m_searchText;
    int m_searchColumn = 0;
};

#endif // LOGLISTVIEW_H
