#include "OxBroadcastEvent.h"

#include "OxThreadHandoff.h"

OxBroadcastEvent::OxBroadcastEvent(const QString &text)
    : QEvent(BROADCAST_EVENT_TYPE)
    , strText(text)
{
    // Made on the monitor thread, handled on the main thread.
    OxThreadHandoff::Release(this);
}

OxBroadcastEvent::~OxBroadcastEvent() = default;
