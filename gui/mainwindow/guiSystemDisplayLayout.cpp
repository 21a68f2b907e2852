// The main window's widgets, menus, help, message boxes and colour tables.

#include "guiSystemDisplay.h"

#include "OxSystem.h"
#include "ProductInfo.h"
#include "guiAbout.h"
#include "guiPrompter.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Builds and runs the main window's own surface: a scrolling area holding the tabs, a state line
// with Refresh and Quit buttons below it, menus and a tool bar made from one table of entries, and
// a quit check shared by the Quit action and the window's close. It also finds and opens the help
// file, shows notice boxes and maps volume and hot-spare numbers to colours. BuildUserInterface
// creates the scroll area, and FitWindowToTabs later finds it again by its object name, so the two
// must keep that name in step. Help opens through a replaceable opener held in one function-local
// static, which DisplayHelp calls with a failure callback.
const QColor VOLUME_COLORS[] = { { 188, 165, 208 }, { 188, 211, 232 }, { 118, 207, 209 },
    { 57, 168, 171 }, { 204, 255, 204 }, { 57, 168, 98 }, { 133, 160, 161 }, { 183, 204, 184 },
    { 184, 184, 146 }, { 189, 168, 131 } };
const QColor HOT_SPARE_COLORS[]
    = { { 210, 202, 48 }, { 193, 249, 37 }, { 228, 153, 78 }, { 235, 178, 121 }, { 237, 207, 133 },
          { 224, 173, 30 }, { 166, 122, 22 }, { 204, 120, 8 }, { 248, 168, 62 }, { 205, 170, 73 } };
// This is the count of entries in each colour table above, and the modulus that GetVolumeColor and
// GetHotSpareColor use. A table that changes length must keep this count in step.
constexpr unsigned NUM_COLORS = 10;

// Qt hands a URL to the desktop's opener and forgets it, so an opener that
// starts and then fails would go unnoticed: it is run and watched here.
// Without one, Qt's own means (a portal, a browser) are tried.
bool OpenWithDesktop(const QUrl &url, const std::function<void()> &failed)
{
    // findExecutable searches PATH. An empty result means no opener is installed. Then the return
    // value is whatever QDesktopServices reports, and the failure callback is never called.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);
    // Not the window's: the viewer may outlive it.
    auto *pProcess = new QProcess(QCoreApplication::instance());
    // ForwardedChannels sends the opener's output to this program's own stdout and stderr instead
    // of buffering it inside the QProcess.
    pProcess->setProcessChannelMode(QProcess::ForwardedChannels);
    // A started opener counts as failed if it crashes or exits with any non-zero code. Either way,
    // the process object deletes itself once it has finished.
    QObject::connect(pProcess, &QProcess::finished, pProcess,
        [pProcess, failed](int iExitCode, QProcess::ExitStatus eStatus) {
            if (eStatus != QProcess::NormalExit || iExitCode != 0)
                failed();
            pProcess->deleteLater();
        });
    // Only FailedToStart is handled here, because no finished signal follows it, so this branch
    // alone must report the failure and free the process. Other errors, such as a crash, are left
    // to the finished handler, so each failure is reported once.
    QObject::connect(
        pProcess, &QProcess::errorOccurred, pProcess, [pProcess, failed](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return;
            failed();
            pProcess->deleteLater();
        });
    // The URL goes to the opener as one encoded argument. start returns at once, so true means
    // only that the opener was launched; a later failure arrives through the callback.
    pProcess->start(opener, { QString::fromUtf8(url.toEncoded()) });
    return true;
}

// The opener lives in a function-local static, made on first use. SetUrlOpener assigns through
// this same reference.
guiSystemDisplay::UrlOpener &TheUrlOpener()
{
    static guiSystemDisplay::UrlOpener opener = OpenWithDesktop;
    return opener;
}

} // namespace

void guiSystemDisplay::SetUrlOpener(UrlOpener opener)
{
    // An empty function puts back the desktop opener, so the stored opener is never empty when
    // DisplayHelp calls it.
    TheUrlOpener() = opener ? std::move(opener) : OpenWithDesktop;
}

