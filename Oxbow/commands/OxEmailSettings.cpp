/*
 * Gives the SMTP settings their XML attribute form and a printed form for the classes that inherit
 * them. Writing emits all five attributes in one go. Reading is done one attribute at a time, so a
 * derived command can offer each attribute of its element here first and handle it itself only
 * when this answers false.
 */
#include "OxEmailSettings.h"

#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttribute>

void OxEmailSettings::WriteSettingsAttributes(QTextStream &stream) const
{
    stream << OxXml::Attr("SMTP_Server", OxXml::Text(SMTPServer))
           << OxXml::Attr("SMTP_Port", OxXml::UInt(SMTPPort))
           << OxXml::Attr("FromAddress", OxXml::Text(FromAddress))
           << OxXml::Attr("ToAddress", OxXml::Text(ToAddress))
           << OxXml::Attr("CCAddress", OxXml::Text(CCAddress));
}

bool OxEmailSettings::ReadSettingsAttribute(const QXmlStreamAttribute &attribute)
{
    // Each attribute is tested against the five names in turn, and the first match wins.
    const QStringView value = attribute.value();
    if (OxXml::Is(attribute, "SMTP_Server"))
        SMTPServer = OxXml::ToText(value);
    else if (OxXml::Is(attribute, "SMTP_Port"))
        SMTPPort = OxXml::ToUInt(value);
    else if (OxXml::Is(attribute, "FromAddress"))
        FromAddress = OxXml::ToText(value);
    else if (OxXml::Is(attribute, "ToAddress"))
        ToAddress = OxXml::ToText(value);
    else if (OxXml::Is(attribute, "CCAddress"))
        CCAddress = OxXml::ToText(value);
    else
        return false;
    return true;
}

void OxEmailSettings::PrintSettings(QTextStream &stream) const
{
    if (!SMTPServer.isEmpty())
        stream << "Server = '" << SMTPServer << "'\n";
    // The port is printed even at its default of 25, since unlike the texts it has no empty state.
    stream << "Port # = '" << SMTPPort << "'\n";
    if (!FromAddress.isEmpty())
        stream << "From = '" << FromAddress << "'\n";
    if (!ToAddress.isEmpty())
        stream << "To = '" << ToAddress << "'\n";
    if (!CCAddress.isEmpty())
        stream << "CC = '" << CCAddress << "'\n";
}
