#pragma once

#include <QColor>
#include <QTreeWidgetItem>

#include <optional>

class OxBox;
class OxLogicalVolume;
class OxObject;
class OxPhysDrive;
class OxSystem;

// A list row standing for one model object (not owned; the model must
// outlive the row), with an optional text colour of its own.
class guiObjectListItem : public QTreeWidgetItem
{
public:
    guiObjectListItem(QTreeWidget *pParent, const QString &text, OxObject *pObject,
        QTreeWidgetItem *pAfter = nullptr);
    guiObjectListItem(QTreeWidgetItem *pParent, const QString &text, OxObject *pObject,
        QTreeWidgetItem *pAfter = nullptr);

    // Each typed accessor returns the object only when it is of that type.
    OxSystem *GetSystem() const;
    OxBox *GetBox() const;
    OxPhysDrive *GetPhysDrive() const;
    OxLogicalVolume *GetLogicalVolume() const;
    OxObject *GetObject() const { return pObject; }

    // Invalid when none is set.
    QColor GetTextColor() const;
    void SetTextColor(const QColor &color);
    void ClearTextColor();

private:
    OxObject *pObject = nullptr;
    std::optional<QColor> textColor;
};
