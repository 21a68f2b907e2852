#ifndef OXNOTIFYEVENT_H
#define OXNOTIFYEVENT_H

#include "OxObject.h"

#include <iosfwd>

// One notification setting: which event type, how often it may be mailed and
// the mail's text template. The daemon stores them by the type's name.
class OxNotifyEvent : public OxObject
{
public:
    // The names (see GetTypeName) are stored in the daemon's database and
    // compared exactly; they are kept as they were first shipped.
    enum EventType {
        EVENT_NO_BOXES_FOUND = 0,
        EVENT_BOX_REMOVED = 1,
        EVENT_BOX_ADDED = 2,
        EVENT_BOX_RECONFIGURED = 3,
        EVENT_DRIVE_UNPLUGGED = 4,
        EVENT_DRIVE_REINSERTED = 5,
        EVENT_NEW_DRIVE_INSERTED = 6,
        EVENT_DRIVE_INSERTED = 7,
        EVENT_NEW_DRIVE_MOUNTED = 8,
        EVENT_DRIVE_HAS_ERROR = 9,
        EVENT_REBUILD_START = 10,
        EVENT_REBUILD_RESUME = 11,
        EVENT_REBUILD_COMPLETE = 12,
        EVENT_REBUILD_STOPPED = 13,
        EVENT_REBUILD_FAILED_PLUGGED_IN = 14,
        EVENT_REBUILD_FAILED_PLUGGED_OUT = 15,
        EVENT_REBUILD_FAILED_EPROM = 16,
        EVENT_VERIFY_START = 17,
        EVENT_VERIFY_RESUME = 18,
        EVENT_VERIFY_COMPLETE = 19,
        EVENT_VERIFY_FAILED = 20,
        EVENT_VOLUME_FULL = 21,
        EVENT_TEMPERATURE_HIGH = 22,
        EVENT_PSU_FAN_SLOW = 23,
        EVENT_SYSTEM_FAN_SLOW = 24,
        EVENT_UNKNOWN = 25
    };

    enum ScheduleCode {
        SCHEDULE_NEVER = 0,
        SCHEDULE_ALWAYS = 1,
        SCHEDULE_MINUTE = 2,
        SCHEDULE_HOUR = 3,
        SCHEDULE_DAY = 4
    };

    // The longest message template the daemon stores: pages of text, yet a
    // small part of what one settings reply may carry.
    static constexpr int MAX_MESSAGE_LENGTH = 10000;

    OxNotifyEvent() = default;
    OxNotifyEvent(unsigned int type, const QString &message, int schedule);
    OxNotifyEvent(const OxNotifyEvent &other) = default;
    OxNotifyEvent &operator=(const OxNotifyEvent &other) = default;
    ~OxNotifyEvent() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;

    // The event type (GetType is the class's type code).
    unsigned int GetEventType() const { return Type; }
    void SetEventType(unsigned int type) { Type = type; }
    QString GetMessage() const { return Message; }
    void SetMessage(const QString &message) { Message = message; }
    int GetSchedule() const { return Schedule; }
    void SetSchedule(int schedule) { Schedule = schedule; }

    QString GetTypeName() const;
    // Exact, case-sensitive match with the names of types 0 to 24; any other
    // text sets EVENT_UNKNOWN and answers false.
    bool SetTypeFromName(const QString &name);
    static QString TypeName(unsigned int type);

    // Debugging aid on the error stream.
    void Print() const;

private:
    unsigned int Type = EVENT_UNKNOWN;
    QString Message;
    int Schedule = SCHEDULE_NEVER;
};

// The name of an event type, appended or written.
QString &operator<<(QString &text, OxNotifyEvent::EventType type);
std::ostream &operator<<(std::ostream &stream, OxNotifyEvent::EventType type);

// One row of the built-in notification settings.
struct NotifyEventDefault
{
    OxNotifyEvent::EventType eType;
    const char *pMessage;
    OxNotifyEvent::ScheduleCode eSchedule;
};

// The built-in settings, used when the daemon has none stored. Templates
// name the product "OxManager"; callers substitute the current name.
extern const NotifyEventDefault aDefaultNotifyEvents[12];

#endif // OXNOTIFYEVENT_H
