/*
 * A top-level window around one guiConfig editor for a box. The constructor lays out an optional
 * logo row above the editor and connects the editor's signals to the window's close, style, mode
 * and volume-visibility slots. It then builds the menus and toolbars and starts in basic mode.
 * Most public methods and action slots pass straight to the editor when there is one. The window
 * refits itself to the screen after it is shown and after a style change. It opens a peek/poke
 * dialog only after guiSystemDisplay's password gate.
 */
#include "guiBoxConfigWindow.h"

#include "guiConfig.h"
#include "guiListOfBoxes.h"
#include "guiPeekPokeDialog.h"
#include "guiPrompter.h"
#include "guiScreenFit.h"
#include "guiSystemDisplay.h"

#include "OxBox.h"
#include "OxPolicy.h"
#include "OxSystem.h"
#include "ProductInfo.h"

#include <QAction>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

// The images live in a static library: nothing would pull them in.
static void LoadIcons()
{
    // Registers the resource named icons so the ":/icons/" paths in NewAction resolve; it runs
    // before BuildActions makes any action.
    Q_INIT_RESOURCE(icons);
}

guiBoxConfigWindow::guiBoxConfigWindow(OxBox *pBox, guiSystemDisplay *pSystemDisplay)
    : QMainWindow(nullptr), pSystemDisplay(pSystemDisplay)
{
    LoadIcons();
    auto *pCentral = new QWidget(this);
    auto *pLayout = new QVBoxLayout(pCentral);
    pLayout->setSpacing(5);
    pLayout->setContentsMargins(0, 0, 0, 0);
    // An empty path leaves the logo row out altogether.
    const QString logoPath = ProductInfo::GetExtraLogoPath();
    if (!logoPath.isEmpty()) {
        auto *pLogoRow = new QHBoxLayout;
        auto *pLogo = new QLabel(pCentral);
        pLogo->setPixmap(QPixmap(logoPath));
        pLogoRow->addWidget(pLogo);
        // The empty label with stretch 1 takes the rest of the row, keeping the logo at the left.
        pLogoRow->addWidget(new QLabel(pCentral), 1);
        pLayout->addLayout(pLogoRow);
    }
    // The editor is made before BuildActions, whose connections use pConfig as the receiver.
    pConfig = new guiConfig(pCentral, pBox, pSystemDisplay);
    // Stretch 10 gives the editor nearly all the extra height.
    pLayout->addWidget(pConfig, 10);
    connect(pConfig, &guiConfig::CloseSignal, this, &guiBoxConfigWindow::Close);
    connect(pConfig, &guiConfig::ChangedConfigStyleSignal, this,
            &guiBoxConfigWindow::ConfigChangedStyle);
    connect(pConfig, &guiConfig::EnterBasicModeSignal, this, &guiBoxConfigWindow::SetBasicMode);
    connect(pConfig, &guiConfig::EnterAdvancedModeSignal, this,
            &guiBoxConfigWindow::SetAdvancedMode);
    connect(pConfig, &guiConfig::VolumeActionsVisibleSignal, this,
            &guiBoxConfigWindow::SetVolumeActionsVisible);
    setCentralWidget(pCentral);
    BuildActions();
    // Hides the advanced toolbar and disables its menu until the editor signals advanced mode.
    SetBasicMode();
    // A serial number "1234" gives the title " ID #1234 -- Configuration".
    setWindowTitle(QStringLiteral(" ID #") + pBox->GetSerialNumber()
                   + QStringLiteral(" -- Configuration"));
    resize(800, 550);
}

guiBoxConfigWindow::~guiBoxConfigWindow() = default;

QAction *guiBoxConfigWindow::NewAction(const QString &text, const QKeySequence &shortcut,
                                       const QString &icon, const QString &toolTip)
{
    // Decoded once per program, not once per window.
    static QHash<QString, QIcon> icons;
    // The cache is static and keyed by file name, so every window shares it, and each image is
    // decoded on its first request.
    auto found = icons.find(icon);
    if (found == icons.end())
        found = icons.insert(icon, QIcon(QPixmap(QStringLiteral(":/icons/") + icon)));
    auto *pAction = new QAction(found.value(), text, this);
    pAction->setShortcut(shortcut);
    pAction->setToolTip(toolTip);
    // The object name is the translated text, '&' markers included.
    pAction->setObjectName(text);
    return pAction;
}

