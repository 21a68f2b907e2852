/*
 * Keeps an ordered list of events that the log owns and deletes when it is destroyed, and copying
 * the log deep-copies each event through the object factory. AddEvent skips null and
 * already-present pointers, and FirstEvent and NextEvent walk the list through one shared cursor.
 */
#include "OxEventLog.h"

#include "OxEvent.h"
#include "OxObjectFactory.h"

#include <QTextStream>

OxEventLog::OxEventLog() = default;

OxEventLog::OxEventLog(const OxEventLog &other)
    : OxObject(other)
{
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    for (const OxEvent *pEvent : other.apEvents)
        apEvents.append(pFactory->CopyEvent(*pEvent));
}

OxEventLog::~OxEventLog()
{
    qDeleteAll(apEvents);
    apEvents.clear();
}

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
    stream << "<OxEventLog>\n";
    for (int i = 0; i < apEvents.size(); ++i)
        apEvents.at(i)->WriteXml(stream);
    stream << "\t</OxEventLog>\n";
    return stream;
}

void OxEventLog::AddEvent(OxEvent *pEvent)
{
    // The duplicate check compares pointers, so two distinct events with equal content are both
    // kept.
    if (pEvent && !apEvents.contains(pEvent))
        apEvents.append(pEvent);
}

unsigned OxEventLog::GetNumEvents() const
{
    return unsigned(apEvents.size());
}

OxEvent *OxEventLog::GetEventAt(int index) const
{
    return index >= 0 && index < apEvents.size() ? apEvents.at(index) : nullptr;
}

OxEvent *OxEventLog::FirstEvent()
{
    iEventCursor = 0;
    return GetEventAt(iEventCursor);
}

// The cursor never passes the end. With two events, FirstEvent gives index 0, NextEvent gives 1,
// and every later call gives null.
OxEvent *OxEventLog::NextEvent()
{
    if (iEventCursor < apEvents.size())
        ++iEventCursor;
    return GetEventAt(iEventCursor);
}
