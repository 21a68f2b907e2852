#pragma once

#include <QMainWindow>

class OxEvent;
class OxEventLog;
class QLabel;
class QTableWidget;

// Lists the events the daemon has logged, newest first, one row each; when
// the daemon sent only its newest, says how many of how many.
class guiEventLog : public QMainWindow
{
    Q_OBJECT

public:
    explicit guiEventLog(QWidget *parent = nullptr);
    ~guiEventLog() override;

    // Replaces the rows with the log (null: an empty log).
    void SetEventLog(OxEventLog *pLog);
    // One newer event, as the first row.
    void AddEvent(OxEvent *pEvent);
    void SetRow(OxEvent *pEvent, int row);

    QTableWidget *Table() const { return pTable; }
    QLabel *CountLabel() const { return pCountLabel; }

public Q_SLOTS:
    void Close();
    void Refresh();

Q_SIGNALS:
    void RefreshEventLogSignal();

private:
    void BuildUserInterface();
    void ShowCount();

    QTableWidget *pTable = nullptr;
    QLabel *pCountLabel = nullptr;
    // The events the daemon's database holds; 0 when it did not say.
    quint64 uiTotalEvents = 0;
};
