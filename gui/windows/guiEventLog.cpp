/*
 * Shows the daemon's event log as a read-only table, newest first, one row per event. SetEventLog
 * replaces all rows and the known total, and AddEvent puts one new row on top; both go through
 * SetRow to fill cells and through ShowCount to update the count label. uiTotalEvents is shared
 * state: when it exceeds the row count, the label says how many of how many are shown. Refresh
 * only emits a signal, and Close only hides the window.
 */
#include "guiEventLog.h"

#include "OxEvent.h"
#include "OxEventLog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The columns are date, box serial, drive serial, manufacturer and message. The header labels and
// the loops in SetEventLog and SetRow all rely on this count and this order.
constexpr int COLUMN_COUNT = 5;

void FixToSizeHint(QPushButton *pButton)
{
    pButton->setFixedSize(pButton->sizeHint());
}

} // namespace

guiEventLog::guiEventLog(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Event Log Window"));
    BuildUserInterface();
    resize(850, 400);
}

guiEventLog::~guiEventLog() = default;

void guiEventLog::BuildUserInterface()
{
    setWindowTitle(tr("Event Log "));
    auto *pCentral = new QWidget(this);
    auto *pBox = new QVBoxLayout(pCentral);
    pBox->setSpacing(10);

    // The table starts with 100 empty rows. SetEventLog sets the row count to the log's size, so
    // the first log replaces them.
    pTable = new QTableWidget(100, COLUMN_COUNT, pCentral);
    pTable->setObjectName(QStringLiteral("Event Table"));
    pTable->setHorizontalHeaderLabels(
        { tr("Date"), tr("Box SN"), tr("Drive SN"), tr("Drive Manufacturer"), tr("Message") });
    pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pTable->horizontalHeader()->setStretchLastSection(true);
    pBox->addWidget(pTable, 1);

    auto *pButtonRow = new QHBoxLayout;
    pButtonRow->setSpacing(10);
    pCountLabel = new QLabel(pCentral);
    pCountLabel->setObjectName(QStringLiteral("Event Count"));
    pCountLabel->hide();
    pButtonRow->addWidget(pCountLabel);
    pButtonRow->addStretch(1);
    auto *pRefresh = new QPushButton(tr("Refresh"), pCentral);
    pRefresh->setObjectName(QStringLiteral("Refresh"));
    FixToSizeHint(pRefresh);
    pButtonRow->addWidget(pRefresh);
    auto *pClose = new QPushButton(tr("Close"), pCentral);
    pClose->setObjectName(QStringLiteral("Close"));
    FixToSizeHint(pClose);
    pButtonRow->addWidget(pClose);
    pBox->addLayout(pButtonRow);
    setCentralWidget(pCentral);

    connect(pRefresh, &QPushButton::clicked, this, &guiEventLog::Refresh);
    connect(pClose, &QPushButton::clicked, this, &guiEventLog::Close);
}

void guiEventLog::SetEventLog(OxEventLog *pLog)
{
    // A null log counts as empty: no rows, a total of 0, and the count label hidden.
    const int count = pLog ? int(pLog->GetNumEvents()) : 0;
    pTable->setRowCount(count);
    for (int row = 0; row < count; ++row)
        SetRow(pLog->GetEventAt(row), row);
    uiTotalEvents = pLog ? pLog->GetTotalEvents() : 0;
    ShowCount();
    // The message column only stretches: one long message would otherwise
    // widen it past the window and push its header out of sight.
    for (int column = 0; column < COLUMN_COUNT - 1; ++column)
        pTable->resizeColumnToContents(column);
}

void guiEventLog::AddEvent(OxEvent *pEvent)
{
    if (!pEvent)
        return;
    // The log lists newest first.
    pTable->insertRow(0);
    SetRow(pEvent, 0);
    // A total of 0 means the daemon gave none, so it stays 0 and the label stays hidden. A known
    // total grows by one with each new event, as the row count does.
    if (uiTotalEvents > 0)
        ++uiTotalEvents;
    ShowCount();
}

// Said only when the table does not hold every event the daemon has.
void guiEventLog::ShowCount()
{
    // Example: 100 rows and a total of 2500 show "Showing the newest 100 of 2500 events.", with
    // digit grouping from the default locale. A total at or below the row count, 0 included, hides
    // the label.
    const quint64 uiShown = quint64(pTable->rowCount());
    if (uiTotalEvents <= uiShown) {
        pCountLabel->hide();
        return;
    }
    const QLocale locale;
    pCountLabel->setText(tr("Showing the newest ") + locale.toString(uiShown) + tr(" of ")
        + locale.toString(uiTotalEvents) + tr(" events."));
    pCountLabel->show();
}

void guiEventLog::SetRow(OxEvent *pEvent, int row)
{
    const QString texts[COLUMN_COUNT] = { pEvent->GetDate(), pEvent->GetBoxSN(),
        pEvent->GetDriveSN(), pEvent->GetManufacturer(), pEvent->GetMessage() };
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        // Rows left from an earlier log keep their items, which are reused; only missing cells get
        // new items, made selectable but not editable.
        QTableWidgetItem *pItem = pTable->item(row, column);
        if (!pItem) {
            pItem = new QTableWidgetItem;
            pItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            pTable->setItem(row, column, pItem);
        }
        // Messages end with a line break in the database.
        pItem->setText(texts[column].trimmed());
    }
    // A message of several lines shows whole when pointed at.
    pTable->item(row, COLUMN_COUNT - 1)->setToolTip(texts[COLUMN_COUNT - 1].trimmed());
}

// The window is hidden rather than closed, so it keeps its rows for the next show.
void guiEventLog::Close()
{
    hide();
}

void guiEventLog::Refresh()
{
    // The table is left as it is; it changes only when SetEventLog or AddEvent is called again.
    Q_EMIT RefreshEventLogSignal();
}
