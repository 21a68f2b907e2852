/*
 * The optional field records whether the cell has a colour of its own, and the set and clear
 * methods keep the item's brushes in step with it.
 */
#include "guiColorTableItem.h"

#include <QBrush>

guiColorTableItem::guiColorTableItem(const QString &text, EditType eEditType)
    : QTableWidgetItem(text)
{
    if (eEditType == Never)
        setFlags(flags() & ~Qt::ItemIsEditable);
}

QColor guiColorTableItem::GetBackgroundColor() const
{
    return backgroundColor.value_or(QColor());
}

void guiColorTableItem::SetBackgroundColor(const QColor &color)
{
    // Setting the same colour again leaves the brushes untouched.
    if (backgroundColor == color)
        return;
    backgroundColor = color;
    setBackground(QBrush(color));
    // Dark text on every state colour, whatever the palette says.
    setForeground(QBrush(Qt::black));
}

void guiColorTableItem::ClearBackgroundColor()
{
    if (!backgroundColor)
        return;
    backgroundColor.reset();
    // Clearing both roles hands background and text colour back to the view's defaults.
    setData(Qt::BackgroundRole, QVariant());
    setData(Qt::ForegroundRole, QVariant());
}
