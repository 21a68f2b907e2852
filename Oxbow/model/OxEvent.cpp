/*
 * Carries the five texts of one event and turns them into its XML element and back. WriteXml
 * encodes each text with OxXml::Text, narrows it to Latin-1 and hands the results to
 * WriteCodedXml. A freshly built event and a list of already coded texts therefore come out as the
 * same bytes.
 */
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
    QByteArray xml;
    WriteCodedXml(xml,
        { OxXml::Text(Date).toLatin1(), OxXml::Text(BoxSN).toLatin1(),
            OxXml::Text(Manufacturer).toLatin1(), OxXml::Text(DriveSN).toLatin1(),
            OxXml::Text(Message).toLatin1() });
    stream << QLatin1String(xml);
    return stream;
}

void OxEvent::WriteCodedXml(QByteArray &xml, const QByteArray (&codes)[FIELD_COUNT])
{
    static const char *const apNames[FIELD_COUNT]
        = { "Date", "BoxSN", "Manufacturer", "DriveSN", "Message" };
    // The output is a tab, the tag, a newline, the five attributes in FIELD_COUNT order, then a
    // tab and the closing slash. Nothing escapes the codes here, so they must arrive already
    // coded.
    xml += "\t<OxEvent\n";
    // Each attribute on the same line after a blank and two tabs.
    for (int i = 0; i < FIELD_COUNT; ++i)
        xml.append(" \t\t").append(apNames[i]).append("='").append(codes[i]).append('\'');
    xml += "\t/>\n";
}

bool OxEvent::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    // Unknown attributes are skipped, missing ones leave their field as it was, and the answer is
    // always true.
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
