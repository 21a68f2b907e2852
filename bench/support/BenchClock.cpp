/*
 * Pauses return at once; the date read is the set one when valid, else the system clock's.
 */
#include "BenchClock.h"

void BenchClock::DoSleep(int)
{
}

QDateTime BenchClock::DoCurrentDateTime()
{
    return currentDateTime.isValid() ? currentDateTime : OxClock::DoCurrentDateTime();
}
