#ifndef LOGLISTVIEWITEM_H
#define LOGLISTVIEWITEM_H

#include "DebugLogView.h"

#include <QColor>
#include <QTreeWidgetItem>

// One row of the trace window, drawn in its own text colour.
class LogListViewItem : public QTreeWidgetItem, public DebugLogRow
{
public:
    explicit LogListViewItem(QTreeWidget *pView);
    explicit LogListViewItem(QTreeWidgetItem *pParent);
    LogListViewItem(QTreeWidget *pView, QTreeWidgetItem *pAfter);
    LogListViewItem(QTreeWidgetItem *pParent, QTreeWidgetItem *pAfter);

    void SetColour(const QColor &colour);
    QColor GetColour() const { return m_colour; }
    void ResetColour();

private:
    QColor m_colour = QColor(Qt::black);
};

#endif // LOGLISTVIEWITEM_H
