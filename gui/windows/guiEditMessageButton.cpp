/*
 * A push button that re-emits each click as EditMessageSignal, carrying the event type it was
 * given at construction.
 */
#include "guiEditMessageButton.h"

guiEditMessageButton::guiEditMessageButton(unsigned int eventType, QWidget *parent)
    : QPushButton(QStringLiteral("Message"), parent)
    , uiEventType(eventType)
{
    connect(this, &QPushButton::clicked, this, &guiEditMessageButton::ClickedSlot);
}

guiEditMessageButton::~guiEditMessageButton() = default;

void guiEditMessageButton::ClickedSlot()
{
    Q_EMIT EditMessageSignal(uiEventType);
}
