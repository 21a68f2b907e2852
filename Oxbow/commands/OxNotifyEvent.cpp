/*
 * Defines the notification setting object and the tables behind it: the name of each event type,
 * by which settings are matched, and the built-in settings with their mail templates. Type names
 * come from one array indexed by type, with any out-of-range type clamped to its last entry. As a
 * result, TypeName, GetTypeName, SetTypeFromName and both stream operators agree on the text. The
 * XML form is a single tab-indented element with Type, Message and Schedule attributes.
 */
#include "OxNotifyEvent.h"

#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

#include <ostream>

namespace {

// Indexed by event type; the last entry also names every value out of range.
const char *const apTypeNames[] = {
    "No boxes found.",
    "Box Removed",
    "Box Added",
    "Box Reconfigured",
    "Drive Unplugged",
    "Drive ReInserted",
    "New Drive Inserted",
    "Drive Inserted",
    "New Drive Mounted",
    "Drive Has Error",
    "Partition Rebuild Start",
    "Partition Rebuild Resume",
    "Partition Rebuild Complete",
    "Rebuild Stopped",
    "Rebuild Failed: Disk plugged in",
    "Rebuild Failed: Disk plugged out",
    "Rebuid Failed: Eprom Error",
    "Partition Verify Start",
    "Partition Verify Resume",
    "Partition Verify Complete",
    "Partition Verify Failed",
    "Volume Is Full",
    "Temperature Too High",
    "Power Supply Fan Too Slow",
    "System Fan Too Slow",
    "Unknown Event",
};

// Ties the array to the enum: 26 names for types 0 to 25. Adding a type without its name, or a
// name without a type, stops the build.
static_assert(sizeof(apTypeNames) / sizeof(apTypeNames[0]) == OxNotifyEvent::EVENT_UNKNOWN + 1);

// The four headers put the same $-tokens at the top of a template and differ only in which lines
// they include. A has drive and volume, B only temperature and fans, C the drive without volume,
// and D the slot alone. Each ends with a blank line and a tab that indents the sentence appended
// after it.
#define HEADER_A                                                                                   \
    "OxManager: $B\nDrive: $DS (Slot #$DN)\nVolume: $V\nTemperature: $T\nSystem Fan Speed: "       \
    "$SF\nPower-Supply Fan Speed: $PSF\n\n\t"
#define HEADER_B                                                                                   \
    "OxManager: $B\nTemperature: $T\nSystem Fan Speed: $SF\nPower-Supply Fan Speed: $PSF\n\n\t"
#define HEADER_C                                                                                   \
    "OxManager: $B\nDrive: $DS (Slot #$DN)\nTemperature: $T\nSystem Fan Speed: $SF\n"              \
    "Power-Supply Fan Speed: $PSF\n\n\t"
#define HEADER_D                                                                                   \
    "OxManager: $B\nDrive: Slot #$DN\nTemperature: $T\nSystem Fan Speed: $SF\n"                    \
    "Power-Supply Fan Speed: $PSF\n\n\t"

} // namespace

// Twelve of the 25 real types have a default, not listed in type order; types absent here, such as
// EVENT_BOX_ADDED, get no built-in setting. Adjacent literals concatenate, so each message is one
// string. The temperature row uses SCHEDULE_MINUTE and the fan rows SCHEDULE_HOUR, while the
// no-boxes, unplugged and inserted rows use SCHEDULE_NEVER.
const NotifyEventDefault aDefaultNotifyEvents[12] = {
    { OxNotifyEvent::EVENT_REBUILD_START, HEADER_A "Partition needed to start rebuilding.",
        OxNotifyEvent::SCHEDULE_ALWAYS },
    { OxNotifyEvent::EVENT_REBUILD_COMPLETE, HEADER_A "Partition completed rebuilding.",
        OxNotifyEvent::SCHEDULE_ALWAYS },
    { OxNotifyEvent::EVENT_VERIFY_START, HEADER_A "Partition started verifying rebuild process.",
        OxNotifyEvent::SCHEDULE_ALWAYS },
    { OxNotifyEvent::EVENT_VERIFY_COMPLETE,
        HEADER_A "Partition completed verifying rebuild process.", OxNotifyEvent::SCHEDULE_ALWAYS },
    { OxNotifyEvent::EVENT_REBUILD_RESUME, HEADER_A "Partition resumed rebuilding.",
        OxNotifyEvent::SCHEDULE_ALWAYS },
    { OxNotifyEvent::EVENT_TEMPERATURE_HIGH, HEADER_B "Temperature is Too High.",
        OxNotifyEvent::SCHEDULE_MINUTE },
    { OxNotifyEvent::EVENT_SYSTEM_FAN_SLOW,
        HEADER_B "The system fan is too slow.  This will likely lead to a temperature increase.",
        OxNotifyEvent::SCHEDULE_HOUR },
    { OxNotifyEvent::EVENT_PSU_FAN_SLOW,
        HEADER_B
        "The power-supply fan is too slow.  This will likely lead to a temperature increase.",
        OxNotifyEvent::SCHEDULE_HOUR },
    { OxNotifyEvent::EVENT_NO_BOXES_FOUND, "There were no boxes found on the system.\n",
        OxNotifyEvent::SCHEDULE_NEVER },
    { OxNotifyEvent::EVENT_BOX_REMOVED,
        "OxManager: $B\n\n\tThe following box is no longer detectable on the system.\nThe SATA "
        "card "
        "could have been disconnected, or the box could\nhave been turned off.",
        OxNotifyEvent::SCHEDULE_ALWAYS },
    { OxNotifyEvent::EVENT_DRIVE_UNPLUGGED, HEADER_D "The drive was unplugged.",
        OxNotifyEvent::SCHEDULE_NEVER },
    { OxNotifyEvent::EVENT_DRIVE_INSERTED, HEADER_C "A drive was plugged in.",
        OxNotifyEvent::SCHEDULE_NEVER },
};

