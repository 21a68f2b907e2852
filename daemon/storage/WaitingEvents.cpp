/*
 * Keeps the waiting rows with a running total of their TextBytes, so Add can test both bounds
 * without walking the list. Clear and RemoveFirst take the removed rows' bytes off that total.
 */
#include "WaitingEvents.h"

bool WaitingEvents::Add(const EventRow &row)
{
    const qsizetype iBytes = row.TextBytes();
    // A row that would pass either bound is refused whole.
    if (rows.size() >= MAX_ROWS || iTextBytes + iBytes > MAX_TEXT_BYTES)
        return false;
    rows.append(row);
    iTextBytes += iBytes;
    return true;
}

void WaitingEvents::Clear()
{
    rows.clear();
    iTextBytes = 0;
}

void WaitingEvents::RemoveFirst()
{
    if (rows.isEmpty())
        return;
    iTextBytes -= rows.constFirst().TextBytes();
    rows.removeFirst();
}

QString WaitingEvents::LastDate(const QString &message) const
{
    const QString *pLast = nullptr;
    for (const EventRow &row : rows) {
        // Dates compare as strings; the greatest one wins.
        if (row.message == message && (!pLast || row.date > *pLast))
            pLast = &row.date;
    }
    return pLast ? *pLast : QString();
}
