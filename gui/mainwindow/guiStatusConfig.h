#pragma once

#include <QEvent>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>

class OxBox;
class OxPhysDrive;
class OxPhysPartition;
class QShowEvent;
class QTableWidget;
class guiBoxConfigWindow;
class guiColorTableItem;
class guiSystemDisplay;

// One page of the main window's tabs: the state of one box in a status table
// (temperature, fans, a state word per drive slot) and a volumes table. It
// keeps its own clone of the box, owns the box's configuration window, and
// raises the notices and questions about drives. The tables are made when
// the tab is first shown; the notices and questions come all the same.
//
//   guiStatusConfig.cpp         tables and drive states
//   guiStatusConfigPrompts.cpp  drive notices and questions
//   guiStatusConfigWindow.cpp   the box configuration window
class guiStatusConfig : public QWidget
{
    Q_OBJECT

public:
    enum DriveState {
        DRIVE_NORMAL = 0,
        DRIVE_REBUILDING = 1,
        DRIVE_UNPLUGGED = 2,
        DRIVE_UNPLUGGED_NEEDS_REBUILD = 3,
        DRIVE_NEEDS_REBUILD = 4,
        DRIVE_WRONG_SLOT = 5,
        DRIVE_NEW = 6
    };

    // A question about one drive, posted from the table update and asked
    // when the event loop delivers it. It names the slot, never the drive
    // object: the box may be replaced before it is asked.
    class QuestionEvent : public QEvent
    {
    public:
        enum Kind { REBUILD, MOUNT };
        static const QEvent::Type EventType;
        QuestionEvent(Kind eKind, int iDriveId)
            : QEvent(EventType), eKind(eKind), iDriveId(iDriveId)
        {
        }
        const Kind eKind;
        const int iDriveId;
    };

    guiStatusConfig(QWidget *pParent, OxBox *pBox, guiSystemDisplay *pSystemDisplay);
    ~guiStatusConfig() override;

    // Takes a new state of the box (a clone is kept).
    void SetBox(OxBox *pBox, bool bForce);
    void ReplaceBox(OxBox *pBox, bool bForce);
    QString GetSerialNumber() const { return strSerialNumber; }
    // The tab's clone of its box.
    const OxBox *GetBox() const { return pBoxCopy.get(); }
    static DriveState GetDriveState(const OxPhysDrive *pDrive);
    // The tables, made now when the tab was never shown.
    QTableWidget *GetStatusTable();
    QTableWidget *GetVolumesTable();
    bool HasTables() const { return pVGroup != nullptr; }
    // A box that left the installed system while its window holds edits.
    void SetMissing(bool bMissing);
    bool IsMissing() const { return bMissing; }
    // Greyed while the manager is not connected: the last state received.
    void SetStale(bool bStale);
    // A question about the box, or a prompt of its box window, is open; the
    // tab must outlive it.
    bool IsPromptOpen() const;

    // The box configuration window (guiStatusConfigWindow.cpp).
    void OpenBoxWindow();
    void ShowBoxWindowFor(OxBox *pBox);
    void ReportDownloadFailed();
    bool IsConfigurationModified() const;
    guiBoxConfigWindow *GetBoxWindow() const;

public Q_SLOTS:
    void UpdateStatusTable();
    void UpdateVolumesTable();

protected:
    void customEvent(QEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;
    // Spreads the columns over a table's width when it changes.
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;

private:
    void BuildTables();
    // Both tables from the box, their columns fitted to the texts.
    void FillTables();
    void BuildStatusTable();
    void BuildVolumesTable();
    void FitStatusTableHeight();
    static int HeightOfAllRows(const QTableWidget *pTable);
    void FitColumnsToText();
    void SpreadColumns(QTableWidget *pTable);
    static void SetCellText(guiColorTableItem *pCell, const QString &text);
    guiColorTableItem *Cell(QTableWidget *pTable, int iRow, int iColumn) const;
    void WriteDriveState(guiColorTableItem *pCell, OxPhysDrive *pDrive);

    // Box window hooks (guiStatusConfigWindow.cpp).
    void PassBoxToWindow(OxBox *pBox);
    void DestroyBoxWindow();

    // Notices and questions (guiStatusConfigPrompts.cpp).
    // bFirst: the first state the tab or its connection sees.
    void CheckDrives(bool bFirst);
    void DriveBackToNormal(OxPhysDrive *pDrive);
    void ShowRebuilding(OxPhysDrive *pDrive, bool bFirst);
    void PostRebuildQuestion(OxPhysDrive *pDrive);
    void AskToRebuild(int iDriveId);
    void ReportWrongSlot(OxPhysDrive *pDrive);
    void PostMountQuestion(OxPhysDrive *pDrive);
    void AskToMount(int iDriveId);
    void ForgetPrompts(OxBox *pBox);
    // This tab still shows an installed box (not retired, not missing).
    bool IsLiveTab() const;
    QString RebuildQuestionText(OxPhysDrive *pDrive) const;
    OxPhysDrive *CurrentDrive(int iDriveId) const;

public:
    static OxPhysPartition *GetMirrorOfFailedPartition(OxPhysDrive *pDrive);

private:
    std::unique_ptr<OxBox> pBoxCopy;
    guiSystemDisplay *pSystemDisplay = nullptr; // not owned
    QPointer<guiBoxConfigWindow> pBoxWindow;    // owned, top-level
    QString strSerialNumber;
    QWidget *pVGroup = nullptr;
    QTableWidget *pStatusTable = nullptr;
    QTableWidget *pVolumesTable = nullptr;
    // The least width of each column, the same in both tables.
    QList<int> aiColumnWidths;
    bool bMissing = false;
    bool bStale = false;
    // No state of the box has been taken yet.
    bool bFirstState = true;

    // Which notices and questions were given, by drive id.
    QSet<int> lstRebuildAnnounced;
    QSet<int> lstRebuildDeclined;
    QSet<int> lstWrongSlotReported;
    QSet<int> lstMountAsked;
    // Rebuilds this tab asked for, until the drive is seen rebuilding or normal.
    QSet<int> setRebuildSent;
    // Questions posted or open: one per drive.
    QSet<int> setRebuildQuestionPending;
    QSet<int> setMountQuestionPending;
};
