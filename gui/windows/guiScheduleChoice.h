#pragma once

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QRadioButton;

// How often one notification event may be mailed: never, every time, or
// once every minute, hour or day (the schedule codes of OxNotifyEvent).
class guiScheduleChoice : public QWidget
{
    Q_OBJECT

public:
    explicit guiScheduleChoice(QWidget *parent = nullptr);
    ~guiScheduleChoice() override;

    int GetSchedule() const;
    // Codes outside 0 to 4 show "Once Every" "Day".
    void SetSchedule(int code);

public Q_SLOTS:
    void SelectionChanged(int id);

private:
    QButtonGroup *pGroup = nullptr;
    QRadioButton *pNever = nullptr;
    QRadioButton *pAlways = nullptr;
    QRadioButton *pOnceEvery = nullptr;
    QComboBox *pPeriod = nullptr;
};
