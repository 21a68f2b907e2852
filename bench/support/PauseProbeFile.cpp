#include "PauseProbeFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

PauseProbeFile::PauseProbeFile(const QString &path)
    : strPath(path)
{
    const int iFd
        = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (iFd < 0)
        return;
    if (::ftruncate(iFd, sizeof(PauseProbe::Shared)) == 0) {
        void *pMapped = ::mmap(
            nullptr, sizeof(PauseProbe::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, iFd, 0);
        if (pMapped != MAP_FAILED)
            pShared = static_cast<PauseProbe::Shared *>(pMapped);
    }
    ::close(iFd);
}

PauseProbeFile::~PauseProbeFile()
{
    if (pShared)
        ::munmap(pShared, sizeof(PauseProbe::Shared));
}

void PauseProbeFile::AddTo(QProcessEnvironment &environment) const
{
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(OX_PAUSE_PROBE_LIBRARY));
    environment.insert(QString::fromLatin1(PauseProbe::FILE_VARIABLE), strPath);
}

qint64 PauseProbeFile::LastPauseEndNs() const
{
    return pShared ? pShared->iLastShortPauseEndNs.load(std::memory_order_relaxed) : 0;
}
