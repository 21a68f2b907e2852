/*
 * Shows one notification schedule as three exclusive radio buttons plus a period list, and
 * converts between that view and OxNotifyEvent's schedule codes. SetSchedule picks the button and
 * period for a code, GetSchedule reads them back, and SelectionChanged keeps the period list
 * usable only while "Once Every" is chosen.
 */
#include "guiScheduleChoice.h"

#include "OxNotifyEvent.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QRadioButton>

guiScheduleChoice::guiScheduleChoice(QWidget *parent)
    : QWidget(parent)
{
    auto *pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(4, 0, 4, 0);
    pNever = new QRadioButton(QStringLiteral("Never"), this);
    pAlways = new QRadioButton(QStringLiteral("Every time"), this);
    pOnceEvery = new QRadioButton(QStringLiteral("Once Every"), this);
    pPeriod = new QComboBox(this);
    pPeriod->addItems({ QStringLiteral("Minute"), QStringLiteral("Hour"), QStringLiteral("Day") });
    pPeriod->setEditable(false);
    pLayout->addWidget(pNever);
    pLayout->addWidget(pAlways);
    pLayout->addWidget(pOnceEvery);
    pLayout->addWidget(pPeriod);
    pLayout->addStretch(1);

    // The ids 0 to 2 are only what idClicked passes on; GetSchedule and SetSchedule test the
    // buttons themselves, not the ids.
    pGroup = new QButtonGroup(this);
    pGroup->addButton(pNever, 0);
    pGroup->addButton(pAlways, 1);
    pGroup->addButton(pOnceEvery, 2);
    connect(pGroup, &QButtonGroup::idClicked, this, &guiScheduleChoice::SelectionChanged);
}

guiScheduleChoice::~guiScheduleChoice() = default;

int guiScheduleChoice::GetSchedule() const
{
    if (pNever->isChecked())
        return OxNotifyEvent::SCHEDULE_NEVER;
    if (pAlways->isChecked())
        return OxNotifyEvent::SCHEDULE_ALWAYS;
    // Reached when neither Never nor Every time is checked. That includes a fresh widget before
    // any SetSchedule, where no button is checked; the list then starts at index 0, so the result
    // is the minute code.
    switch (pPeriod->currentIndex()) {
    case 0:
        return OxNotifyEvent::SCHEDULE_MINUTE;
    case 1:
        return OxNotifyEvent::SCHEDULE_HOUR;
    default:
        return OxNotifyEvent::SCHEDULE_DAY;
    }
}

void guiScheduleChoice::SetSchedule(int code)
{
    switch (code) {
    case OxNotifyEvent::SCHEDULE_NEVER:
        pNever->setChecked(true);
        break;
    case OxNotifyEvent::SCHEDULE_ALWAYS:
        pAlways->setChecked(true);
        break;
    default:
        pOnceEvery->setChecked(true);
        // Any code other than minute or hour lands on Day, so unknown codes still show a valid
        // choice.
        pPeriod->setCurrentIndex(code == OxNotifyEvent::SCHEDULE_MINUTE ? 0
                : code == OxNotifyEvent::SCHEDULE_HOUR                  ? 1
                                                                        : 2);
        break;
    }
    // setChecked does not emit idClicked, so the period list's enabled state has to be refreshed
    // here by hand.
    SelectionChanged(pGroup->checkedId());
}

void guiScheduleChoice::SelectionChanged(int)
{
    pPeriod->setEnabled(pOnceEvery->isChecked());
}