void guiBoxConfigWindow::BuildActions()
{
    pBasicToolBar = addToolBar(tr("Basic"));
    pBasicToolBar->setObjectName(QStringLiteral("Basic"));
    setIconSize(QSize(32, 32));
    QMenu *pFileMenu = menuBar()->addMenu(tr("&File"));
    QMenu *pEditMenu = menuBar()->addMenu(tr("&Edit"));
    // Without advanced configuration, the advanced toolbar, menu and volume actions are not made
    // here; SetBasicMode, SetAdvancedMode and SetVolumeActionsVisible test each of them before
    // use.
    const bool bAdvanced = ProductInfo::GetAllowAdvancedConfig();
    if (bAdvanced) {
        pAdvancedToolBar = addToolBar(tr("Advanced Config"));
        pAdvancedToolBar->setObjectName(QStringLiteral("Advanced Config"));
        pAdvancedMenu = pEditMenu->addMenu(tr("Advanced Config"));
    }

    QAction *pRead = NewAction(tr("Read &Config File"), Qt::CTRL | Qt::Key_C,
                               QStringLiteral("Open.png"), tr("Read a configuration from a file"));
    connect(pRead, &QAction::triggered, pConfig, &guiConfig::ReadFromFile);
    pFileMenu->addAction(pRead);
    pBasicToolBar->addAction(pRead);
    pBasicToolBar->addSeparator();

    QAction *pSave = NewAction(tr("&Save to Config File"), Qt::CTRL | Qt::Key_S,
                               QStringLiteral("Save.png"),
                               tr("Write configuration for system to a file"));
    connect(pSave, &QAction::triggered, pConfig, &guiConfig::SaveToFile);
    pFileMenu->addAction(pSave);
    pBasicToolBar->addAction(pSave);
    pBasicToolBar->addSeparator();

    if (bAdvanced) {
        // One entry per advanced action: text, shortcut, image file, slot, tooltip, and which
        // toolbar takes the separator after it.
        struct Row
        {
            QString text;
            QKeySequence shortcut;
            const char *icon;
            void (guiBoxConfigWindow::*slot)();
            QString tip;
            bool bBasicSeparator;
        };
        const Row rows[] = {
            {tr("Create &Volume"), Qt::CTRL | Qt::Key_V, "CreateVolume.png",
             &guiBoxConfigWindow::CreateVolume, tr("Create a new volume"), false},
            {tr("&Edit Volume"), Qt::CTRL | Qt::Key_E, "EditVolume.png",
             &guiBoxConfigWindow::EditVolume, tr("Edit selected volume"), false},
            {tr("&Delete Volume"), Qt::CTRL | Qt::Key_D, "DeleteVolume.png",
             &guiBoxConfigWindow::DeleteVolume, tr("Delete selected volume"), false},
            {tr("Delete &All Volumes"), Qt::CTRL | Qt::Key_L, "DeleteAllVolumes.png",
             &guiBoxConfigWindow::DeleteAllVolumes, tr("Delete all volumes"), false},
            {tr("Copy &Other Config"), Qt::CTRL | Qt::Key_O, "CopyOtherConfig.png",
             &guiBoxConfigWindow::CopyOtherConfiguration,
             tr("Copy configuration from other device in the system"), true},
        };
        // One QAction goes into both the advanced toolbar and menu, so hiding it hides both; the
        // separator goes on the basic toolbar only for the copy row.
        for (const Row &row : rows) {
            QAction *pAction =
                NewAction(row.text, row.shortcut, QLatin1String(row.icon), row.tip);
            connect(pAction, &QAction::triggered, this, row.slot);
            pAdvancedToolBar->addAction(pAction);
            pAdvancedMenu->addAction(pAction);
            (row.bBasicSeparator ? pBasicToolBar : pAdvancedToolBar)->addSeparator();
            // The slot picks out the two actions that SetVolumeActionsVisible later shows or
            // hides.
            if (row.slot == &guiBoxConfigWindow::EditVolume)
                pEditVolumeAction = pAction;
            else if (row.slot == &guiBoxConfigWindow::DeleteVolume)
                pDeleteVolumeAction = pAction;
        }
        // Service work on the chip itself: a menu entry only.
        pAdvancedMenu->addSeparator();
        // Added straight to the menu: no icon, shortcut or toolbar entry.
        QAction *pPeekPoke = pAdvancedMenu->addAction(tr("&Peek/Poke Chip Memory..."));
        pPeekPoke->setObjectName(QStringLiteral("Peek/Poke"));
        pPeekPoke->setToolTip(tr("Read or write the memory of this box's chip"));
        connect(pPeekPoke, &QAction::triggered, this, &guiBoxConfigWindow::PeekPokeBox);
    }

    // Built in both modes, on the basic toolbar and the Edit menu.
    QAction *pRestore = NewAction(tr("&Restore Config"), Qt::CTRL | Qt::Key_R,
                                  QStringLiteral("RestoreConfig.png"),
                                  tr("Restore configuration to last Commit"));
    connect(pRestore, &QAction::triggered, this, &guiBoxConfigWindow::RestoreInstalledConfig);
    pBasicToolBar->addAction(pRestore);
    pEditMenu->addAction(pRestore);
    pBasicToolBar->addSeparator();
}