void guiSystemDisplay::BuildUserInterface()
{
    setWindowTitle(ProductInfo::GetProductName());
    CreateMenus();

    // The tabs scroll inside the window when the screen is too small for
    // them; the buttons below stay in sight.
    auto *pCentral = new QWidget(this);
    // The central layout has two parts: the scroll area, added with stretch 1 so it takes all
    // spare height, and the button row, added later without stretch.
    auto *pCentralLayout = new QVBoxLayout(pCentral);
    auto *pScroll = new QScrollArea(pCentral);
    // FitWindowToTabs looks the scroll area up by this object name. If the name changes here, the
    // window no longer fits its tabs.
    pScroll->setObjectName(QStringLiteral("scroll view"));
    // With widgetResizable set, the content fills the viewport. Its minimum size hint, not its
    // current size, then decides when scroll bars appear.
    pScroll->setWidgetResizable(true);
    pScroll->setFrameShape(QFrame::NoFrame);
    pCentralLayout->addWidget(pScroll, 1);
    auto *pBox = new QWidget(pScroll);
    auto *pLayout = new QVBoxLayout(pBox);
    pLayout->setContentsMargins(0, 0, 0, 0);

    const QString extraLogo = ProductInfo::GetExtraLogoPath();
    // An empty logo path means no logo row at all. A non-empty one adds the picture on the left,
    // pushed there by the stretch after it.
    if (!extraLogo.isEmpty()) {
        auto *pLogoRow = new QHBoxLayout;
        auto *pLogo = new QLabel(pBox);
        pLogo->setPixmap(QPixmap(extraLogo));
        pLogoRow->addWidget(pLogo);
        pLogoRow->addStretch(1);
        pLayout->addLayout(pLogoRow);
    }

    pTabWidget = new QTabWidget(pBox);
    pTabWidget->setObjectName(QStringLiteral("tabs"));
    // MIN_TABS_HEIGHT is the floor; FitWindowToTabs raises the minimum above it when the tables
    // need more.
    pTabWidget->setMinimumHeight(MIN_TABS_HEIGHT);
    QFont bold = pTabWidget->font();
    bold.setBold(true);
    pTabWidget->tabBar()->setFont(bold);
    // Tab titles are drawn bold and white. Both WindowText and ButtonText are set, since styles
    // may draw tab labels with either role.
    QPalette palette = pTabWidget->tabBar()->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    pTabWidget->tabBar()->setPalette(palette);
    pLayout->addWidget(pTabWidget, 1);
    // A tab makes its tables when first shown: the window fits them then.
    connect(pTabWidget, &QTabWidget::currentChanged, this,
        [this] { QTimer::singleShot(0, this, &guiSystemDisplay::FitWindowToTabs); });
    // Tabs are made only when an installed configuration exists: one per box, by index from 0 to
    // GetNumBoxes minus one.
    if (pInstalledConfig) {
        for (unsigned i = 0; i < pInstalledConfig->GetNumBoxes(); ++i)
            UpdateBoxTab(pInstalledConfig->GetBoxAt(int(i)));
    }

    auto *pButtons = new QHBoxLayout;
    pButtons->setSpacing(10);
    // Beside the buttons: not connected, or no box found.
    pStateLabel = new QLabel(pCentral);
    pStateLabel->setObjectName(QStringLiteral("state line"));
    // Plain text means nothing in the state text is read as rich-text markup.
    pStateLabel->setTextFormat(Qt::PlainText);
    // One line that never widens the window; the tool tip holds it whole.
    pStateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont stateFont = pStateLabel->font();
    stateFont.setBold(true);
    pStateLabel->setFont(stateFont);
    pButtons->addWidget(pStateLabel, 1);
    pRefreshButton = new QPushButton(tr("Refresh"), pCentral);
    pRefreshButton->setObjectName(QStringLiteral("Refresh"));
    pQuitButton = new QPushButton(tr("Quit"), pCentral);
    pQuitButton->setObjectName(QStringLiteral("Quit"));
    // Each button is fixed at its own size hint, so only the state label, with stretch 1, grows
    // and shrinks with the window.
    for (QPushButton *pButton : { pRefreshButton, pQuitButton }) {
        pButton->setFixedSize(pButton->sizeHint());
        pButtons->addWidget(pButton);
    }
    pCentralLayout->addLayout(pButtons);
    connect(pRefreshButton, &QPushButton::clicked, this, &guiSystemDisplay::Refresh);
    connect(pQuitButton, &QPushButton::clicked, this, &guiSystemDisplay::Quit);

    // Qt needs the content's layout in place before setWidget, or the content may not show. That
    // is why this comes after every row has been added.
    pScroll->setWidget(pBox);
    setCentralWidget(pCentral);
    // This is only a starting size; FitWindowToTabs grows the window once it is shown.
    resize(850, 400);
    UpdateStateLine();
}

