#ifndef BENCHCLOCK_H
#define BENCHCLOCK_H

#include "OxClock.h"

#include <QDateTime>

// The clock hook of the benchmarks: pauses cost nothing (the chip's 1 ms
// transaction pause among them), and the date can be set, so that rows
// written in a burst spread over months as a daemon's would.
class BenchClock : public OxClock
{
public:
    // A null date reads the system clock.
    void SetDateTime(const QDateTime &dateTime) { currentDateTime = dateTime; }
    void AddSeconds(qint64 iSeconds) { currentDateTime = currentDateTime.addSecs(iSeconds); }

protected:
    void DoSleep(int iMilliseconds) override;
    QDateTime DoCurrentDateTime() override;

private:
    QDateTime currentDateTime;
};

#endif // BENCHCLOCK_H
