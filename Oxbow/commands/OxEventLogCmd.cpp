/*
 * Asks for the event log with an element that holds only the result attributes and whatever the
 * base class writes as content. Execution reports success and does nothing else.
 */
#include "OxEventLogCmd.h"

#include <QTextStream>

OxEventLogCmd::~OxEventLogCmd() = default;

int OxEventLogCmd::GetType() const
{
    return TYPE_EVENT_LOG_CMD;
}

QString OxEventLogCmd::GetClassName() const
{
    return QStringLiteral("OxEventLogCmd");
}

QTextStream &OxEventLogCmd::WriteXml(QTextStream &stream)
{
    // The element name carries a blank of its own: two blanks before eResult.
    stream << "<OxEventLogCmd ";
    WriteResultAttributes(stream);
    stream << ">\n";
    OxCommand::WriteXml(stream);
    stream << "</OxEventLogCmd>\n";
    return stream;
}

OxCommand::ExecResult OxEventLogCmd::ServerSideExecute(OxReplyChannel *)
{
    SetExecInfo(QStringLiteral("OxEventLogCmd::ServerSideExecute()"));
    return RESULT_SUCCESS;
}
