#include "OxEventLog.h"

#include "OxEvent.h"
#include "OxObjectFactory.h"

#include <QTextStream>

OxEventLog::OxEventLog() = default;

OxEventLog::OxEventLog(const OxEventLog &other)
    : OxObject(other)
{
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    apEvents.reserve(other.apEvents.size());
    for (const auto &pEvent : other.apEvents)
        apEvents.emplace_back(pFactory->CopyEvent(*pEvent));
}

OxEventLog::~OxEventLog() = default;

int OxEventLog::GetType() const
{
    return TYPE_EVENT_LOG;
}

QString OxEventLog::GetClassName() const
{
    return QStringLiteral("OxEventLog");
}

QTextStream &OxEventLog::WriteXml(QTextStream &stream)
{
    stream << XML_START;
    for (const auto &pEvent : apEvents)
        pEvent->WriteXml(stream);
    stream << XML_END;
    return stream;
}

void OxEventLog::AddEvent(OxEvent *pEvent)
{
    if (pEvent)
        apEvents.emplace_back(pEvent);
}

unsigned OxEventLog::GetNumEvents() const
{
    return unsigned(apEvents.size());
}

OxEvent *OxEventLog::GetEventAt(int index) const
{
    return index >= 0 && size_t(index) < apEvents.size() ? apEvents[size_t(index)].get() : nullptr;
}

OxEvent *OxEventLog::FirstEvent()
{
    iEventCursor = 0;
    return GetEventAt(iEventCursor);
}

OxEvent *OxEventLog::NextEvent()
{
    if (size_t(iEventCursor) < apEvents.size())
        ++iEventCursor;
    return GetEventAt(iEventCursor);
}
