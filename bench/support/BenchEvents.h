#ifndef BENCHEVENTS_H
#define BENCHEVENTS_H

// For the benchmarks that link the daemon's code: an events database as a
// daemon that has run for a while has it.

#include "BenchClock.h"

#include "DatabaseConnection.h"
#include "EventsDatabase.h"

#include <QDateTime>
#include <QString>

namespace BenchEvents {

// Five minutes apart, the newest now: 100,000 rows span most of a year.
constexpr int ROW_SPACING_SECONDS = 300;

inline const char *const MESSAGES[] = {
    "Drive Unplugged",
    "Drive Inserted",
    "Drive ReInserted",
    "Drive Has Error",
    "Partition Rebuild Complete",
    "Temperature Too High",
    "System Fan Too Slow",
    "Power Supply Fan Too Slow",
};

// Adds iRows rows about 30 boxes of five drives to "Ox_Events.db" in the
// directory, through the daemon's own insert, in one transaction.
inline bool Fill(const QString &directory, int iRows)
{
    BenchClock clock;
    OxClock::Install(&clock);
    bool bFilled = false;
    {
        DatabaseConnection pDatabase
            = OpenEventsDatabase(QStringLiteral("bench-fill-") + directory, directory);
        clock.SetDateTime(
            QDateTime::currentDateTime().addSecs(-qint64(iRows) * ROW_SPACING_SECONDS));
        bFilled = pDatabase && RunInTransaction(pDatabase.get(), [&] {
            for (int i = 0; i < iRows; ++i) {
                clock.AddSeconds(ROW_SPACING_SECONDS);
                const int iBox = i % 30;
                const int iSlot = (i / 30) % 5;
                const QString box = QStringLiteral("OX")
                    + QString::number(iBox).rightJustified(6, QLatin1Char('0'));
                const QString drive = QStringLiteral("9VP")
                    + QString::number(iBox * 5 + iSlot).rightJustified(8, QLatin1Char('0'));
                if (!InsertEvent(pDatabase.get(), box, QStringLiteral("ST31000528AS"), drive,
                        QLatin1String(MESSAGES[i % 8])))
                    return false;
            }
            return true;
        });
    }
    OxClock::Install(nullptr);
    return bFilled;
}

} // namespace BenchEvents

#endif // BENCHEVENTS_H
