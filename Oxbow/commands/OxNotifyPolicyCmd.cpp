/*
 * Converts the notify-policy command to XML and back, and runs it on the server. WriteXml writes
 * the Install flag, the rebuild policy and the notification program after the result attributes,
 * and OxCommand::WriteXml then fills the element body. ReadAttributes picks out the same three
 * names. ServerSideExecute sets the program text to a fixed path and reports success.
 */
#include "OxNotifyPolicyCmd.h"

#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxNotifyPolicyCmd::~OxNotifyPolicyCmd() = default;

int OxNotifyPolicyCmd::GetType() const
{
    return TYPE_NOTIFY_POLICY_CMD;
}

QString OxNotifyPolicyCmd::GetClassName() const
{
    return QStringLiteral("OxNotifyPolicyCmd");
}

QTextStream &OxNotifyPolicyCmd::WriteXml(QTextStream &stream)
{
    // The result attributes come before the command's own.
    stream << "<OxNotifyPolicyCmd";
    WriteResultAttributes(stream);
    stream << OxXml::Attr("Install", OxXml::Flag(Install))
           << OxXml::Attr("RebuildPolicy", OxXml::UInt(uiRebuildPolicy))
           << OxXml::Attr("NotificationProgram", OxXml::Text(NotificationProgram)) << ">\n";
    // OxCommand writes its part between the opening and closing tags, so this element is never
    // self-closing.
    OxCommand::WriteXml(stream);
    stream << "</OxNotifyPolicyCmd>\n";
    return stream;
}

bool OxNotifyPolicyCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        if (OxXml::Is(attribute, "Install"))
            Install = OxXml::ToFlag(value);
        else if (OxXml::Is(attribute, "RebuildPolicy"))
            uiRebuildPolicy = OxXml::ToUInt(value);
        else if (OxXml::Is(attribute, "NotificationProgram"))
            NotificationProgram = OxXml::ToText(value);
    }
    // The whole attribute set goes on to OxCommand, which sees these three names too, and its
    // answer becomes the result.
    return OxCommand::ReadAttributes(attributes);
}

OxCommand::ExecResult OxNotifyPolicyCmd::ServerSideExecute(OxReplyChannel *)
{
    NotificationProgram = QStringLiteral("/path/to/notification/program");
    SetExecInfo(QStringLiteral("OxNotifyPolicyCmd::ServerSideExecute()"));
    return RESULT_SUCCESS;
}
