/*
 * Shows and edits the daemon's rebuild policy, manual or automatic with an immediate or if-needed
 * option, together with its transition program. TakeReply routes replies by kind: store replies
 * update the display and are counted against iPendingSaves, and each read reply is matched to the
 * oldest entry in lstReads, which either fills the window or checks before a store. Accept keeps
 * the choice in pendingStore and asks for a read. CheckBeforeStore then stores the choice only if
 * the daemon is unchanged since the window was filled; otherwise it shows the daemon's values and
 * asks the user in a deferred call. ForgetRequests and TakeRefusal keep the queue, the count and
 * the pending choice in step with the replies still to come.
 */
#include "guiPolicy.h"

#include "OxAssert.h"
#include "ProductInfo.h"
#include "guiPrompter.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

void FixToSizeHint(QPushButton *pButton)
{
    pButton->setFixedSize(pButton->sizeHint());
}

// A one-column group of two exclusive choices, the first checked.
QGroupBox *ChoiceGroup(const QString &title, const QString &name, QRadioButton *&pFirst,
    const QString &first, QRadioButton *&pSecond, const QString &second, QWidget *parent)
{
    auto *pGroup = new QGroupBox(title, parent);
    pGroup->setObjectName(name);
    auto *pLayout = new QVBoxLayout(pGroup);
    pFirst = new QRadioButton(first, pGroup);
    pSecond = new QRadioButton(second, pGroup);
    pFirst->setChecked(true);
    pLayout->addWidget(pFirst);
    pLayout->addWidget(pSecond);
    // The QButtonGroup, owned by the group box, makes the two radio buttons exclusive with ids 0
    // and 1.
    auto *pButtons = new QButtonGroup(pGroup);
    pButtons->addButton(pFirst, 0);
    pButtons->addButton(pSecond, 1);
    return pGroup;
}

} // namespace

guiPolicy::guiPolicy(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Policy Window"));
    BuildUserInterface();
    resize(400, 400);
}

guiPolicy::~guiPolicy() = default;

void guiPolicy::BuildUserInterface()
{
    setWindowTitle(tr("Policy Specification"));
    auto *pScroll = new QScrollArea(this);
    pScroll->setWidgetResizable(true);
    // The content widget has no parent yet; setWidget below gives it to the scroll area, so a
    // small window scrolls instead of squeezing.
    auto *pContent = new QWidget;
    auto *pBox = new QVBoxLayout(pContent);
    pBox->setSpacing(10);

    pPolicyGroup = ChoiceGroup(tr("Rebuild Policy"), QStringLiteral("Policy Group"), pManual,
        tr("Manual Rebuild"), pAutomatic, tr("Automatic Rebuild"), pContent);
    pBox->addWidget(pPolicyGroup);
    pOptionsGroup = ChoiceGroup(tr("Automatic Rebuild Options"), QStringLiteral("Auto Group"),
        pImmediate, tr("Immediate Rebuild"), pIfNeeded, tr("Rebuild Only If Needed"), pContent);
    // The options stay disabled until Automatic is chosen, which calls SpecifyAutomatic.
    pOptionsGroup->setEnabled(false);
    pBox->addWidget(pOptionsGroup);

    // The program is shown only: the field and Browse stay disabled and
    // Accept sends back what the daemon reported.
    auto *pProgramRow = new QHBoxLayout;
    pProgramRow->addWidget(new QLabel(tr("Transition program:"), pContent));
    pNotificationField = new QLineEdit(pContent);
    pNotificationField->setObjectName(QStringLiteral("NotificationProgram"));
    pNotificationField->setMinimumWidth(150);
    pNotificationField->setEnabled(false);
    pProgramRow->addWidget(pNotificationField, 1);
    pBrowseButton = new QPushButton(tr("Browse..."), pContent);
    pBrowseButton->setObjectName(QStringLiteral("Browse"));
    FixToSizeHint(pBrowseButton);
    pBrowseButton->setEnabled(false);
    pProgramRow->addWidget(pBrowseButton);
    pBox->addLayout(pProgramRow);
    pBox->addStretch(1);

    auto *pButtonRow = new QHBoxLayout;
    pButtonRow->setSpacing(10);
    pButtonRow->addStretch(1);
    pAcceptButton = new QPushButton(tr("Accept"), pContent);
    pAcceptButton->setObjectName(QStringLiteral("Accept"));
    // Enter accepts unless another button has the focus.
    pAcceptButton->setDefault(true);
    FixToSizeHint(pAcceptButton);
    pButtonRow->addWidget(pAcceptButton);
    pCancelButton = new QPushButton(tr("Cancel"), pContent);
    pCancelButton->setObjectName(QStringLiteral("Cancel"));
    pCancelButton->setAutoDefault(true);
    FixToSizeHint(pCancelButton);
    pButtonRow->addWidget(pCancelButton);
    pBox->addLayout(pButtonRow);

    pScroll->setWidget(pContent);
    setCentralWidget(pScroll);

    connect(pManual, &QRadioButton::clicked, this, &guiPolicy::SpecifyManual);
    connect(pAutomatic, &QRadioButton::clicked, this, &guiPolicy::SpecifyAutomatic);
    connect(pBrowseButton, &QPushButton::clicked, this, &guiPolicy::SelectNotificationProgram);
    connect(pAcceptButton, &QPushButton::clicked, this, &guiPolicy::Accept);
    connect(pCancelButton, &QPushButton::clicked, this, &guiPolicy::Cancel);
}

