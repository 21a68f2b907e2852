#include "OxBroadcastEvent.h"

#include "OxThreadHandoff.h"

OxBroadcastEvent::OxBroadcastEvent(const QByteArray &wireBytes)
    : QEvent(BROADCAST_EVENT_TYPE)
    , bytes(wireBytes)
{
    // Made on the monitor thread, handled on the main thread.
    OxThreadHandoff::Release(this);
}

OxBroadcastEvent::~OxBroadcastEvent() = default;
