#ifndef PAUSEPROBEFILE_H
#define PAUSEPROBEFILE_H

#include <QProcessEnvironment>
#include <QString>

#include "PauseProbe.h"

// The benchmark's side of the pause probe: the file it shares with a daemon
// started with Environment, and the end of that daemon's last short sleep
// (its last chip command's pause).
class PauseProbeFile
{
public:
    // Creates the file at path.
    explicit PauseProbeFile(const QString &path);
    ~PauseProbeFile();
    PauseProbeFile(const PauseProbeFile &) = delete;
    PauseProbeFile &operator=(const PauseProbeFile &) = delete;

    bool IsReady() const { return pShared != nullptr; }
    // What a daemon needs in its environment to report here.
    void AddTo(QProcessEnvironment &environment) const;
    // steady_clock nanoseconds; 0 before the first pause.
    qint64 LastPauseEndNs() const;

private:
    QString strPath;
    PauseProbe::Shared *pShared = nullptr;
};

#endif // PAUSEPROBEFILE_H
