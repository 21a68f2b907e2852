#pragma once

#include <QPushButton>

// "Message" in a row of the e-mail dialog. It names its event by type, not
// by pointer: a settings reply may replace the events while an editor runs.
class guiEditMessageButton : public QPushButton
{
    Q_OBJECT

public:
    guiEditMessageButton(unsigned int eventType, QWidget *parent = nullptr);
    ~guiEditMessageButton() override;

    unsigned int GetEventType() const { return uiEventType; }

public Q_SLOTS:
    void ClickedSlot();

Q_SIGNALS:
    void EditMessageSignal(unsigned int eventType);

private:
    unsigned int uiEventType;
};
