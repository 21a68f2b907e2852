/*
 * Runs the non-modal e-mail settings dialog and its exchange with the daemon. It keeps two copies
 * of the settings: received, as last filled from a reply, and settings, the working copy that
 * Accept fills from the fields. RequestSent queues each request sent out, and each reply or
 * refusal takes the oldest one, so a reply to a check goes to CheckBeforeStore and any other reply
 * refills the dialog. Accept never stores directly: it keeps the edits in pPendingStore and asks
 * for a check, and they are sent only if the daemon still holds what was read, or already holds
 * the edits.
 */
#include "guiEmailSetup.h"

#include "OxAssert.h"
#include "OxNotifyEvent.h"
#include "ProductInfo.h"
#include "guiBoundedIntValidator.h"
#include "guiEditMessageButton.h"
#include "guiEmailEditMessage.h"
#include "guiPrompter.h"
#include "guiScheduleChoice.h"
#include "guiScreenFit.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int ROW_HEIGHT = 35;

void FixToSizeHint(QPushButton *pButton)
{
    pButton->setFixedSize(pButton->sizeHint());
}

// Bold white titles on the manager's own colour, readable in any palette.
void StyleHeader(QHeaderView *pHeader)
{
    QFont font = pHeader->font();
    font.setBold(true);
    pHeader->setFont(font);
    QPalette palette = pHeader->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Button, QColor(100, 134, 148));
    pHeader->setPalette(palette);
}

QLabel *FieldLabel(const QString &text, QWidget *parent)
{
    auto *pLabel = new QLabel(text, parent);
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A shared minimum width keeps every field's left edge aligned across rows.
    pLabel->setMinimumWidth(120);
    return pLabel;
}

// Adds one labelled row to pBox and returns its line edit; the widgets are parented to parent and
// the row layout to pBox.
QLineEdit *FieldRow(QVBoxLayout *pBox, const QString &name, const QString &label,
    const QString &note, QWidget *parent)
{
    auto *pRow = new QHBoxLayout;
    pRow->addWidget(FieldLabel(label, parent));
    auto *pField = new QLineEdit(parent);
    pField->setObjectName(name);
    pRow->addWidget(pField, 1);
    auto *pNote = new QLabel(note, parent);
    // A row without a note gives those 200 pixels to its field instead.
    pNote->setFixedWidth(note.isEmpty() ? 0 : 200);
    pRow->addWidget(pNote);
    pRow->addSpacing(50);
    pBox->addLayout(pRow);
    return pField;
}

bool SameEvents(const OxEmailNotifyCmd &a, const OxEmailNotifyCmd &b)
{
    if (a.GetNumEvents() != b.GetNumEvents())
        return false;
    for (int i = 0; i < a.GetNumEvents(); ++i) {
        const OxNotifyEvent *pEvent = a.GetEvent(i);
        // Events are matched by type, not position, so the same events in another order still
        // compare equal.
        const OxNotifyEvent *pOther = b.FindEvent(pEvent->GetEventType());
        if (!pOther || pOther->GetSchedule() != pEvent->GetSchedule()
            || pOther->GetMessage() != pEvent->GetMessage())
            return false;
    }
    return true;
}

bool SameSettings(const OxEmailNotifyCmd &a, const OxEmailNotifyCmd &b)
{
    // Compares every value the dialog edits; for events, only the schedule and the message are
    // compared.
    return a.GetSMTPServer() == b.GetSMTPServer() && a.GetSMTPPort() == b.GetSMTPPort()
        && a.GetFromAddress() == b.GetFromAddress() && a.GetToAddress() == b.GetToAddress()
        && a.GetCCAddress() == b.GetCCAddress() && SameEvents(a, b);
}

} // namespace

guiEmailSetup::guiEmailSetup(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Setup-Email Dialog"));
    // Non-modal: the main window stays usable while it is open, and Accept and Cancel only hide
    // it.
    setModal(false);
    BuildUserInterface();
    resize(760, 700);
}

guiEmailSetup::~guiEmailSetup() = default;

void guiEmailSetup::showEvent(QShowEvent *pEvent)
{
    guiScreenFit::Fit(this, size());
    QDialog::showEvent(pEvent);
    // Again once the window has its frame and place.
    QTimer::singleShot(0, this, [this] { guiScreenFit::Fit(this, size()); });
}

