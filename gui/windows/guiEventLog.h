#pragma once

#include <QMainWindow>

class OxEvent;
class OxEventLog;
class QTableWidget;

// Lists the events the daemon has logged, newest first, one row each.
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

public Q_SLOTS:
    void Close();
    void Refresh();

Q_SIGNALS:
    void RefreshEventLogSignal();

private:
    void BuildUserInterface();

    QTableWidget *pTable = nullptr;
};
