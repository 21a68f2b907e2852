#pragma once

#include <QMainWindow>

#include <memory>

class OxBox;
class QAction;
class QMenu;
class QToolBar;
class guiConfig;
class guiPeekPokeDialog;
class guiSystemDisplay;

// The window in which one box's volume layout is edited: a frame of menus
// and tool bars around the configuration editor. Closing only hides it; the
// status tab of the box keeps it.
class guiBoxConfigWindow : public QMainWindow
{
    Q_OBJECT
public:
    guiBoxConfigWindow(OxBox *pBox, guiSystemDisplay *pSystemDisplay);
    ~guiBoxConfigWindow() override;

    // A snapshot that reports the box reconfigured.
    void SetBox(OxBox *pBox);
    void DrivesUnplugged(OxBox *pNewBox);
    void DrivesPluggedIn(OxBox *pNewBox);
    void DownloadFailed();
    void DownloadOutcomeUnknown();
    // The edits wait for the box's next snapshot to say whether an install
    // cut off by a lost connection took place.
    bool IsOutcomeUnknown() const;
    void DecideOutcome(OxBox *pSnapshot);
    bool IsModified() const;
    OxBox *GetBox() const;
    guiConfig *GetConfig() const { return pConfig; }
    guiPeekPokeDialog *GetPeekPokeDialog() const { return pPeekPokeDialog.get(); }
    void SetVolumeActionsVisible(bool bVisible);

public Q_SLOTS:
    void Close();
    void CopyOtherConfiguration();
    void CreateVolume();
    void EditVolume();
    void DeleteVolume();
    void DeleteAllVolumes();
    void RestoreInstalledConfig();
    bool GetIsTransitionalState();
    void ConfigChangedStyle(quint32 uiAdvanced, quint32 uiHeight);
    void PeekPokeBox();
    void SetBasicMode();
    void SetAdvancedMode();

protected:
    void showEvent(QShowEvent *pEvent) override;

private:
    void BuildActions();
    // As large as the editor's drives need, within the screen.
    void FitToScreen();
    QAction *NewAction(const QString &text, const QKeySequence &shortcut, const QString &icon,
                       const QString &toolTip);

    guiSystemDisplay *pSystemDisplay; // not owned
    guiConfig *pConfig = nullptr;     // child
    QMenu *pAdvancedMenu = nullptr;
    QToolBar *pBasicToolBar = nullptr;
    QToolBar *pAdvancedToolBar = nullptr;
    std::unique_ptr<guiPeekPokeDialog> pPeekPokeDialog; // a top-level window of its own
    QAction *pEditVolumeAction = nullptr;
    QAction *pDeleteVolumeAction = nullptr;
};