void guiEmailSetup::BuildUserInterface()
{
    setWindowTitle(tr("Email Notification  "));
    auto *pBox = new QVBoxLayout(this);
    pBox->setSpacing(10);

    pSMTP_Server = FieldRow(pBox, QStringLiteral("SMTP Server"),
        QStringLiteral("SMTP Server Name:"), QStringLiteral("(Use DNS lookup if blank)"), this);
    pSMTP_ServerPort
        = FieldRow(pBox, QStringLiteral("SMTP Port"), QStringLiteral("SMTP Server Port #:"),
            QStringLiteral("(Use '") + QString::number(OxEmailSettings::DEFAULT_SMTP_PORT)
                + QStringLiteral("' if blank)"),
            this);
    pSMTP_ServerPort->setValidator(new guiBoundedIntValidator(0, 65535, pSMTP_ServerPort));
    pBox->addSpacing(10);
    pFromAddress = FieldRow(pBox, QStringLiteral("From"), QStringLiteral("From:"), QString(), this);
    pToAddress = FieldRow(pBox, QStringLiteral("To"), QStringLiteral("To:"), QString(), this);
    pCCAddress = FieldRow(pBox, QStringLiteral("CC"), QStringLiteral("CC:"), QString(), this);

    // Starts with zero rows; ShowSettings sets the row count to the number of events.
    pEventsTable = new QTableWidget(0, 2, this);
    pEventsTable->setObjectName(QStringLiteral("Events Table"));
    pEventsTable->setHorizontalHeaderLabels({ tr("When to send"), tr("Edit Message") });
    // As wide as a schedule choice needs, so both titles fit the dialog.
    pEventsTable->setColumnWidth(0, guiScheduleChoice().sizeHint().width() + 8);
    pEventsTable->horizontalHeader()->setStretchLastSection(true);
    // Neither selection nor edit triggers: the cell widgets do all the editing.
    pEventsTable->setSelectionMode(QAbstractItemView::NoSelection);
    pEventsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StyleHeader(pEventsTable->horizontalHeader());
    StyleHeader(pEventsTable->verticalHeader());
    pBox->addWidget(pEventsTable, 1);

    auto *pButtonRow = new QHBoxLayout;
    pButtonRow->setSpacing(10);
    pButtonRow->addStretch(1);
    auto *pTest = new QPushButton(QStringLiteral("Test Email"), this);
    pTest->setObjectName(QStringLiteral("Test Email"));
    auto *pAccept = new QPushButton(tr("Accept"), this);
    pAccept->setObjectName(QStringLiteral("Accept"));
    auto *pCancel = new QPushButton(tr("Cancel"), this);
    pCancel->setObjectName(QStringLiteral("Cancel"));
    for (QPushButton *pButton : { pTest, pAccept, pCancel }) {
        // With autoDefault off on all three buttons, Enter in a field presses only Accept, which
        // is made the default below.
        pButton->setAutoDefault(false);
        FixToSizeHint(pButton);
        pButtonRow->addWidget(pButton);
    }
    pAccept->setDefault(true);
    pBox->addLayout(pButtonRow);

    connect(pTest, &QPushButton::clicked, this, &guiEmailSetup::TestEmail);
    connect(pAccept, &QPushButton::clicked, this, &guiEmailSetup::Accept);
    connect(pCancel, &QPushButton::clicked, this, &guiEmailSetup::Cancel);
}

void guiEmailSetup::SetEmailNotify(const OxEmailNotifyCmd &newSettings)
{
    // Both copies take the new settings: received is the baseline that Cancel, a refused store and
    // CheckBeforeStore go back to, while settings holds the edits.
    received = newSettings;
    settings = newSettings;
    ShowSettings();
}

