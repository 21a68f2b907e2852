/*
 * Small inline helpers for the monitor: partition state constants and their log names, sector and
 * hex formatting, error output, the daemon's rebuild policy, and whether a device's rebuild copy
 * is running.
 */
#pragma once

// Small helpers shared by the monitor's decision sources.

#include "HardwareInterface.h"
#include "OxDaemon.h"
#include "OxPhysPartition.h"
#include "OxSizes.h"
#include "RebuildStatusRecord.h"

#include <QString>
#include <QTextStream>

namespace MonitorSupport {

inline constexpr int STATUS_NORMAL = OxPhysPartition::STATUS_NORMAL;
inline constexpr int STATUS_REBUILDING = OxPhysPartition::STATUS_REBUILDING;
inline constexpr int STATUS_FAILED = OxPhysPartition::STATUS_FAILED;

inline QString GetPartitionStatusText(int iStatus)
{
    switch (iStatus) {
    case STATUS_NORMAL:
        return QStringLiteral("normal");
    case STATUS_REBUILDING:
        return QStringLiteral("rebuilding");
    default:
        // Any state other than normal or rebuilding, failed included, is logged as busted.
        return QStringLiteral("busted");
    }
}

// At most six significant digits, the shorter of fixed or exponent form.
inline QString GBText(quint64 uiSectors)
{
    // The value is converted by SectorsToGB first; then 1234567 prints as 1.23457e+06 and 1500.25
    // stays 1500.25.
    return QString::number(SectorsToGB(uiSectors), 'g', 6);
}

inline QString Hex(quint64 uiValue)
{
    return QString::number(uiValue, 16);
}

inline void PrintError(const QString &text)
{
    QTextStream(stderr) << text << Qt::flush;
}

inline int RebuildPolicy()
{
    return pDaemon->GetRebuildPolicy();
}

// Expects the device-list lock.
inline bool IsCopyRunning(HardwareInterface *pDevice)
{
    RebuildStatusRecord record;
    // A failed status read counts as no copy running.
    return pDevice->ReadRebuildStatus(record)
        && HardwareInterface::MapRebuildStatus(record.GetStatusByte())
        == HardwareInterface::REBUILD_RUNNING;
}

} // namespace MonitorSupport
