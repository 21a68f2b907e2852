#include "guiPolicy.h"

#include "OxAssert.h"
#include "ProductInfo.h"
#include "guiPrompter.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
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
    auto *pContent = new QWidget;
    auto *pBox = new QVBoxLayout(pContent);
    pBox->setSpacing(10);

    pPolicyGroup = ChoiceGroup(tr("Rebuild Policy"), QStringLiteral("Policy Group"), pManual,
        tr("Manual Rebuild"), pAutomatic, tr("Automatic Rebuild"), pContent);
    pBox->addWidget(pPolicyGroup);
    pOptionsGroup = ChoiceGroup(tr("Automatic Rebuild Options"), QStringLiteral("Auto Group"),
        pImmediate, tr("Immediate Rebuild"), pIfNeeded, tr("Rebuild Only If Needed"), pContent);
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
    FixToSizeHint(pAcceptButton);
    pButtonRow->addWidget(pAcceptButton);
    pCancelButton = new QPushButton(tr("Cancel"), pContent);
    pCancelButton->setObjectName(QStringLiteral("Cancel"));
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
    if (code == OxCommand::REBUILD_MANUAL) {
        pManual->setChecked(true);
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

void guiPolicy::Cancel()
{
    hide();
}

void guiPolicy::Accept()
{
    OxCommand::RebuildPolicy policy = OxCommand::REBUILD_IF_NEEDED;
    if (pManual->isChecked())
        policy = OxCommand::REBUILD_MANUAL;
    else if (pImmediate->isChecked())
        policy = OxCommand::REBUILD_IMMEDIATE;
    ++iPendingSaves;
    Q_EMIT SaveNotifyPolicySignal(policy, pNotificationField->text());
    hide();
}

void guiPolicy::SelectNotificationProgram()
{
    const QString file = guiPrompter::Instance()->GetOpenFileName(this,
        tr("Select Program to Execute when \n a device transitions from one state to another:"),
        QStringLiteral("."), QStringLiteral("(*.*)"));
    if (!file.isEmpty())
        pNotificationField->setText(file);
}

void guiPolicy::SpecifyManual()
{
    pOptionsGroup->setEnabled(false);
}

void guiPolicy::SpecifyAutomatic()
{
    pOptionsGroup->setEnabled(true);
}
