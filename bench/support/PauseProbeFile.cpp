/*
 * Maps the pause probe's shared record from a file and tells a daemon, through LD_PRELOAD and the
 * file variable, to load the probe and report into that file.
 */
#include "PauseProbeFile.h"

#include "ProbeMapping.h"

#include <QFile>

PauseProbeFile::PauseProbeFile(const QString &path)
    : strPath(path)
    , pShared(ProbeMapping::MakeAndMap<PauseProbe::Shared>(QFile::encodeName(path).constData()))
{
}

PauseProbeFile::~PauseProbeFile()
{
    ProbeMapping::Unmap(pShared);
}

void PauseProbeFile::AddTo(QProcessEnvironment &environment) const
{
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(OX_PAUSE_PROBE_LIBRARY));
    environment.insert(QString::fromLatin1(PauseProbe::FILE_VARIABLE), strPath);
}

qint64 PauseProbeFile::LastPauseEndNs() const
{
    // Gives 0 when the mapping failed.
    return pShared ? pShared->iLastShortPauseEndNs.load(std::memory_order_relaxed) : 0;
}
