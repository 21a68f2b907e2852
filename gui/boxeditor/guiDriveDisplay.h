#pragma once

#include <QFrame>

class OxLogicalVolume;
class OxPhysDrive;
class QCheckBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QPainter;
class QSlider;
class guiSystemDisplay;

// One drive slot's column in the configuration editor: the drive drawn to
// scale, its capacity, and in advanced mode the controls that say how much
// of it the edited volume uses. Sizes are sectors; the slider counts chunks
// (half GB); texts show GB.
class guiDriveDisplay : public QFrame
{
    Q_OBJECT
public:
    // Bands at most this high carry no label; below the second, one line.
    static constexpr int MIN_LABEL_HEIGHT = 14;
    static constexpr int TWO_LINE_HEIGHT = 30;

    guiDriveDisplay(QWidget *parent, OxPhysDrive *pDrive, guiSystemDisplay *pSystemDisplay);
    ~guiDriveDisplay() override;

    void SetDrive(OxPhysDrive *pNewDrive);
    OxPhysDrive *GetDrive() const { return pDrive; }
    int GetDriveId() const;
    void SetMode(int mode);
    int GetMode() const { return iMode; }
    void ResetControls(bool bEnableUse);
    void Refresh();
    void ShowVolume(OxLogicalVolume *pVolume);
    void EditVolume(OxLogicalVolume *pVolume);
    void EndEdit();
    quint64 GetVolumeSize() const;
    quint64 SetVolumeSize(quint64 requested);
    quint64 GetFreeCapacity() const;
    bool IsUsed() const;
    void SetUsed(bool bUse);
    bool IsHotSpare() const;
    void SetHotSpare(bool bHotSpare);
    void HideVolumeControls();
    void ShowVolumeControls();
    int GetVolumeControlsHeight() const;

    // Paints the bar into a W x H area; the column paints its drawing area
    // with it, tests and benchmarks call it on an image.
    void DrawDrive(QPainter &painter, int iWidth, int iHeight) const;

Q_SIGNALS:
    void UseDriveChanged(quint32 uiDrive, bool bUse);
    void SliderChanged(quint32 uiDrive, int iValue);

public Q_SLOTS:
    void UseButtonChangedSlot(bool bChecked);
    void SliderValueChangedSlot(int iValue);
    void SliderNumChanged(const QString &text);
    void HotSpareChangedSlot(bool bChecked);

protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;

private:
    void BuildColumn();
    void UpdateCapacityLabel();
    void CheckWholeDrive();
    void MoveSliderByProgram(int iChunks);
    void EndNumberEdit();
    QString VolumeText(const OxLogicalVolume *pVolume) const;
    void DrawLabel(QPainter &painter, int iTop, int iHeight, const QString &first,
                   const QString &second, bool bHotSpare) const;

    OxPhysDrive *pDrive;               // the editor's working box owns it
    guiSystemDisplay *pSystemDisplay;  // colours; not owned
    OxLogicalVolume *pEditedVolume = nullptr;
    int iMode = -1;
    bool bEmitSliderChange = true;

    QLabel *pTitle = nullptr;
    QWidget *pDriveDisplay = nullptr;
    QCheckBox *pHotSpareButton = nullptr;
    QCheckBox *pUseButton = nullptr;
    QSlider *pSlider = nullptr;
    QLineEdit *pSliderNum = nullptr;
    QIntValidator *pValidator = nullptr;
    QLabel *pCapacityLabel = nullptr;
    QLabel *pVolumeSize = nullptr;
};
