#pragma once

#include "OxPolicy.h"
#include "OxSizes.h"

#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class OxBox;
class OxLogicalVolume;
class OxObject;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QHBoxLayout;
class guiDriveDisplay;
class guiSystemDisplay;

// The volume-configuration editor of one box. It edits a private working
// copy; Apply hands that copy to the main window to download and keeps it
// pending until the next snapshot of the box or a failed download gives the
// editor a box again.
class guiConfig : public QWidget
{
    Q_OBJECT
public:
    guiConfig(QWidget *parent, OxBox *pBox, guiSystemDisplay *pSystemDisplay);
    ~guiConfig() override;

    // A new state of the box; the pending download when it is that box.
    void SetBox(OxBox *pNewBox);
    // A snapshot that reports the box reconfigured: ends a pending download,
    // but never replaces undownloaded edits silently.
    void TakeReconfiguredBox(OxBox *pNewBox);
    void RestoreConfiguration(bool bAsk);
    void DownloadFailed();
    // The connection went during the install: the box may hold either
    // layout. The edits come back into the editor while the box's next
    // snapshot, whenever it comes, is awaited to say which.
    void DownloadOutcomeUnknown();
    bool IsOutcomeUnknown() const { return bOutcomeUnknown; }
    // That snapshot: installed, the box is shown as it is; not installed,
    // the edits stay for Apply.
    void DecideOutcome(OxBox *pSnapshot);
    bool IsTransitionalState() const;
    bool IsModified() const;
    void DrivesUnplugged(OxBox *pNewBox);
    void DrivesPluggedIn(OxBox *pNewBox);
    OxBox *GetBox() const { return pBox.get(); }
    bool IsAdvancedMode() const { return bAdvancedMode; }
    bool IsEditing() const { return bEditing; }

    void DeleteVolume();
    // Another box's layout rebuilt in the working copy by the policy.
    void CopyFromBox(const OxBox *pSource);
    void DeleteAllVolumes(bool bAsk);
    void EqualizeSizes(int iChangedDrive);
    int GetHotSpareDrive() const;
    void VolumeUpdated(OxLogicalVolume *pVolume);
    void FillVolumeList();
    void UpdateCapacityLeft();
    int GetSelectedMode() const;
    void SetSelectedMode(int mode);
    void SetEditing(bool b);
    OxLogicalVolume *GetSelectedVolume() const;
    guiDriveDisplay *GetDriveDisplay(unsigned uiSlot) const;
    unsigned GetNumDrives() const { return uiNumDrives; }
    // How much wider and taller the editor would have to be to show the
    // drives without scrolling; 0 where they fit.
    QSize MissingRoom() const;

    // The policy's question about foreign drives, asked through the prompter.
    static OxPolicy::ConfirmFunction ConfirmWithUser();

    // How long a commit waits for the box's next snapshot before the edits
    // come back into the editor.
    static void SetReconfigureTimeLimit(int iMilliseconds);
    static int GetReconfigureTimeLimit();

Q_SIGNALS:
    void CloseSignal();
    void ChangedConfigStyleSignal(quint32 uiAdvanced, quint32 uiHeight);
    void EnterBasicModeSignal();
    void EnterAdvancedModeSignal();
    // The selection decides whether Edit and Delete Volume make sense.
    void VolumeActionsVisibleSignal(bool bVisible);

public Q_SLOTS:
    void ChangeConfigStyle();
    void CreateNewVolume();
    void EditVolume();
    void UpdateVolume();
    void CancelEditVolume();
    void ReadFromFile();
    void SaveToFile();
    void ReadFileSuccess(OxObject *pObject);
    void ReadFileError(int code);
    void ChangedVolumeMode(int);
    void UseDriveChanged(quint32 uiDrive, bool bUse);
    void SliderValueChanged(quint32 uiDrive, int);
    void VolumeChoiceChanged();
    void CommitConfig();
    void Accept();
    void Cancel();

private:
    void BuildUserInterface();
    QWidget *BuildModeChoice(QWidget *parent);
    void ShowDrive(unsigned uiSlot);
    void AddVolumeItem(OxLogicalVolume *pVolume);
    void RefreshDrives();
    void ShowAllDrivesVolume(OxLogicalVolume *pVolume);
    void TakeWorkingCopy(std::unique_ptr<OxBox> pNewBox);
    void EndEditBeforeReplacing();
    void ApplyBasicMode();
    void SetApplyAndCancel(bool bApply, const QString &cancelText);
    void ReconfigureTimedOut();
    bool IsInBox(const OxLogicalVolume *pVolume) const;
    void SelectVolumeRow(const OxLogicalVolume *pVolume);

    std::unique_ptr<OxBox> pBox;           // the working copy; null while a download is pending
    std::unique_ptr<OxBox> pDownloadedBox; // handed to the daemon, not yet confirmed
    // The edited volume while it is out of the working copy (new, or taken
    // out by an update that has not finished).
    std::unique_ptr<OxLogicalVolume> pDetachedVolume;
    bool bNewVolume = false; // the detached volume was never in the box
    bool bOutcomeUnknown = false; // the last download's fate is not known
    std::unique_ptr<OxBox> pSentBox; // what that download sent
    guiSystemDisplay *pSystemDisplay; // not owned
    std::array<guiDriveDisplay *, MAX_NUM_DRIVES> apDriveDisplay{}; // children
    unsigned uiNumDrives = 0;
    bool bAdvancedMode = false;
    bool bEditing = false;
    int iShownMode = 6; // the mode last applied or shown, for a "No" to go back to

    QScrollArea *pScrollView = nullptr;
    QHBoxLayout *pDrivesRow = nullptr;
    QWidget *pDrivesRowWidget = nullptr;
    QGroupBox *pModeGroup = nullptr;
    QButtonGroup *pModeButtons = nullptr;
    QTreeWidget *pListOfVolumes = nullptr;
    QLabel *pCapacity = nullptr;
    QPushButton *pModeButton = nullptr;
    QPushButton *pUpdateButton = nullptr;
    QPushButton *pApplyButton = nullptr;
    QPushButton *pCancelButton = nullptr;
    QTimer *pReconfigureTimer = nullptr;
    QString strFileName;
};