void guiPolicy::SetRebuildPolicy(int code)
{
    // Any code other than manual means automatic. Within automatic, any code other than
    // REBUILD_IMMEDIATE checks Rebuild Only If Needed.
    if (code == OxCommand::REBUILD_MANUAL) {
        pManual->setChecked(true);
        // setChecked does not emit clicked, so the options group is enabled or disabled here
        // directly.
        SpecifyManual();
        return;
    }
    pAutomatic->setChecked(true);
    SpecifyAutomatic();
    if (code == OxCommand::REBUILD_IMMEDIATE)
        pImmediate->setChecked(true);
    else
        pIfNeeded->setChecked(true);
}

void guiPolicy::SetNotificationProgram(const QString &program, bool bSaveReply)
{
    OX_ASSERT(pNotificationField != 0);
    guiPrompter *pPrompter = guiPrompter::Instance();
    const QString shown = pNotificationField->text();
    // Shown without a modal box: this runs inside the reply's dispatch.
    if (shown.isEmpty()) {
        pNotificationField->setText(program);
    } else if (shown != program) {
        QString text = tr("There was an error loading '") + shown + tr("'.  \n");
        if (!program.isEmpty())
            text += tr("The program '") + program
                + tr("' will be executed\nwhen a device transitions state.");
        else
            text += tr("No program is set to be executed for device transitions.");
        pPrompter->Notice(QMessageBox::Warning, ProductInfo::GetProductName(), text,
            QStringLiteral("warning box"));
    }
    // Only the reply to a save this window made reports success.
    if (bSaveReply && iPendingSaves > 0) {
        // Each success report uses up one counted store, so two stores give at most two reports.
        --iPendingSaves;
        pPrompter->Notice(QMessageBox::Information, ProductInfo::GetProductName(),
            tr("The Rebuild Policy information was successfully saved."),
            QStringLiteral("info box"));
    }
}

void guiPolicy::ForgetPendingSave()
{
    if (iPendingSaves > 0)
        --iPendingSaves;
}

void guiPolicy::RequestSent(Request eRequest)
{
    // Stores are only counted, because their replies arrive flagged as stores. Reads are queued in
    // order because their replies are matched to the oldest one.
    if (eRequest == REQUEST_STORE)
        ++iPendingSaves;
    else
        lstReads.append(eRequest);
}

void guiPolicy::TakeReply(unsigned uiPolicy, const QString &program, bool bStored)
{
    const Values daemon { uiPolicy, program };
    // A store's reply shows what the daemon now holds and becomes the baseline for the next check.
    if (bStored) {
        SetRebuildPolicy(int(uiPolicy));
        SetNotificationProgram(program, true);
        filled = daemon;
        return;
    }
    // A read nobody here asked for fills the window, as the first one does.
    const Request eRead = lstReads.isEmpty() ? REQUEST_FILL : lstReads.takeFirst();
    // A check's reply goes to CheckBeforeStore; a fill's reply goes to Fill.
    if (eRead == REQUEST_CHECK)
        CheckBeforeStore(daemon);
    else
        Fill(daemon);
}

void guiPolicy::TakeRefusal(bool bStore)
{
    if (bStore) {
        ForgetPendingSave();
        return;
    }
    // A refused read is dropped from the queue. If it was the check, the pending choice is
    // discarded and nothing is stored.
    if (!lstReads.isEmpty() && lstReads.takeFirst() == REQUEST_CHECK)
        pendingStore.reset();
}

void guiPolicy::ForgetRequests()
{
    // After a lost connection no reply will come: no counted store reports success, no read is
    // matched, and the pending choice is dropped.
    iPendingSaves = 0;
    lstReads.clear();
    pendingStore.reset();
}

void guiPolicy::Fill(const Values &daemon)
{
    SetRebuildPolicy(int(daemon.uiPolicy));
    SetNotificationProgram(daemon.program);
    filled = daemon;
}

