/*
 * Converts the test command, with whatever object it carries between its tags, to XML. On the
 * server it keeps a carried object or, when there is none, attaches a new system from the factory.
 * The exec info tells the two cases apart.
 */
#include "OxTestCmd.h"

#include "OxObjectFactory.h"
#include "OxSystem.h"

#include <QTextStream>

OxTestCmd::~OxTestCmd() = default;

int OxTestCmd::GetType() const
{
    return TYPE_TEST_CMD;
}

QString OxTestCmd::GetClassName() const
{
    return QStringLiteral("OxTestCmd");
}

QTextStream &OxTestCmd::WriteXml(QTextStream &stream)
{
    stream << "<OxTestCmd";
    WriteResultAttributes(stream);
    stream << ">\n";
    OxCommand::WriteXml(stream);
    stream << "</OxTestCmd>\n";
    return stream;
}

OxCommand::ExecResult OxTestCmd::ServerSideExecute(OxReplyChannel *)
{
    if (GetObject()) {
        SetExecInfo(QStringLiteral("OxTestCmd::ServerSideExecute()"));
    } else {
        SetObject(OxObjectFactory::Instance()->NewSystem(), true);
        SetExecInfo(QStringLiteral("OxTestCmd::ServerSideExecute(B)"));
    }
    return RESULT_SUCCESS;
}