void guiBoxConfigWindow::SetBox(OxBox *pBox)
{
    // Each forwarder tests pConfig; without it nothing happens, and the queries give false or
    // null.
    if (pConfig)
        pConfig->TakeReconfiguredBox(pBox);
}

void guiBoxConfigWindow::DrivesUnplugged(OxBox *pNewBox)
{
    if (pConfig)
        pConfig->DrivesUnplugged(pNewBox);
}

void guiBoxConfigWindow::DrivesPluggedIn(OxBox *pNewBox)
{
    if (pConfig)
        pConfig->DrivesPluggedIn(pNewBox);
}

void guiBoxConfigWindow::DownloadFailed()
{
    if (pConfig)
        pConfig->DownloadFailed();
}

void guiBoxConfigWindow::DownloadOutcomeUnknown()
{
    if (pConfig)
        pConfig->DownloadOutcomeUnknown();
}

bool guiBoxConfigWindow::IsOutcomeUnknown() const
{
    return pConfig && pConfig->IsOutcomeUnknown();
}

void guiBoxConfigWindow::DecideOutcome(OxBox *pSnapshot)
{
    if (pConfig)
        pConfig->DecideOutcome(pSnapshot);
}

bool guiBoxConfigWindow::IsModified() const
{
    return pConfig && pConfig->IsModified();
}

OxBox *guiBoxConfigWindow::GetBox() const
{
    return pConfig ? pConfig->GetBox() : nullptr;
}

void guiBoxConfigWindow::SetVolumeActionsVisible(bool bVisible)
{
    if (pEditVolumeAction)
        pEditVolumeAction->setVisible(bVisible);
    if (pDeleteVolumeAction)
        pDeleteVolumeAction->setVisible(bVisible);
}

void guiBoxConfigWindow::Close()
{
    // Only hides: the window, the editor and its state stay for the next show.
    hide();
}

void guiBoxConfigWindow::CopyOtherConfiguration()
{
    // No box means nothing to copy into.
    if (!pConfig || !pConfig->GetBox())
        return;
    const QString caption = ProductInfo::GetProductName();
    OxSystem *pSystem = pSystemDisplay ? pSystemDisplay->GetInstalledSystem() : nullptr;
    // A system of one box has none to copy from, and a missing system is treated the same.
    if (!pSystem || pSystem->GetNumBoxes() <= 1) {
        guiPrompter::Instance()->Warning(this, caption,
                                         tr("There are no other boxes in this system to copy from"));
        return;
    }
    // The dialog lists its own copy of the system: replies may replace the
    // installed one while it is open.
    guiListOfBoxes list(this, pSystem, pConfig->GetBox());
    // Any result but Accepted leaves the configuration untouched.
    if (guiPrompter::Instance()->RunDialog(&list) != QDialog::Accepted)
        return;
    const OxBox *pSource = list.GetSelectedBox();
    OxBox *pTarget = pConfig->GetBox();
    // Both boxes are read after the dialog closes; either missing ends the copy.
    if (!pSource || !pTarget)
        return;
    // CopyFromBox runs in advanced mode only, so a basic editor is switched over first.
    if (!pConfig->IsAdvancedMode())
        pConfig->ChangeConfigStyle();
    pConfig->CopyFromBox(pSource);
}

