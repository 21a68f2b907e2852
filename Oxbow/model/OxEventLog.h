#ifndef OXEVENTLOG_H
#define OXEVENTLOG_H

#include "OxObject.h"

#include <QByteArray>

#include <memory>
#include <vector>

class OxEvent;

// An ordered list of events that owns them. The daemon sends its newest
// events only; a log it cut says how many its database holds.
class OxEventLog : public OxObject
{
public:
    // What WriteXml writes before and after the events' elements, the start
    // tag of a log that is not cut.
    static constexpr char XML_START[] = "<OxEventLog>\n";
    static constexpr char XML_END[] = "\t</OxEventLog>\n";
    // The start tag of a log of uiShown events out of uiTotalEvents: with
    // the attribute TotalEvents only when the log is cut, so that the text
    // of every other log stays as it was.
    static QByteArray StartTag(quint64 uiTotalEvents, quint64 uiShown);

    OxEventLog();
    // Holds a copy of every event of the other log, in order.
    OxEventLog(const OxEventLog &other);
    ~OxEventLog() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;

    // How many events the daemon's database held when the log was read; 0
    // when that was not said (a log that is not cut, or an older daemon's).
    quint64 GetTotalEvents() const { return uiTotalEvents; }
    void SetTotalEvents(quint64 uiTotal) { uiTotalEvents = uiTotal; }
    // Whether the database held more events than the log does.
    bool IsCut() const { return uiTotalEvents > GetNumEvents(); }

    // The log takes ownership of a new event; null is ignored.
    void AddEvent(OxEvent *pEvent);
    unsigned GetNumEvents() const;
    OxEvent *GetEventAt(int index) const;
    OxEvent *FirstEvent();
    OxEvent *NextEvent();

private:
    OxEventLog &operator=(const OxEventLog &) = delete;

    std::vector<std::unique_ptr<OxEvent>> apEvents;
    quint64 uiTotalEvents = 0;
    int iEventCursor = 0;
};

#endif // OXEVENTLOG_H
