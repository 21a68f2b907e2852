/*
 * Carries the outcome of an e-mail attempt as one element whose only own attribute is the SMTP
 * server, followed by the result attributes. Reading takes the server name and leaves the rest to
 * the base class.
 */
#include "OxEmailStatusCmd.h"

#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxEmailStatusCmd::~OxEmailStatusCmd() = default;

int OxEmailStatusCmd::GetType() const
{
    return TYPE_EMAIL_STATUS_CMD;
}

QString OxEmailStatusCmd::GetClassName() const
{
    return QStringLiteral("OxEmailStatusCmd");
}

QTextStream &OxEmailStatusCmd::WriteXml(QTextStream &stream)
{
    stream << "<OxEmailStatusCmd" << OxXml::Attr("SMTP_Server", OxXml::Text(SMTPServer));
    WriteResultAttributes(stream);
    stream << "/>\n";
    return stream;
}

bool OxEmailStatusCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (OxXml::Is(attribute, "SMTP_Server"))
            SMTPServer = OxXml::ToText(attribute.value());
    }
    return OxCommand::ReadAttributes(attributes);
}

OxCommand::ExecResult OxEmailStatusCmd::ServerSideExecute(OxReplyChannel *)
{
    // A named server is echoed to standard output; without one, a fixed host name is stored, so
    // after execution SMTP_Server is not empty.
    if (!SMTPServer.isEmpty())
        QTextStream(stdout) << "SMTP server: " << SMTPServer << '\n';
    else
        SMTPServer = QStringLiteral("smtp.example.com");
    SetExecInfo(QStringLiteral("OxEmailStatusCmd::ServerSideExecute(B)"));
    return RESULT_SUCCESS;
}