void guiSystemDisplay::showEvent(QShowEvent *pEvent)
{
    // The zero-length timer runs the fit from the event loop, after the show has been handled and
    // the layouts have sizes.
    QMainWindow::showEvent(pEvent);
    // Tabs that came while the window was hidden (behind the settings
    // message) were never laid out.
    QTimer::singleShot(0, this, &guiSystemDisplay::FitWindowToTabs);
}

// The window grows to show its tabs whole where the screen allows, as wide
// as the tables first, then as tall; what still does not fit scrolls inside
// the window, above the buttons. It never shrinks what the user made.
void guiSystemDisplay::FitWindowToTabs()
{
    // A hidden window's layouts hold no sizes yet; it fits when shown.
    if (!isVisible())
        return;
    // Nothing is fitted before BuildUserInterface has made the scroll area and given it its
    // content.
    auto *pScroll = findChild<QScrollArea *>(QStringLiteral("scroll view"));
    QWidget *pContent = pScroll ? pScroll->widget() : nullptr;
    if (!pContent)
        return;
    // At least 100 pixels, and tall enough for every row of the tabs' tables.
    if (pTabWidget)
        pTabWidget->setMinimumHeight(qMax(MIN_TABS_HEIGHT, pTabWidget->minimumSizeHint().height()));
    // needed is the window size at which the content shows without scrolling: the window size
    // minus what the viewport can show, plus what the content needs. Example: a window of 850x400
    // whose viewport shows 830x300, with content needing 900x350, gives 920x450.
    const QSize needed = size() - pScroll->maximumViewportSize() + pContent->minimumSizeHint();
    const QRect available = screen()->availableGeometry();
    // frameMargins is the size of the title bar and borders, the outer frame minus the client
    // area. room is the largest client size that fits the screen's available area.
    const QSize frameMargins = frameGeometry().size() - size();
    const QSize room = available.size() - frameMargins;
    // The width grows to what the content needs, but never below the current width and never past
    // the room. In the example, with room 1900x1000, the width becomes max(850, 920) = 920.
    int iWidth = qMin(room.width(), qMax(width(), needed.width()));
    int iHeight = needed.height();
    // If the width had to be capped below what is needed, a horizontal scroll bar will appear and
    // take height. If the height then goes past the room, a vertical bar will appear and take
    // width, again capped by the room.
    if (needed.width() > iWidth)
        iHeight += pScroll->horizontalScrollBar()->sizeHint().height();
    if (iHeight > room.height())
        iWidth = qMin(room.width(), iWidth + pScroll->verticalScrollBar()->sizeHint().width());
    // The height follows the same rule as the width: never smaller than now, never larger than the
    // room. In the example it becomes max(400, 450) = 450.
    iHeight = qMin(room.height(), qMax(height(), iHeight));
    if (iWidth != width() || iHeight != height())
        resize(iWidth, iHeight);
    // The whole frame on the screen.
    QRect frame(frameGeometry().topLeft(), QSize(iWidth, iHeight) + frameMargins);
    frame.moveRight(qMin(frame.right(), available.right()));
    frame.moveBottom(qMin(frame.bottom(), available.bottom()));
    frame.moveLeft(qMax(frame.left(), available.left()));
    frame.moveTop(qMax(frame.top(), available.top()));
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

void guiSystemDisplay::CreateMenus()
{
    auto *pToolBar = addToolBar(tr("Tools"));
    pToolBar->setObjectName(QStringLiteral("tool bar"));
    pToolBar->setIconSize(QSize(32, 32));
    QMenu *pFileMenu = menuBar()->addMenu(tr("&File"));
    QMenu *pEditMenu = menuBar()->addMenu(tr("&Edit"));
    QMenu *pHelpMenu = menuBar()->addMenu(tr("&Help"));

    // Each row describes one action: its menu, label and shortcut, an optional tool-bar icon and
    // tip, the slot it runs, whether it is visible, and its object name.
    struct Entry
    {
        QMenu *pMenu;
        QString text;
        QKeySequence shortcut;
        QString icon;
        QString toolTip;
        void (guiSystemDisplay::*slot)();
        bool bVisible;
        const char *name;
    };
    // This is read once. Without policy changes, Configure Box and Specify Policy are still
    // created and connected, but hidden in both the menu and the tool bar.
    const bool bPolicy = ProductInfo::GetAllowPolicyChanges();
    const Entry entries[] = {
        { pFileMenu, tr("Change &Password"), QKeySequence(Qt::CTRL | Qt::Key_N), {}, {},
            &guiSystemDisplay::ChangePassword, true, "Change Password" },
        { pFileMenu, tr("Scan &Devices"), QKeySequence(Qt::CTRL | Qt::Key_D), {}, {},
            &guiSystemDisplay::ScanDevices, true, "Scan Devices" },
        { pFileMenu, tr("Change &Connection"), QKeySequence(Qt::CTRL | Qt::Key_X), {}, {},
            &guiSystemDisplay::ChangeConnection, true, "Change Connection" },
        { pFileMenu, tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), {}, {},
            &guiSystemDisplay::Quit, true, "Quit" },
        { pEditMenu, tr("&Configure Box"), QKeySequence(Qt::CTRL | Qt::Key_C),
            QStringLiteral(":/icons/ConfigureDevice.png"), tr("Configure Box"),
            &guiSystemDisplay::ConfigureBox, bPolicy, "Configure Box" },
        { pEditMenu, tr("&Specify Policy"), QKeySequence(Qt::CTRL | Qt::Key_P),
            QStringLiteral(":/icons/NotifyPolicy.png"), tr("Specify Policy Information"),
            &guiSystemDisplay::SpecifyPolicy, bPolicy, "Specify Policy" },
        { pEditMenu, tr("Setup &Email Notification"), QKeySequence(Qt::CTRL | Qt::Key_E),
            QStringLiteral(":/icons/EmailNotify.png"), tr("Specify Email Notification"),
            &guiSystemDisplay::SetupEmailPolicy, true, "Setup Email Notification" },
        // Ctrl+E is the e-mail setup's; the event log gets Ctrl+L.
        { pEditMenu, tr("&Event Log"), QKeySequence(Qt::CTRL | Qt::Key_L),
            QStringLiteral(":/icons/EventLog.png"), tr("Show Event Log"),
            &guiSystemDisplay::ShowEventLog, true, "Event Log" },
        { pEditMenu, tr("Specify Firmware"), QKeySequence(Qt::CTRL | Qt::Key_M),
            QStringLiteral(":/icons/Microcode.png"), tr("Specify Firmware"),
            &guiSystemDisplay::SelectMicrocode, true, "Specify Firmware" },
        { pHelpMenu, tr("Display About"), QKeySequence(Qt::CTRL | Qt::Key_A), {}, {},
            &guiSystemDisplay::DisplayAbout, true, "Display About" },
        { pHelpMenu, tr("Display Help"), QKeySequence(Qt::CTRL | Qt::Key_H), {}, {},
            &guiSystemDisplay::DisplayHelp, true, "Display Help" },
    };
    // Actions are parented to the window, so they live as long as it does.
    for (const Entry &entry : entries) {
        auto *pAction = new QAction(entry.text, this);
        pAction->setObjectName(QLatin1String(entry.name));
        pAction->setShortcut(entry.shortcut);
        connect(pAction, &QAction::triggered, this, entry.slot);
        // Only entries with an icon go to the tool bar, each followed by its own separator.
        // Entries without an icon appear only in their menu.
        if (!entry.icon.isEmpty()) {
            pAction->setIcon(QIcon(entry.icon));
            pToolBar->addAction(pAction);
            // Goes with its action: a hidden one leaves no stray line.
            pToolBar->addSeparator()->setVisible(entry.bVisible);
            pAction->setToolTip(entry.toolTip);
        }
        entry.pMenu->addAction(pAction);
        // One action serves as both the menu item and the tool-bar button, so this one setting
        // hides or shows both.
        pAction->setVisible(entry.bVisible);
    }
}

