#pragma once

#include <QMainWindow>

#include <memory>

class OxSystem;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The firmware window: picks a firmware file and the boxes that receive it.
// It lists its own copies of the boxes, so a system that a later reply
// replaces never leaves a row pointing into freed boxes.
class guiMicrocodeConfig : public QMainWindow
{
    Q_OBJECT

public:
    // The system is copied; null leaves the list empty.
    explicit guiMicrocodeConfig(const OxSystem *pSystem, QWidget *parent = nullptr);
    ~guiMicrocodeConfig() override;

    // A newer system from the daemon (copied); null keeps the rows. Boxes
    // that were selected stay selected.
    void SetSystem(const OxSystem *pSystem);

    bool IsDownloaded() const { return bDownloaded; }

public Q_SLOTS:
    void CloseSelected();
    void ShowFileChoices();
    void Download();

Q_SIGNALS:
    // The chosen boxes (copies, id, serial, versions, IC revision) with the
    // file and bank. The targets belong to this window: receivers copy them.
    void InstallMicrocodeSignal(const OxSystem &targets, const QString &fileName, int bank);

private:
    void BuildUserInterface();
    void UpdateBoxList();
    QString CopyrightNotice() const;

    std::unique_ptr<OxSystem> pSystemCopy;
    QTreeWidget *pLV = nullptr;
    QLineEdit *pFilenameField = nullptr;
    QPushButton *pBrowseButton = nullptr;
    QPushButton *pInstallButton = nullptr;
    QPushButton *pCloseButton = nullptr;
    bool bDownloaded = true;
};
