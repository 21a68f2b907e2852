/*
 * Holds its events through unique_ptr, so the log deletes them along with itself, together with
 * the total the daemon reported. WriteXml writes StartTag, then each event's element, then
 * XML_END. FirstEvent and NextEvent share one cursor, so only one walk over the events can run at
 * a time.
 */
#include "OxEventLog.h"

#include "OxEvent.h"
#include "OxObjectFactory.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxEventLog::OxEventLog() = default;

OxEventLog::OxEventLog(const OxEventLog &other)
    : OxObject(other)
    , uiTotalEvents(other.uiTotalEvents)
{
    // Each event is copied through the factory, so the copy owns events of its own.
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

QByteArray OxEventLog::StartTag(quint64 uiTotalEvents, quint64 uiShown)
{
    // A total of 0, or one no larger than the events held, gives the plain tag: 0 of 40 and 40 of
    // 40 both write XML_START, while 500 of 40 adds TotalEvents.
    if (uiTotalEvents <= uiShown)
        return QByteArray(XML_START);
    return "<OxEventLog" + OxXml::Attr("TotalEvents", OxXml::UInt64(uiTotalEvents)).toLatin1()
        + ">\n";
}

QTextStream &OxEventLog::WriteXml(QTextStream &stream)
{
    stream << QLatin1String(StartTag(uiTotalEvents, apEvents.size()));
    for (const auto &pEvent : apEvents)
        pEvent->WriteXml(stream);
    stream << XML_END;
    return stream;
}

bool OxEventLog::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (OxXml::Is(attribute, "TotalEvents"))
            uiTotalEvents = OxXml::ToUInt64(attribute.value());
    }
    return true;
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
    // The cursor stops at the size, so calls past the end keep returning null without the counter
    // growing.
    if (size_t(iEventCursor) < apEvents.size())
        ++iEventCursor;
    return GetEventAt(iEventCursor);
}