// Asked once per quit: the windows that close on the way do not ask again.
bool guiSystemDisplay::AskToQuit()
{
    // The answer is true at once after a confirmed quit, or when CheckForModifiedConfiguration
    // reports nothing unsent. Otherwise the user's answer to the question decides.
    if (bQuitConfirmed || !CheckForModifiedConfiguration())
        return true;
    return guiPrompter::Instance()->Question(this, ProductInfo::GetProductName(),
        tr("There have been changes since the last download to\n")
            + tr("the hardware.  Quitting without downloading\n")
            + tr("will lose these changes.  Do you still want to continue?"),
        QMessageBox::Information);
}

void guiSystemDisplay::Quit()
{
    if (!AskToQuit())
        return;
    // The flag is set before close(), so the closeEvent that close() triggers passes AskToQuit
    // without asking a second time.
    bQuitConfirmed = true;
    close();
}

void guiSystemDisplay::closeEvent(QCloseEvent *pEvent)
{
    // Both the title-bar close and the Quit path arrive here. If the user declines, the event is
    // ignored and the window stays open.
    if (!AskToQuit()) {
        pEvent->ignore();
        return;
    }
    bQuitConfirmed = true;
    pEvent->accept();
    // This ends the whole application, not only this window, even while other top-level windows
    // remain open.
    QApplication::quit();
}

