#ifndef PROCESSCPU_H
#define PROCESSCPU_H

#include <QtGlobal>

// The processor time (user and system) the process has used so far, in
// milliseconds, as the kernel counts it; -1 once it is gone.
qint64 ProcessCpuMs(qint64 pid);

#endif // PROCESSCPU_H
