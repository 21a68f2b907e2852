#ifndef PROCESSFREEZE_H
#define PROCESSFREEZE_H

#include <QProcess>

// Stops a running child process with SIGSTOP and waits (bounded) until the
// kernel says it is stopped: from then on it does nothing at all, as a
// process whose machine is about to lose power. False when it did not run,
// or did not stop in time.
bool FreezeProcess(QProcess &process, int iTimeoutMs);

#endif // PROCESSFREEZE_H
