#include "OxBroadcastEvent.h"

OxBroadcastEvent::OxBroadcastEvent(const QString &text)
    : QEvent(BROADCAST_EVENT_TYPE)
    , strText(text)
{
}

OxBroadcastEvent::~OxBroadcastEvent() = default;
