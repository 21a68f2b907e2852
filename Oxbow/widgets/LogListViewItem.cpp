/*
 * Tree rows built through the four QTreeWidgetItem constructors, with a remembered text colour
 * applied across the columns.
 */
#include "LogListViewItem.h"

LogListViewItem::LogListViewItem(QTreeWidget *pView) : QTreeWidgetItem(pView) { }

LogListViewItem::LogListViewItem(QTreeWidgetItem *pParent) : QTreeWidgetItem(pParent) { }

LogListViewItem::LogListViewItem(QTreeWidget *pView, QTreeWidgetItem *pAfter)
    : QTreeWidgetItem(pView, pAfter)
{
}

LogListViewItem::LogListViewItem(QTreeWidgetItem *pParent, QTreeWidgetItem *pAfter)
    : QTreeWidgetItem(pParent, pAfter)
{
}

void LogListViewItem::SetColour(const QColor &colour)
{
    m_colour = colour;
    // Inside a view the view's column count is used, so columns with no text yet are coloured too;
    // a detached item uses only its own columns.
    const int columns = treeWidget() ? treeWidget()->columnCount() : columnCount();
    for (int column = 0; column < columns; ++column)
        setForeground(column, m_colour);
}

void LogListViewItem::ResetColour()
{
    SetColour(QColor(Qt::black));
}
