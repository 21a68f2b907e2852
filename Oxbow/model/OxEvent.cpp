#include "OxEvent.h"

#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxEvent::OxEvent() = default;

OxEvent::OxEvent(const OxEvent &other)
    : OxObject(other)
    , Date(other.Date)
    , BoxSN(other.BoxSN)
    , Manufacturer(other.Manufacturer)
    , DriveSN(other.DriveSN)
    , Message(other.Message)
{
}

OxEvent::~OxEvent() = default;

int OxEvent::GetType() const
{
    return TYPE_EVENT;
}

QString OxEvent::GetClassName() const
{
    return QStringLiteral("OxEvent");
}

QTextStream &OxEvent::WriteXml(QTextStream &stream)
{
    // Each attribute on the same line after a blank and two tabs.
    const auto attribute = [&stream](const char *name, const QString &value) {
        stream << " \t\t" << name << "='" << OxXml::Text(value) << '\'';
    };
    stream << "\t<OxEvent\n";
    attribute("Date", Date);
    attribute("BoxSN", BoxSN);
    attribute("Manufacturer", Manufacturer);
    attribute("DriveSN", DriveSN);
    attribute("Message", Message);
    stream << "\t/>\n";
    return stream;
}

bool OxEvent::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        if (OxXml::Is(attribute, "Date"))
            Date = OxXml::ToText(value);
        else if (OxXml::Is(attribute, "BoxSN"))
            BoxSN = OxXml::ToText(value);
        else if (OxXml::Is(attribute, "Manufacturer"))
            Manufacturer = OxXml::ToText(value);
        else if (OxXml::Is(attribute, "DriveSN"))
            DriveSN = OxXml::ToText(value);
        else if (OxXml::Is(attribute, "Message"))
            Message = OxXml::ToText(value);
    }
    return true;
}
