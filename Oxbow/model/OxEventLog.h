#ifndef OXEVENTLOG_H
#define OXEVENTLOG_H

#include "OxObject.h"

#include <memory>
#include <vector>

class OxEvent;

// An ordered list of events that owns them.
class OxEventLog : public OxObject
{
public:
    // What WriteXml writes before and after the events' elements.
    static constexpr char XML_START[] = "<OxEventLog>\n";
    static constexpr char XML_END[] = "\t</OxEventLog>\n";

    OxEventLog();
    // Holds a copy of every event of the other log, in order.
    OxEventLog(const OxEventLog &other);
    ~OxEventLog() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;

    // The log takes ownership of a new event; null is ignored.
    void AddEvent(OxEvent *pEvent);
    unsigned GetNumEvents() const;
    OxEvent *GetEventAt(int index) const;
    OxEvent *FirstEvent();
    OxEvent *NextEvent();

private:
    OxEventLog &operator=(const OxEventLog &) = delete;

    std::vector<std::unique_ptr<OxEvent>> apEvents;
    int iEventCursor = 0;
};

#endif // OXEVENTLOG_H