void guiBoxConfigWindow::CreateVolume()
{
    if (pConfig)
        pConfig->CreateNewVolume();
}

void guiBoxConfigWindow::EditVolume()
{
    if (pConfig)
        pConfig->EditVolume();
}

void guiBoxConfigWindow::DeleteVolume()
{
    if (pConfig)
        pConfig->DeleteVolume();
}

void guiBoxConfigWindow::DeleteAllVolumes()
{
    if (pConfig)
        pConfig->DeleteAllVolumes(true);
}

void guiBoxConfigWindow::RestoreInstalledConfig()
{
    if (pConfig)
        pConfig->RestoreConfiguration(true);
}

bool guiBoxConfigWindow::GetIsTransitionalState()
{
    return pConfig && pConfig->IsTransitionalState();
}

void guiBoxConfigWindow::ConfigChangedStyle(quint32 uiAdvanced, quint32 uiHeight)
{
    // 0 means back to basic: a 670-pixel window with uiHeight 120 shrinks to 550; otherwise it
    // grows by uiHeight within the screen.
    if (uiAdvanced == 0) {
        resize(width(), height() - int(uiHeight));
        if (isVisible()) {
            // Hiding and showing again runs showEvent, which fits the window anew.
            hide();
            show();
        }
    } else {
        guiScreenFit::Fit(this, QSize(width(), height() + int(uiHeight)));
    }
    // The columns' controls change what the drives need.
    QTimer::singleShot(0, this, &guiBoxConfigWindow::FitToScreen);
}

void guiBoxConfigWindow::showEvent(QShowEvent *pEvent)
{
    // Fitted before the base handler, so the window first appears within the screen.
    guiScreenFit::Fit(this, size());
    QMainWindow::showEvent(pEvent);
    // Once the layouts have their sizes, and the window its frame.
    QTimer::singleShot(0, this, &guiBoxConfigWindow::FitToScreen);
}

void guiBoxConfigWindow::FitToScreen()
{
    // Deferred calls may arrive after the window was hidden; they then do nothing.
    if (!pConfig || !isVisible())
        return;
    // An 800x550 window whose editor misses 0x100 wants 800x650; if that is taller than the room,
    // the scroll bar's width (say 16) makes it 816 wide.
    QSize wanted = size() + pConfig->MissingRoom();
    // Scrolling up and down takes a scroll bar's width of its own.
    if (wanted.height() > guiScreenFit::Room(this).height())
        wanted.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    guiScreenFit::Fit(this, wanted);
}

void guiBoxConfigWindow::PeekPokeBox()
{
    // Without a box there is no serial number to open the dialog for.
    if (!pConfig || !pConfig->GetBox())
        return;
    // The same password as the window itself; asked again when this
    // connection has not been given it.
    if (pSystemDisplay
        && !pSystemDisplay->PassGate(guiSystemDisplay::PENDING_CONFIGURE_BOX,
                                     tr("read or write the memory of a box")))
        return;
    // Made on first use with the box's serial number and owned by the window; later calls reset
    // and reuse it.
    if (!pPeekPokeDialog)
        pPeekPokeDialog = std::make_unique<guiPeekPokeDialog>(pSystemDisplay,
                                                              pConfig->GetBox()->GetSerialNumber());
    else
        pPeekPokeDialog->Reset();
    // show, not exec: the dialog does not block this window.
    pPeekPokeDialog->show();
}

void guiBoxConfigWindow::SetBasicMode()
{
    // Basic mode disables the advanced menu rather than hiding it, and hides the toolbar.
    if (pAdvancedMenu)
        pAdvancedMenu->setEnabled(false);
    if (pAdvancedToolBar)
        pAdvancedToolBar->hide();
}

void guiBoxConfigWindow::SetAdvancedMode()
{
    if (pAdvancedMenu)
        pAdvancedMenu->setEnabled(true);
    if (pAdvancedToolBar)
        pAdvancedToolBar->show();
}
