#include "OxBroadcastEvent.h"

#include "OxServerConnex.h"

OxBroadcastEvent::OxBroadcastEvent(const QByteArray &wireBytes)
    : QEvent(BROADCAST_EVENT_TYPE)
    , bytes(wireBytes)
{
}

OxBroadcastEvent::OxBroadcastEvent(const QString &text)
    : OxBroadcastEvent(OxServerConnex::WireForm(text))
{
}

OxBroadcastEvent::~OxBroadcastEvent() = default;