// The type is not range-checked here; the name lookups clamp it later.
OxNotifyEvent::OxNotifyEvent(unsigned int type, const QString &message, int schedule)
    : Type(type)
    , Message(message)
    , Schedule(schedule)
{
}

OxNotifyEvent::~OxNotifyEvent() = default;

int OxNotifyEvent::GetType() const
{
    return TYPE_NOTIFY_EVENT;
}

QString OxNotifyEvent::GetClassName() const
{
    return QStringLiteral("OxNotifyEvent");
}

QTextStream &OxNotifyEvent::WriteXml(QTextStream &stream)
{
    // Schedule is written as unsigned, and ReadAttributes casts it back to int.
    stream << "\t<OxNotifyEvent" << OxXml::Attr("Type", OxXml::UInt(Type))
           << OxXml::Attr("Message", OxXml::Text(Message))
           << OxXml::Attr("Schedule", OxXml::UInt(quint32(Schedule))) << "/>\n";
    return stream;
}

bool OxNotifyEvent::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    // Attributes that are absent keep their current values and unknown names are ignored, so the
    // read always answers true.
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (OxXml::Is(attribute, "Type"))
            Type = OxXml::ToUInt(attribute.value());
        else if (OxXml::Is(attribute, "Message"))
            Message = OxXml::ToText(attribute.value());
        else if (OxXml::Is(attribute, "Schedule"))
            Schedule = int(OxXml::ToUInt(attribute.value()));
    }
    return true;
}

QString OxNotifyEvent::TypeName(unsigned int type)
{
    // qMin clamps the type, so 25 and 99 both give "Unknown Event".
    return QLatin1String(apTypeNames[qMin(type, unsigned(EVENT_UNKNOWN))]);
}

QString OxNotifyEvent::GetTypeName() const
{
    QString name;
    // Clamping before the cast keeps the value within the enumerators.
    name << EventType(qMin(Type, unsigned(EVENT_UNKNOWN)));
    return name;
}

bool OxNotifyEvent::SetTypeFromName(const QString &name)
{
    // The loop stops before EVENT_UNKNOWN, so even the text "Unknown Event" answers false,
    // although it sets that same type.
    for (unsigned int type = 0; type < EVENT_UNKNOWN; ++type) {
        if (name == QLatin1String(apTypeNames[type])) {
            Type = type;
            return true;
        }
    }
    Type = EVENT_UNKNOWN;
    return false;
}

void OxNotifyEvent::Print() const
{
    QTextStream err(stderr);
    // Only the message's length is printed, not the template itself.
    err << "Type(" << GetTypeName() << ") Message(" << Message.size() << " chars), Schedule("
        << Schedule << ")\n";
}

QString &operator<<(QString &text, OxNotifyEvent::EventType type)
{
    text += OxNotifyEvent::TypeName(unsigned(type));
    return text;
}

std::ostream &operator<<(std::ostream &stream, OxNotifyEvent::EventType type)
{
    // toStdString converts the name to UTF-8.
    return stream << OxNotifyEvent::TypeName(unsigned(type)).toStdString();
}
