/*
 * The client's main window: it connects to a daemon, retries a refused first connection on a
 * timer, dispatches each reply by command type, and keeps one status tab per box of the installed
 * system. A request sent with bWait raises a per-type counter that each reply of that type lowers,
 * and the wait cursor shows while any count is above zero. Each new system is owned here and taken
 * whole: its boxes go to the tabs with their serial numbers or to new tabs, tabs of vanished boxes
 * go unless their box window holds edits, and the rest follow the boxes' order. A tab removed
 * under an open prompt is hidden and retired until the prompt closes.
 */
#include "guiSystemDisplay.h"

#include "NonModalInfoBox.h"
#include "OxBox.h"
#include "OxClientConnex.h"
#include "OxConfigCmd.h"
#include "OxSystem.h"
#include "OxXmlProcessor.h"
#include "ProductInfo.h"
#include "UserConfigHandler.h"
#include "guiPrompter.h"
#include "guiStatusConfig.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <memory>

// The images are built into this static library; the program must ask for them.
static void InitIconResources()
{
    // Q_INIT_RESOURCE may not be used inside a namespace, so it sits in a plain static function
    // that the constructor calls.
    Q_INIT_RESOURCE(icons);
}

namespace {

// Only the first refusal the process ever sees starts the retries.
bool s_bFirstRefusalSeen = false;
// These values are shared by every window in the process, and the static setters below change
// them.
int s_iRetryIntervalMs = 1000;
int s_iReconfigureWaitMs = 10000;
// SendRequest calls this after each successful send, before any wait is begun.
std::function<void(const OxCommand &)> s_sendObserver;
// With the default interval of 1000 ms, ten attempts make a retry run of about ten seconds.
constexpr unsigned MAX_RETRIES = 10;
// How often a tab removed under an open prompt is looked at again.
constexpr int RETIRED_TAB_CHECK_MS = 200;

// The label is "S/N #" plus the serial number. For example, serial "A&B" gives "S/N #A&&B", which
// the tab shows as "S/N #A&B" with no underlined letter.
QString TabLabel(const QString &serialNumber)
{
    // A tab label takes '&' as a mnemonic marker.
    QString label = QStringLiteral("S/N #") + serialNumber;
    return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// This takes effect at the next StartTryConnect, which reads it when it starts the timer.
void guiSystemDisplay::SetRetryInterval(int iMilliseconds)
{
    s_iRetryIntervalMs = iMilliseconds;
}

// This is read when a system arrives with fewer boxes than a reconfigure expects.
void guiSystemDisplay::SetReconfigureWait(int iMilliseconds)
{
    s_iReconfigureWaitMs = iMilliseconds;
}

// An empty function turns the observer off.
void guiSystemDisplay::SetSendObserver(std::function<void(const OxCommand &)> observer)
{
    s_sendObserver = std::move(observer);
}

// This lets the next refusal start a retry run again, as in a fresh process.
void guiSystemDisplay::ResetFirstRefusal()
{
    s_bFirstRefusalSeen = false;
}

guiSystemDisplay::guiSystemDisplay(const QString &errorElement, OxSystem *pSystem,
    const QString &host, quint16 port, int iSettingsStatus)
    : QMainWindow(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("System Display"));
    InitIconResources();
    QApplication::setPalette(QPalette(QColor(100, 134, 148)));
    guiPrompter::SetMainWindow(this);
    // UpdateStateLine, which is called inside, checks pTabWidget and pStateLabel for null, so the
    // connection can be opened before the widgets exist.
    ConnectToDaemon(host, port);
    BuildUserInterface();
    if (pSystem)
        SetInstalledSystem(pSystem);
    // This comes last so the modal warning opens over a window that is already built.
    ShowSettingsMessage(errorElement, iSettingsStatus);
}

guiSystemDisplay::~guiSystemDisplay()
{
    // The secondary windows go first. Then the connection's signals to this window are cut, so no
    // reply reaches a window that is being torn down.
    DeleteSecondaryWindows();
    if (pConnex)
        pConnex->disconnect(this);
    // The tabs go with the window's children; their boxes are their own.
    delete pInstalledConfig;
    pInstalledConfig = nullptr;
    // This restores the override cursor if any wait was still open.
    EndAllWaits();
}

void guiSystemDisplay::ShowSettingsMessage(const QString &errorElement, int iSettingsStatus)
{
    // Zero means the settings were read. Otherwise the value holds bits, and SETTINGS_MISSING
    // takes precedence over a read error.
    if (iSettingsStatus == 0)
        return;
    const QString path = UserConfigHandler::DefaultPath();
    QString text;
    if (iSettingsStatus & SETTINGS_MISSING)
        text = tr("The file ") + path + tr(" is missing.  ");
    else
        text = tr("Error discovered in ") + path + tr(" file at the tag ") + errorElement
            + tr(", reverting back to Vantrel defaults.");
    // Shown before the window is, nothing else can arrive meanwhile: modal.
    guiPrompter::Instance()->Warning(this, ProductInfo::GetProductName(), text);
}

// ---- connection ----------------------------------------------------------------

void guiSystemDisplay::ConnectToDaemon(const QString &host, quint16 port)
{
    // A later call reuses the connection object and closes its old link first, so the four signal
    // connections are never made twice.
    if (pConnex) {
        pConnex->Close();
    } else {
        pConnex = new OxClientConnex(this);
        connect(pConnex, &OxClientConnex::Error, this, &guiSystemDisplay::CommunicationError);
        connect(pConnex, &OxClientConnex::SentenceReady, this,
            &guiSystemDisplay::CommunicationReturned);
        connect(pConnex, &OxClientConnex::ConnectionEstablished, this,
            &guiSystemDisplay::CommunicationEstablished);
        connect(pConnex, &OxClientConnex::ConnectionClosed, this,
            &guiSystemDisplay::CommunicationClosed);
    }
    strHostName = host;
    usPortNumber = port;
    // Nothing is known yet of the new server. The state line shows "not connected", and the no-box
    // warning waits for that server's system.
    bConnected = false;
    bSystemAnswered = false;
    UpdateStateLine();
    // Only a failure to start is told here; a refusal arrives later through CommunicationError.
    if (!pConnex->Connect(host, port))
        ShowConnectionNotice(tr("Could not connect to host ") + QLatin1Char('"') + host
            + QLatin1Char('"') + tr(", port ") + QString::number(port));
}

void guiSystemDisplay::CommunicationEstablished()
{
    // A successful attempt ends the retry run and any notice about the connection.
    StopTryConnect();
    CloseConnectionNotices();
    bConnected = true;
    // UpdateBoxTabs clears this once the tabs have taken the first system of this connection.
    bFirstStateOfConnection = true;
    UpdateStateLine();
    // The configuration is asked for, with the wait cursor, only when no system is held.
    if (pInstalledConfig)
        return;
    OxConfigCmd request;
    SendRequest(request, true);
}

void guiSystemDisplay::CommunicationError(int iCode)
{
    // The parser's codes share the signal with the socket's; on an
    // established connection a 1 is a sentence that could not be read.
    if (bConnected && iCode == OxXmlProcessor::XML_ERROR_PARSE)
        iCode = -1;
    // A refusal breaks out to the retry logic below the switch; every other case returns inside
    // it.
    switch (iCode) {
    case OxClientConnex::SOCKET_ERROR_REFUSED:
        break;
    case OxClientConnex::SOCKET_ERROR_HOST_NOT_FOUND:
        EndAllWaits();
        StopTryConnect();
        bConnected = false;
        UpdateStateLine();
        ShowConnectionNotice(tr("Could not find host ") + QLatin1Char('"') + strHostName
            + QLatin1Char('"') + QLatin1Char('.'));
        return;
    case OxClientConnex::SOCKET_ERROR_READ:
        EndAllWaits();
        // While a retry run is active, a read error counts as one of its failed attempts and is
        // not told.
        if (pRetryTimer && pRetryTimer->isActive())
            return;
        ShowConnectionNotice(tr("A read error occurred on the connection to host ")
            + QLatin1Char('"') + strHostName + QLatin1Char('"') + tr(", port ")
            + QString::number(usPortNumber) + QLatin1Char('.'));
        return;
    default:
        // The parser's codes: a sentence that could not be read.
        EndAllWaits();
        ShowWarningBox(tr("The server sent a sentence that could not be read (error ")
            + QString::number(iCode) + tr("); it was ignored."));
        return;
    }

    EndAllWaits();
    // Only the first refusal in the process starts a retry run. A refusal during a run is silent,
    // and once the run has stopped, the next refusal shows the notice.
    if (!s_bFirstRefusalSeen) {
        s_bFirstRefusalSeen = true;
        StartTryConnect();
        return;
    }
    if (pRetryTimer && pRetryTimer->isActive())
        return;
    bConnected = false;
    UpdateStateLine();
    ShowConnectionNotice(tr("Could not connect to host ") + QLatin1Char('"') + strHostName
        + QLatin1Char('"') + tr(", port ") + QString::number(usPortNumber));
}

void guiSystemDisplay::CommunicationClosed(bool bByServer)
{
    if (!bByServer)
        return;
    // The daemon's authentication belonged to the closed connection.
    bConnected = false;
    UpdateStateLine();
    ForgetAuthentication();
    EndAllWaits();
    // A configuration download cut off by the close is reported once, and the flag is cleared.
    if (bConfigInProgress) {
        bConfigInProgress = false;
        ReportDownloadInterrupted();
    }
    bMicrocodeInProgress = false;
    // Open windows learn that the connection is gone before the notice appears.
    ConnectionLostForWindows();
    ShowConnectionNotice(tr("The connection to the server on host ") + QLatin1Char('"')
        + strHostName + QLatin1Char('"') + tr(", port ") + QString::number(usPortNumber)
        + tr(" was closed.  Use Change Connection to connect again."));
}

// What is said about the connection holds until the next word on it: one
// notice at a time, and none once connected again.
void guiSystemDisplay::ShowConnectionNotice(const QString &text)
{
    CloseConnectionNotices();
    pConnectionNotice = guiPrompter::Instance()->Notice(
        QMessageBox::Warning, ProductInfo::GetProductName(), text, QStringLiteral("warning box"));
}

void guiSystemDisplay::CloseConnectionNotices()
{
    if (pConnectionNotice)
        pConnectionNotice->close();
    // The guarded pointer is emptied even if the notice was already closed, so the next notice
    // starts from none.
    pConnectionNotice.clear();
}

void guiSystemDisplay::StartTryConnect()
{
    // Each run counts from zero. The timer fires every s_iRetryIntervalMs until TryConnect has
    // made MAX_RETRIES attempts.
    uiRetryCount = 0;
    if (!pRetryTimer) {
        pRetryTimer = new QTimer(this);
        connect(pRetryTimer, &QTimer::timeout, this, &guiSystemDisplay::TryConnect);
    }
    pRetryTimer->start(s_iRetryIntervalMs);
    // Starting a run again replaces its info box instead of adding a second one.
    delete pRetryInfoBox;
    pRetryInfoBox = new NonModalInfoBox(tr("Trying to connect to '") + strHostName
            + tr("' on port #") + QString::number(usPortNumber) + QStringLiteral("..."),
        this);
    pRetryInfoBox->SetButtonText(tr("Cancel"));
    connect(pRetryInfoBox, &NonModalInfoBox::ButtonClickedSignal, this,
        &guiSystemDisplay::CancelTryConnect);
    pRetryInfoBox->show();
}

void guiSystemDisplay::StopTryConnect()
{
    if (pRetryTimer)
        pRetryTimer->stop();
    if (pRetryInfoBox) {
        pRetryInfoBox->hide();
        delete pRetryInfoBox;
    }
}

void guiSystemDisplay::TryConnect()
{
    // Each tick closes the pending attempt and starts a new one. A success arrives as
    // ConnectionEstablished, whose handler stops the run.
    if (pConnex) {
        pConnex->Close();
        pConnex->Connect(strHostName, usPortNumber);
        ++uiRetryCount;
    }
    if (uiRetryCount >= MAX_RETRIES)
        StopTryConnect();
}

void guiSystemDisplay::CancelTryConnect()
{
    // Setting the count to the limit makes TryConnect's own check stop the run right after one
    // last attempt.
    uiRetryCount = MAX_RETRIES;
    TryConnect();
}

// ---- dispatch ---------------------------------------------------------------------

void guiSystemDisplay::CommunicationReturned(OxObject *pObject)
{
    // The reply is owned here and freed on return, except a configuration reply, which is released
    // to its handler.
    std::unique_ptr<OxObject> pOwned(pObject);
    if (!pObject || !pObject->IsCommand())
        return;
    auto *pCommand = static_cast<OxCommand *>(pObject);
    const int iType = pCommand->GetType();
    // Any reply of a type, whether it succeeded or not, ends one wait of that type.
    EndWait(iType);

    // A configuration reply goes to its handler before the result is checked, so that handler
    // deals with its own failures.
    if (iType == OxObject::TYPE_CONFIG_CMD) {
        HandleConfigCmdReply(static_cast<OxCommand *>(pOwned.release()));
        return;
    }
    // A mail's outcome, good or bad, is shown by its handler.
    if (iType == OxObject::TYPE_EMAIL_STATUS_CMD) {
        HandleEmailStatusCmdReply(pCommand);
        return;
    }
    // A refused command resets whatever state its type left waiting, then shows the server's text.
    // It falls back to a text with the result code for a rebuild or mount.
    if (pCommand->GetResult() != OxCommand::RESULT_SUCCESS) {
        if (iType == OxObject::TYPE_MICROCODE_CMD)
            bMicrocodeInProgress = false;
        if (iType == OxObject::TYPE_TEST_EMAIL_CMD)
            TestEmailRefused();
        if (iType == OxObject::TYPE_EMAIL_NOTIFY_CMD)
            EmailSettingsRefused();
        if (iType == OxObject::TYPE_NOTIFY_POLICY_CMD)
            NotifyPolicyRefused(pCommand);
        QString text = pCommand->GetExecInfo();
        if (text.isEmpty() && iType == OxObject::TYPE_REBUILD_DRIVE_CMD)
            text = tr("The server could not start the rebuild (result code ")
                + QString::number(pCommand->GetResult()) + tr(").");
        else if (text.isEmpty() && iType == OxObject::TYPE_MOUNT_DRIVE_CMD)
            text = tr("The server could not mount the drive (result code ")
                + QString::number(pCommand->GetResult()) + tr(").");
        // Never modal here: a nested loop would dispatch the next reply
        // while this one is still being handled.
        if (!text.isEmpty())
            ShowWarningBox(text);
        return;
    }
    // Successful replies of types not listed here need nothing more.
    switch (iType) {
    case OxObject::TYPE_MICROCODE_CMD:
        HandleMicrocodeCmdReply(pCommand);
        break;
    case OxObject::TYPE_PASSWORD_INFO_CMD:
        HandlePasswordInfoCmdReply(pCommand);
        break;
    case OxObject::TYPE_NOTIFY_POLICY_CMD:
        HandleNotifyPolicyCmdReply(pCommand);
        break;
    case OxObject::TYPE_EMAIL_NOTIFY_CMD:
        HandleEmailNotifyCmdReply(pCommand);
        break;
    case OxObject::TYPE_SCAN_DEVICES_CMD:
        HandleScanDevicesCmdReply(pCommand);
        break;
    case OxObject::TYPE_EVENT_LOG_CMD:
        HandleEventLogCmdReply(pCommand);
        break;
    case OxObject::TYPE_PEEK_POKE_CMD:
        HandlePeekPokeCmdReply(pCommand);
        break;
    default:
        break;
    }
}

// ---- busy counter -------------------------------------------------------------------

int guiSystemDisplay::GetBusyCount() const
{
    // The result is the sum of the outstanding waits of all types. For example, two configuration
    // requests and one scan give 3.
    int iCount = 0;
    for (int i : mapWaiting)
        iCount += i;
    return iCount;
}

void guiSystemDisplay::BeginWait(int iType)
{
    // The cursor is pushed only when the count leaves zero, and EndWait and EndAllWaits restore it
    // only when it returns to zero, so these calls hold at most one entry on Qt's override stack.
    if (GetBusyCount() == 0)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    ++mapWaiting[iType];
}

void guiSystemDisplay::EndWait(int iType)
{
    auto it = mapWaiting.find(iType);
    // A reply nobody waited for changes nothing: it was sent without bWait, or it came after
    // EndAllWaits.
    if (it == mapWaiting.end() || it.value() <= 0)
        return;
    // Entries are erased at zero, so mapWaiting only holds types that are still awaited.
    if (--it.value() == 0)
        mapWaiting.erase(it);
    if (GetBusyCount() == 0)
        QApplication::restoreOverrideCursor();
}

void guiSystemDisplay::EndAllWaits()
{
    if (GetBusyCount() > 0)
        QApplication::restoreOverrideCursor();
    mapWaiting.clear();
}

bool guiSystemDisplay::SendRequest(OxCommand &command, bool bWait)
{
    // A send that fails is told as a notice and starts no wait.
    if (!pConnex || !command.Send(pConnex)) {
        ShowConnectionNotice(
            tr("The request could not be sent: the GUI is not connected to a server."));
        return false;
    }
    if (s_sendObserver)
        s_sendObserver(command);
    if (bWait)
        BeginWait(command.GetType());
    return true;
}

// ---- installed system and tabs ---------------------------------------------------------

void guiSystemDisplay::SetInstalledSystem(OxSystem *pSystem)
{
    // The old system is deleted before the new pointer is taken. A null argument leaves no system,
    // and the tabs are not touched.
    delete pInstalledConfig;
    pInstalledConfig = pSystem;
    if (!pInstalledConfig)
        return;
    bSystemAnswered = true;
    // When a reconfigure expects more boxes than arrived, the tabs stay as they are for
    // s_iReconfigureWaitMs, so boxes still coming are not dropped. For example, with 3 expected
    // and 2 reported, the tabs wait; a later system with 3 boxes updates them at once.
    if (iExpectedNumBoxes > 0 && int(pInstalledConfig->GetNumBoxes()) < iExpectedNumBoxes) {
        QTimer::singleShot(s_iReconfigureWaitMs, this, &guiSystemDisplay::IsReconfigureComplete);
        return;
    }
    // A system without boxes is told by the state line.
    UpdateBoxTabs();
}

void guiSystemDisplay::IsReconfigureComplete()
{
    // The expectation ends either way. If the awaited count arrived meanwhile, that system has
    // already updated the tabs; otherwise the tabs now take the system as it is.
    const bool bComplete = pInstalledConfig && iExpectedNumBoxes > 0
        && int(pInstalledConfig->GetNumBoxes()) == iExpectedNumBoxes;
    iExpectedNumBoxes = -1;
    // The system may have gone meanwhile (rescan, new connection).
    if (!bComplete && pInstalledConfig)
        UpdateBoxTabs();
}

// The search is linear by serial number, and widgets that are not status tabs are skipped.
guiStatusConfig *guiSystemDisplay::FindStatusTab(const QString &serialNumber) const
{
    if (!pTabWidget)
        return nullptr;
    for (int i = 0; i < pTabWidget->count(); ++i) {
        auto *pTab = qobject_cast<guiStatusConfig *>(pTabWidget->widget(i));
        if (pTab && pTab->GetSerialNumber() == serialNumber)
            return pTab;
    }
    return nullptr;
}

void guiSystemDisplay::UpdateBoxTabs()
{
    if (!pInstalledConfig)
        return;
    // The microcode window gets the system even when there are no tabs yet.
    PassSystemToMicrocodeWindow();
    if (!pTabWidget)
        return;
    for (unsigned i = 0; i < pInstalledConfig->GetNumBoxes(); ++i)
        UpdateBoxTab(pInstalledConfig->GetBoxAt(int(i)));

    // The loop runs backwards, so removing a tab does not shift the indexes still to be visited.
    for (int i = pTabWidget->count() - 1; i >= 0; --i) {
        auto *pTab = qobject_cast<guiStatusConfig *>(pTabWidget->widget(i));
        if (!pTab || pInstalledConfig->FindBoxBySerialNumber(pTab->GetSerialNumber()))
            continue;
        // Edits in the box window outlive the box's absence.
        pTab->SetMissing(true);
        if (!pTab->IsConfigurationModified())
            RemoveTab(i);
    }
    OrderTabsAsBoxes();
    // The box named by the last reconfigure becomes the current tab, once.
    if (!strReconfiguredBoxSN.isEmpty()) {
        if (guiStatusConfig *pTab = FindStatusTab(strReconfiguredBoxSN))
            pTabWidget->setCurrentWidget(pTab);
        strReconfiguredBoxSN.clear();
    }
    bFirstStateOfConnection = false;
    // Once the tabs' new sizes have reached the layouts.
    QTimer::singleShot(0, this, &guiSystemDisplay::FitWindowToTabs);
    UpdateStateLine();
}

void guiSystemDisplay::UpdateBoxTab(OxBox *pBox)
{
    if (!pTabWidget || !pBox)
        return;
    const bool bFansOK = pBox->GetSystemFanSpeedOK() && pBox->GetPowerSupplyFanSpeedOK();
    if (guiStatusConfig *pTab = FindStatusTab(pBox->GetSerialNumber())) {
        const OxBox *pOld = pTab->GetBox();
        // A tab without a box counts as having good fans, so only a change from good to failed
        // brings a tab forward.
        const bool bFansWereOK
            = !pOld || (pOld->GetSystemFanSpeedOK() && pOld->GetPowerSupplyFanSpeedOK());
        // A box back after an absence (or a new connection) is shown whole.
        const bool bWasMissing = pTab->IsMissing();
        pTab->SetMissing(false);
        // bForce is set when the box returns after an absence.
        pTab->SetBox(pBox, bWasMissing);
        // A fan that just failed brings its box to the front.
        if (bFansWereOK && !bFansOK)
            pTabWidget->setCurrentWidget(pTab);
        return;
    }
    auto *pTab = new guiStatusConfig(pTabWidget, pBox, this);
    pTabWidget->addTab(pTab, TabLabel(pBox->GetSerialNumber()));
    // A new box whose fans have already failed is shown at once.
    if (!bFansOK)
        pTabWidget->setCurrentWidget(pTab);
}

void guiSystemDisplay::OrderTabsAsBoxes()
{
    // For example, boxes A, B, C against tabs C, A, B: A moves to 0, giving A, C, B; then B moves
    // to 1, giving A, B, C. Tabs of boxes that are not in the system end up after all the others.
    QTabBar *pBar = pTabWidget->tabBar();
    int iPlace = 0;
    for (unsigned i = 0; i < pInstalledConfig->GetNumBoxes(); ++i) {
        const QString serial = pInstalledConfig->GetBoxAt(int(i))->GetSerialNumber();
        // Mostly in place already: one look, no search.
        auto *pAt = qobject_cast<guiStatusConfig *>(pTabWidget->widget(iPlace));
        if (pAt && pAt->GetSerialNumber() == serial) {
            ++iPlace;
            continue;
        }
        guiStatusConfig *pTab = FindStatusTab(serial);
        const int iIndex = pTab ? pTabWidget->indexOf(pTab) : -1;
        // A box without a tab leaves iPlace where it is.
        if (iIndex < 0)
            continue;
        if (iIndex != iPlace)
            pBar->moveTab(iIndex, iPlace);
        ++iPlace;
    }
}

void guiSystemDisplay::RemoveTab(int iIndex)
{
    QWidget *pPage = pTabWidget->widget(iIndex);
    // removeTab only detaches the page; the page is deleted or retired below.
    pTabWidget->removeTab(iIndex);
    // The code that asked goes on with the tab or its box window once the
    // prompt is answered: it must find them there.
    auto *pTab = qobject_cast<guiStatusConfig *>(pPage);
    if (pTab && pTab->IsPromptOpen()) {
        pTab->hide();
        lstRetiredTabs.append(pTab);
        // The retired tab stays alive, hidden, and is checked every RETIRED_TAB_CHECK_MS until its
        // prompt has closed.
        QTimer::singleShot(RETIRED_TAB_CHECK_MS, this, &guiSystemDisplay::DeleteRetiredTabs);
        return;
    }
    delete pPage;
}

void guiSystemDisplay::DeleteRetiredTabs()
{
    // Returning true drops a tab from the list; returning false keeps it for the next check.
    lstRetiredTabs.removeIf([this](const QPointer<guiStatusConfig> &pTab) {
        if (!pTab)
            return true;
        if (pTab->IsPromptOpen())
            return false;
        // The answer left edits for a box that has gone: they stay, as any
        // missing box's do.
        if (pTab->IsMissing() && pTab->IsConfigurationModified() && pTabWidget
            && !FindStatusTab(pTab->GetSerialNumber())) {
            // addTab reparents the tab into the tab widget, so it leaves the list without being
            // deleted.
            pTabWidget->addTab(pTab, TabLabel(pTab->GetSerialNumber()));
            return true;
        }
        delete pTab.data();
        return true;
    });
    // The check repeats only while some tab is still retired.
    if (!lstRetiredTabs.isEmpty())
        QTimer::singleShot(RETIRED_TAB_CHECK_MS, this, &guiSystemDisplay::DeleteRetiredTabs);
}

QString guiSystemDisplay::GetStateText() const
{
    if (!bConnected) {
        QString text = tr("Not connected") + tr(" to host ") + QLatin1Char('"') + strHostName
            + QLatin1Char('"') + tr(", port ") + QString::number(usPortNumber);
        if (pTabWidget && pTabWidget->count() > 0)
            return text + tr(": the tabs show the last state received.");
        return text + QLatin1Char('.');
    }
    // This holds only after a system has answered, so an empty tab row is not reported while the
    // first answer is still awaited.
    if (bSystemAnswered && pTabWidget && pTabWidget->count() == 0)
        return tr("The daemon was unable to find and read any ") + ProductInfo::GetProductName();
    return QString();
}

void guiSystemDisplay::UpdateStateLine()
{
    const bool bNoBox = bConnected && bSystemAnswered && pTabWidget && pTabWidget->count() == 0;
    // The warning is shown once on each move into the no-box state. It shows again only after a
    // box has appeared or the connection has dropped.
    if (bNoBox && !bNoBoxTold)
        ShowWarningBox(GetStateText());
    bNoBoxTold = bNoBox;
    if (pTabWidget) {
        for (int i = 0; i < pTabWidget->count(); ++i) {
            if (auto *pTab = qobject_cast<guiStatusConfig *>(pTabWidget->widget(i)))
                pTab->SetStale(!bConnected);
        }
    }
    if (pStateLabel) {
        pStateLabel->setText(GetStateText());
        pStateLabel->setToolTip(pStateLabel->text());
    }
}

void guiSystemDisplay::ClearConfiguration(bool bKeepWindows)
{
    // When bKeepWindows is false, the secondary windows and the authentication are also dropped,
    // ready for a new connection.
    for (int i = pTabWidget ? pTabWidget->count() - 1 : -1; i >= 0; --i) {
        // Edits whose install the connection was lost in wait for the box on
        // the next connection.
        if (!bKeepWindows && AwaitsInstallOutcome(i)) {
            qobject_cast<guiStatusConfig *>(pTabWidget->widget(i))->SetMissing(true);
            continue;
        }
        // RemoveTab may retire a tab with an open prompt instead of deleting it.
        RemoveTab(i);
    }
    delete pInstalledConfig;
    pInstalledConfig = nullptr;
    PassSystemToMicrocodeWindow();
    if (!bKeepWindows) {
        DeleteSecondaryWindows();
        ForgetAuthentication();
        bSystemAnswered = false; // a new connection follows
    }
    UpdateStateLine();
}

void guiSystemDisplay::ForgetAuthentication()
{
    // Pending actions waited on the password, so they go with it.
    bPasswordVerified = false;
    ePendingAction = PENDING_NONE;
    strPendingMountSN.clear();
    iPendingMountDrive = -1;
}

OxBox *guiSystemDisplay::GetInstalledBoxCopy(const QString &serialNumber) const
{
    if (!pInstalledConfig)
        return nullptr;
    const OxBox *pOrigBox = pInstalledConfig->FindBoxBySerialNumber(serialNumber);
    // The caller owns the clone, and gets null if the serial number matches no box.
    return pOrigBox ? pOrigBox->Clone() : nullptr;
}

// This is true if any tab's box window holds unsaved edits, including the tab of a missing box.
bool guiSystemDisplay::CheckForModifiedConfiguration()
{
    if (!pTabWidget)
        return false;
    for (int i = 0; i < pTabWidget->count(); ++i) {
        auto *pTab = qobject_cast<guiStatusConfig *>(pTabWidget->widget(i));
        if (pTab && pTab->IsConfigurationModified())
            return true;
    }
    return false;
}