// The daemon's values just before a store: unchanged since the window was
// filled, the choice is stored; changed by someone else, they are shown and
// the user decides.
void guiPolicy::CheckBeforeStore(const Values &daemon)
{
    // With nothing pending, for example after a refusal or ForgetRequests, the reply is ignored.
    if (!pendingStore)
        return;
    const Values chosen = *pendingStore;
    pendingStore.reset();
    // Example: the window was filled with Manual, the user chose Immediate, and the daemon still
    // holds Manual, so the choice is stored. Had another manager set If Needed meanwhile, filled
    // would no longer match and the user would be asked, unless the daemon already held the
    // choice.
    if ((filled && *filled == daemon) || chosen == daemon) {
        Q_EMIT SaveNotifyPolicySignal(OxCommand::RebuildPolicy(chosen.uiPolicy), chosen.program);
        return;
    }
    SetRebuildPolicy(int(daemon.uiPolicy));
    // The field is set directly, so no warning compares it with the old text; the daemon's values
    // become both what is shown and the new baseline.
    pNotificationField->setText(daemon.program);
    filled = daemon;
    show();
    raise();
    activateWindow();
    // Asked once the reply's dispatch is over.
    QTimer::singleShot(0, this, [this, chosen, daemon] { AskToOverwrite(chosen, daemon); });
}

void guiPolicy::AskToOverwrite(const Values &chosen, const Values &daemon)
{
    // The program appears in the question only when the two programs differ.
    const bool bProgram = chosen.program != daemon.program;
    const QString text = tr("Another manager has changed the rebuild policy since this window "
                            "was filled.\n")
        + tr("The server now holds: ") + Describe(daemon, bProgram) + QStringLiteral(".\n\n")
        + tr("Overwrite it with: ") + Describe(chosen, bProgram) + QStringLiteral("?");
    // The modal question runs its own event loop, during which the window may be deleted; the
    // QPointer tells whether this object is still alive.
    const QPointer<guiPolicy> pAlive(this);
    const bool bOverwrite
        = guiPrompter::Instance()->Question(this, ProductInfo::GetProductName(), text);
    if (!pAlive || !bOverwrite)
        return;
    // Read once more: the answer holds only for the values shown.
    pendingStore = chosen;
    hide();
    Q_EMIT CheckNotifyPolicySignal();
}

QString guiPolicy::Describe(const Values &values, bool bWithProgram)
{
    QString text;
    // Any value other than manual or immediate is described as Rebuild Only If Needed, matching
    // how SetRebuildPolicy shows it.
    if (values.uiPolicy == OxCommand::REBUILD_MANUAL)
        text = tr("Manual Rebuild");
    else if (values.uiPolicy == OxCommand::REBUILD_IMMEDIATE)
        text = tr("Automatic Rebuild") + QStringLiteral(", ") + tr("Immediate Rebuild");
    else
        text = tr("Automatic Rebuild") + QStringLiteral(", ") + tr("Rebuild Only If Needed");
    if (bWithProgram)
        text += tr(", transition program '") + values.program + QLatin1Char('\'');
    return text;
}

guiPolicy::Values guiPolicy::ChosenValues() const
{
    // The value starts as If Needed. Manual wins over Immediate, since Immediate can stay checked
    // in the disabled options group while Manual is chosen.
    Values chosen { OxCommand::REBUILD_IF_NEEDED, pNotificationField->text() };
    if (pManual->isChecked())
        chosen.uiPolicy = OxCommand::REBUILD_MANUAL;
    else if (pImmediate->isChecked())
        chosen.uiPolicy = OxCommand::REBUILD_IMMEDIATE;
    return chosen;
}

void guiPolicy::Cancel()
{
    hide();
}

void guiPolicy::Accept()
{
    // The choice waits in pendingStore, and nothing is sent until the daemon's current values come
    // back to CheckBeforeStore. A second Accept before then replaces the first choice.
    pendingStore = ChosenValues();
    hide();
    Q_EMIT CheckNotifyPolicySignal();
}

void guiPolicy::keyPressEvent(QKeyEvent *pEvent)
{
    // Keypad Enter carries KeypadModifier, so it counts as plain here. Return or Escape with
    // another modifier goes to the base class.
    const bool bPlain = pEvent->modifiers() == Qt::NoModifier
        || (pEvent->key() == Qt::Key_Enter && pEvent->modifiers() == Qt::KeypadModifier);
    if (bPlain && (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter)) {
        Accept();
        return;
    }
    if (bPlain && pEvent->key() == Qt::Key_Escape) {
        Cancel();
        return;
    }
    QMainWindow::keyPressEvent(pEvent);
}

void guiPolicy::SelectNotificationProgram()
{
    const QString file = guiPrompter::Instance()->GetOpenFileName(this,
        tr("Select Program to Execute when \n a device transitions from one state to another:"),
        QStringLiteral("."), QStringLiteral("(*.*)"));
    // A cancelled file dialog leaves the field as it was.
    if (!file.isEmpty())
        pNotificationField->setText(file);
}

void guiPolicy::SpecifyManual()
{
    // Only the options group changes; its radio choice is kept for a later switch back to
    // Automatic.
    pOptionsGroup->setEnabled(false);
}

void guiPolicy::SpecifyAutomatic()
{
    pOptionsGroup->setEnabled(true);
}
