#include "OxBroadcastEvent.h"

#include "OxServerConnex.h"
#include "OxThreadHandoff.h"

OxBroadcastEvent::OxBroadcastEvent(const QByteArray &wireBytes)
    : QEvent(BROADCAST_EVENT_TYPE)
    , bytes(wireBytes)
{
    // Made on the monitor thread, handled on the main thread.
    OxThreadHandoff::Release(this);
}

OxBroadcastEvent::OxBroadcastEvent(const QString &text)
    : OxBroadcastEvent(OxServerConnex::WireForm(text))
{
}

OxBroadcastEvent::~OxBroadcastEvent() = default;
