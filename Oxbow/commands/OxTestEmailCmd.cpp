/*
 * Writes and reads the test-email command through its OxEmailSettings base. WriteXml puts the
 * settings attributes before the result attributes on one self-closing element. ReadAttributes
 * offers every attribute to ReadSettingsAttribute before passing the whole set to OxCommand.
 * ServerSideExecute prints the settings to standard output and reports success.
 */
#include "OxTestEmailCmd.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxTestEmailCmd::~OxTestEmailCmd() = default;

int OxTestEmailCmd::GetType() const
{
    return TYPE_TEST_EMAIL_CMD;
}

QString OxTestEmailCmd::GetClassName() const
{
    return QStringLiteral("OxTestEmailCmd");
}

QTextStream &OxTestEmailCmd::WriteXml(QTextStream &stream)
{
    stream << "<OxTestEmailCmd";
    WriteSettingsAttributes(stream);
    WriteResultAttributes(stream);
    stream << "/>\n";
    return stream;
}

bool OxTestEmailCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes)
        ReadSettingsAttribute(attribute);
    return OxCommand::ReadAttributes(attributes);
}

OxCommand::ExecResult OxTestEmailCmd::ServerSideExecute(OxReplyChannel *)
{
    QTextStream out(stdout);
    out << "This is the Email-Notification stuff to be saved in a database\n";
    PrintSettings(out);
    SetExecInfo(QStringLiteral("OxTestEmailCmd::ServerSideExecute(B)"));
    return RESULT_SUCCESS;
}