void guiEmailSetup::ShowSettings()
{
    OX_ASSERT(pSMTP_Server != 0);
    OX_ASSERT(pEventsTable != 0);
    pSMTP_Server->setText(settings.GetSMTPServer());
    pSMTP_ServerPort->setText(QString::number(settings.GetSMTPPort()));
    pFromAddress->setText(settings.GetFromAddress());
    pToAddress->setText(settings.GetToAddress());
    pCCAddress->setText(settings.GetCCAddress());

    const int count = settings.GetNumEvents();
    // Surplus rows go with their cell widgets; for a kept row, setCellWidget below deletes the
    // widget it replaces.
    pEventsTable->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        const OxNotifyEvent *pEvent = settings.GetEvent(row);
        pEventsTable->setVerticalHeaderItem(row, new QTableWidgetItem(pEvent->GetTypeName()));
        // Parentless until setCellWidget hands it to the table.
        auto *pChoice = new guiScheduleChoice;
        pChoice->SetSchedule(pEvent->GetSchedule());
        pEventsTable->setCellWidget(row, 0, pChoice);
        auto *pButton = new guiEditMessageButton(pEvent->GetEventType());
        pButton->setAutoDefault(false);
        connect(
            pButton, &guiEditMessageButton::EditMessageSignal, this, &guiEmailSetup::EditMessage);
        pEventsTable->setCellWidget(row, 1, pButton);
        pEventsTable->setRowHeight(row, ROW_HEIGHT);
    }
}

void guiEmailSetup::SetSmtpServer(const QString &server)
{
    // Only the field changes; settings takes the new value on the next Accept.
    pSMTP_Server->setText(server);
}

void guiEmailSetup::StoreRefused()
{
    // The daemon kept what it had: a refused value must not come back with
    // the next Accept.
    settings = received;
    ShowSettings();
}

void guiEmailSetup::Cancel()
{
    // Back to what the daemon holds; the edits are dropped.
    settings = received;
    ShowSettings();
    // Hidden rather than closed, so the same dialog is shown again with the restored values.
    hide();
}

void guiEmailSetup::reject()
{
    // Escape and the window's close button both reach reject, so they drop the edits just as the
    // Cancel button does.
    Cancel();
}

void guiEmailSetup::Accept()
{
    settings.SetSMTPServer(pSMTP_Server->text());
    settings.SetFromAddress(pFromAddress->text());
    settings.SetToAddress(pToAddress->text());
    settings.SetCCAddress(pCCAddress->text());
    bool bOk = false;
    // An empty or non-numeric port leaves the port in settings unchanged.
    const uint port = pSMTP_ServerPort->text().toUInt(&bOk);
    if (bOk)
        settings.SetSMTPPort(port);
    for (int row = 0; row < pEventsTable->rowCount(); ++row) {
        // Rows follow the order of the events as ShowSettings laid them out, so row i is event i.
        OxNotifyEvent *pEvent = settings.GetEvent(row);
        OX_ASSERT(pEvent != 0);
        if (auto *pChoice = qobject_cast<guiScheduleChoice *>(pEventsTable->cellWidget(row, 0)))
            pEvent->SetSchedule(pChoice->GetSchedule());
    }
    // Held, not sent: CheckBeforeStore decides on the check reply whether this copy goes out.
    pPendingStore = std::make_unique<OxEmailNotifyCmd>(settings);
    hide();
    Q_EMIT CheckEmailNotifySettingsSignal();
}

void guiEmailSetup::RequestSent(Request eRequest)
{
    // Queued in order; TakeReply and TakeRefusal match each answer with the oldest request still
    // queued.
    lstRequests.append(eRequest);
}

void guiEmailSetup::TakeReply(const OxEmailNotifyCmd &reply)
{
    // Settings nobody here asked for fill the dialog, as the first ones do.
    const Request eRequest = lstRequests.isEmpty() ? REQUEST_FILL : lstRequests.takeFirst();
    if (eRequest == REQUEST_CHECK)
        CheckBeforeStore(reply);
    else
        SetEmailNotify(reply);
}

void guiEmailSetup::TakeRefusal()
{
    const Request eRequest = lstRequests.isEmpty() ? REQUEST_FILL : lstRequests.takeFirst();
    // A refused store puts the daemon's copy back, a refused check drops the pending edits, and a
    // refused fill changes nothing.
    if (eRequest == REQUEST_STORE)
        StoreRefused();
    else if (eRequest == REQUEST_CHECK)
        pPendingStore.reset();
}

void guiEmailSetup::ForgetRequests()
{
    // Once the queue is empty, any answer that arrives later is treated as a fill.
    lstRequests.clear();
    pPendingStore.reset();
}

