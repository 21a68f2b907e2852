#pragma once

#include <QDialog>

#include <memory>

class OxBox;
class OxSystem;
class QTreeWidget;
class QTreeWidgetItem;

// Picks the box whose layout is copied into the box being edited. Lists its
// own copy of the system, so a reply that replaces the installed system
// while the dialog is open leaves it intact.
class guiListOfBoxes : public QDialog
{
    Q_OBJECT
public:
    guiListOfBoxes(QWidget *parent, const OxSystem *pSystem, const OxBox *pLeaveOut);
    ~guiListOfBoxes() override;

    // The box of the selected row (a volume row gives its box); null when
    // nothing is selected. Belongs to the dialog.
    const OxBox *GetSelectedBox() const;
    QTreeWidget *GetListView() const { return pListView; }

public Q_SLOTS:
    void AcceptBox(QTreeWidgetItem *pItem);

private:
    void BuildDialog(const OxBox *pLeaveOut);
    void AddBox(const OxBox *pBox);
    int WidthForAllColumns();

    std::unique_ptr<OxSystem> pSystem;
    QTreeWidget *pListView = nullptr;
};
