/*
 * Implements the tree row tied to one model object. Both constructors insert the row under a tree
 * or a parent row, after pAfter, and put the text in column 0. Each typed accessor checks the
 * object's type tag before a static_cast and returns null for a null object or one of another
 * type. The colour methods keep the optional field and each column's foreground role in step.
 */
#include "guiObjectListItem.h"

#include "OxBox.h"
#include "OxLogicalVolume.h"
#include "OxPhysDrive.h"
#include "OxSystem.h"

#include <QBrush>

guiObjectListItem::guiObjectListItem(
    QTreeWidget *pParent, const QString &text, OxObject *pTheObject, QTreeWidgetItem *pAfter)
    : QTreeWidgetItem(pParent, pAfter)
    , pObject(pTheObject)
{
    setText(0, text);
}

guiObjectListItem::guiObjectListItem(
    QTreeWidgetItem *pParent, const QString &text, OxObject *pTheObject, QTreeWidgetItem *pAfter)
    : QTreeWidgetItem(pParent, pAfter)
    , pObject(pTheObject)
{
    setText(0, text);
}

OxSystem *guiObjectListItem::GetSystem() const
{
    // Without the tag check the static_cast would yield a pointer of the wrong type.
    return pObject && pObject->GetType() == OxObject::TYPE_SYSTEM ? static_cast<OxSystem *>(pObject)
                                                                  : nullptr;
}

OxBox *guiObjectListItem::GetBox() const
{
    return pObject && pObject->GetType() == OxObject::TYPE_BOX ? static_cast<OxBox *>(pObject)
                                                               : nullptr;
}

OxPhysDrive *guiObjectListItem::GetPhysDrive() const
{
    return pObject && pObject->GetType() == OxObject::TYPE_PHYS_DRIVE
        ? static_cast<OxPhysDrive *>(pObject)
        : nullptr;
}

OxLogicalVolume *guiObjectListItem::GetLogicalVolume() const
{
    return pObject && pObject->GetType() == OxObject::TYPE_LOGICAL_VOLUME
        ? static_cast<OxLogicalVolume *>(pObject)
        : nullptr;
}

QColor guiObjectListItem::GetTextColor() const
{
    return textColor.value_or(QColor());
}

void guiObjectListItem::SetTextColor(const QColor &color)
{
    textColor = color;
    // qMax keeps column 0, which holds the text, coloured even if the row reports no columns.
    const int iColumns = qMax(1, columnCount());
    for (int c = 0; c < iColumns; ++c)
        setForeground(c, QBrush(color));
}

void guiObjectListItem::ClearTextColor()
{
    textColor.reset();
    // Resetting the role in every column lets the tree's default text colour show again.
    for (int c = 0; c < qMax(1, columnCount()); ++c)
        setData(c, Qt::ForegroundRole, QVariant());
}