// The daemon's settings just before a store: unchanged since the dialog was
// filled, the edits are stored; changed by someone else, they are shown and
// the user decides.
void guiEmailSetup::CheckBeforeStore(const OxEmailNotifyCmd &daemon)
{
    // Nothing is pending, either because it was already taken or because a refusal or
    // ForgetRequests dropped it, so the reply is ignored.
    if (!pPendingStore)
        return;
    // Moved out first, so a second check reply finds nothing pending.
    const std::unique_ptr<OxEmailNotifyCmd> pChosen = std::move(pPendingStore);
    // Matching received means nobody else changed the daemon's copy; matching the edits means
    // another manager already stored the same values, so sending them changes nothing further.
    if (SameSettings(daemon, received) || SameSettings(daemon, *pChosen)) {
        Q_EMIT SendEmailNotifySettingsSignal(*pChosen);
        return;
    }
    // received becomes the daemon's copy too, so the check after a Yes compares against what the
    // user was shown.
    SetEmailNotify(daemon);
    show();
    raise();
    activateWindow();
    // Asked once the reply's dispatch is over.
    QTimer::singleShot(0, this, [this, chosen = *pChosen] { AskToOverwrite(chosen); });
}

void guiEmailSetup::AskToOverwrite(const OxEmailNotifyCmd &chosen)
{
    // Question runs a modal loop during which this dialog may be deleted; the QPointer tells
    // whether it is still alive afterwards.
    const QPointer<guiEmailSetup> pAlive(this);
    const bool bOverwrite = guiPrompter::Instance()->Question(this, ProductInfo::GetProductName(),
        tr("Another manager has changed the e-mail settings since this window was filled.\n")
            + tr("The window now shows what the server holds.\n\n")
            + tr("Overwrite them with your changes?"));
    if (!pAlive || !bOverwrite)
        return;
    // Read once more: the answer holds only for the settings shown.
    pPendingStore = std::make_unique<OxEmailNotifyCmd>(chosen);
    hide();
    Q_EMIT CheckEmailNotifySettingsSignal();
}

void guiEmailSetup::TestEmail()
{
    bool bOk = false;
    // Unlike Accept, an unusable port falls back to DEFAULT_SMTP_PORT here, because the test needs
    // some port.
    uint port = pSMTP_ServerPort->text().toUInt(&bOk);
    if (!bOk)
        port = OxEmailSettings::DEFAULT_SMTP_PORT;
    // Sends the fields as typed, so the test uses edits that have not been accepted yet.
    Q_EMIT SendTestEmailSignal(
        pSMTP_Server->text(), port, pFromAddress->text(), pToAddress->text(), pCCAddress->text());
}

void guiEmailSetup::EditMessage(unsigned int eventType)
{
    // Looked up by type in the working copy; if the event is gone by the time of the click, there
    // is nothing to edit.
    const OxNotifyEvent *pEvent = settings.FindEvent(eventType);
    if (!pEvent)
        return;
    // One editor serves every round of the loop, so the text comes back as the user left it after
    // a warning.
    guiEmailEditMessage editor(pEvent->GetTypeName(), pEvent->GetMessage(), this);
    for (;;) {
        // Cancel in any round drops the edit, including text that was returned after a warning.
        if (guiPrompter::Instance()->RunDialog(&editor) != QDialog::Accepted)
            return;
        // The daemon refuses a longer message; the editor opens again with
        // the text, so nothing typed is lost.
        const qsizetype length = editor.GetMessage().size();
        // A message of exactly MAX_MESSAGE_LENGTH characters is accepted.
        if (length <= OxNotifyEvent::MAX_MESSAGE_LENGTH)
            break;
        guiPrompter::Instance()->Warning(this, ProductInfo::GetProductName(),
            tr("The message is ") + QString::number(length) + tr(" characters long; at most ")
                + QString::number(OxNotifyEvent::MAX_MESSAGE_LENGTH) + tr(" can be stored."));
    }
    // Looked up again: a settings reply may have replaced the events meanwhile.
    if (OxNotifyEvent *pCurrent = settings.FindEvent(eventType))
        pCurrent->SetMessage(editor.GetMessage());
}