QStringList guiSystemDisplay::HelpFolders()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    // Folders are searched in this order: the current working directory, the program's folder,
    // then OX_HELP_DATA_DIR taken relative to the program's folder. QDir::filePath uses an
    // absolute value as it stands.
    return { QDir::currentPath(), programFolder,
        QDir::cleanPath(QDir(programFolder).filePath(QStringLiteral(OX_HELP_DATA_DIR))) };
}

QString guiSystemDisplay::FindHelpFile(const QStringList &folders)
{
    const QString name = ProductInfo::GetHelpFileName();
    if (name.isEmpty())
        return QString();
    // The first folder holding a regular file with the configured name wins, so a copy in the
    // current directory takes precedence over an installed one.
    for (const QString &folder : folders) {
        const QFileInfo help(QDir(folder), name);
        if (help.isFile())
            return help.absoluteFilePath();
    }
    return QString();
}

void guiSystemDisplay::DisplayHelp()
{
    const QString helpFile = FindHelpFile(HelpFolders());
    if (helpFile.isEmpty()) {
        guiPrompter::Instance()->Warning(
            this, ProductInfo::GetProductName(), tr("Unable to find the Help file to display."));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(helpFile);
    // The opener reports a failure after this returns: not modal.
    const auto failed = [helpFile] {
        ShowWarningBox(tr("The help file could not be opened: the desktop's viewer reported "
                          "an error.\n\nThe help file is ")
            + QDir::toNativeSeparators(helpFile));
    };
    // False here means only that no opener could be started, which is the case the message below
    // covers. A viewer that starts and then fails reports through the failure callback instead.
    if (!TheUrlOpener()(url, failed))
        guiPrompter::Instance()->Warning(this, ProductInfo::GetProductName(),
            tr("Unable to find Adobe Reader to display the help file.\n\nPlease go to ")
                + QStringLiteral("https://get.adobe.com/reader/")
                + tr(" to download a copy of Adobe Reader."));
}

void guiSystemDisplay::DisplayAbout()
{
    // Each call opens another about window. As a child of this window, it is freed with this
    // window at the latest.
    auto *pAbout = new guiAbout(this);
    pAbout->show();
}

// ---- message boxes --------------------------------------------------------------------

void guiSystemDisplay::ShowWarningBox(const QString &text)
{
    // ShowWarningBox and ShowInfoBox differ only in their icon and in the object name they pass to
    // Notice.
    guiPrompter::Instance()->Notice(
        QMessageBox::Warning, ProductInfo::GetProductName(), text, QStringLiteral("warning box"));
}

void guiSystemDisplay::ShowInfoBox(const QString &text)
{
    guiPrompter::Instance()->Notice(
        QMessageBox::Information, ProductInfo::GetProductName(), text, QStringLiteral("info box"));
}

void guiSystemDisplay::SetWidgetFontSize(QWidget *pWidget, int iPointSize)
{
    if (!pWidget)
        return;
    QFont font = pWidget->font();
    font.setPointSize(iPointSize);
    pWidget->setFont(font);
}

void guiSystemDisplay::SetWidgetBackgroundColor(QWidget *pWidget, const QColor &color)
{
    if (!pWidget)
        return;
    QPalette palette = pWidget->palette();
    // Only the Active colour group gets the colour, so in an inactive window the palette's
    // existing Window colour shows. autoFillBackground makes the widget paint its background at
    // all.
    palette.setColor(QPalette::Active, QPalette::Window, color);
    pWidget->setPalette(palette);
    pWidget->setAutoFillBackground(true);
}

QColor guiSystemDisplay::GetVolumeColor(int, int iNumber)
{
    // The number is cast to unsigned before the modulus, so any int, negative ones included, lands
    // in 0 to 9. For example, -1 becomes 4294967295, which gives entry 5. The first argument is
    // unused.
    return VOLUME_COLORS[quint32(iNumber) % NUM_COLORS];
}

QColor guiSystemDisplay::GetHotSpareColor(int, int iNumber)
{
    // This indexes the same way as GetVolumeColor, so only the number picks the colour; number 12
    // gives entry 2.
    return HOT_SPARE_COLORS[quint32(iNumber) % NUM_COLORS];
}
