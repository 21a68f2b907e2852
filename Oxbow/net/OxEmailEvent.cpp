#include "OxEmailEvent.h"

#include "OxThreadHandoff.h"

OxEmailEvent::OxEmailEvent(const QString &server, int port, const QString &from, const QString &to,
    const QString &cc, const QString &subject, const QString &body)
    : QEvent(EMAIL_EVENT_TYPE)
    , strServer(server)
    , iPort(port)
    , strFrom(from)
    , strTo(to)
    , strCC(cc)
    , strSubject(subject)
    , strBody(body)
{
    // Made on the monitor thread, handled on the main thread.
    OxThreadHandoff::Release(this);
}

OxEmailEvent::~OxEmailEvent() = default;
