/*
 * Shared core of the commands. ReadAttributes takes the result code and message from received XML.
 * Execute runs the subclass's ServerSideExecute, stores its result and sends the whole command
 * back through the virtual WriteXml, and Send hands the command to a request sender. Each command
 * owns at most one payload object, which its writer emits and which copying never carries over.
 */
#include "OxCommand.h"

#include "OxReplyChannel.h"
#include "OxRequestSender.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxCommand::OxCommand(const OxCommand &other)
    : OxObject(other)
    , eResult(other.eResult)
    , ExecInfo(other.ExecInfo)
    , strUnreadableValue(other.strUnreadableValue)
{
}

OxCommand &OxCommand::operator=(const OxCommand &other)
{
    if (this == &other)
        return *this;
    // Deleting the current payload first leaves the target without one, which matches the copy
    // constructor.
    pObject.reset();
    OxObject::operator=(other);
    eResult = other.eResult;
    ExecInfo = other.ExecInfo;
    strUnreadableValue = other.strUnreadableValue;
    return *this;
}

OxCommand::~OxCommand() = default;

bool OxCommand::IsCommand() const
{
    return true;
}

QTextStream &OxCommand::WriteXml(QTextStream &stream)
{
    if (pObject)
        pObject->WriteXml(stream);
    return stream;
}

bool OxCommand::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        // Unrecognised attributes are skipped, and the method reports success whatever it reads.
        if (OxXml::Is(attribute, "eResult"))
            eResult = OxXml::ToUInt(attribute.value());
        else if (OxXml::Is(attribute, "ExecInfo"))
            ExecInfo = OxXml::ToText(attribute.value());
    }
    return true;
}

bool OxCommand::NoteUnreadableValue(bool bRead, const QXmlStreamAttribute &attribute)
{
    // Only the first failure is kept. For a value of 50 characters, the note holds the name, =',
    // the first 40 characters and a closing quote.
    if (!bRead && strUnreadableValue.isEmpty()) {
        // Only a glimpse of the value: it is echoed in the reply.
        strUnreadableValue = attribute.name().toString() + QLatin1String("='")
            + attribute.value().left(40).toString() + QLatin1Char('\'');
    }
    return bRead;
}

bool OxCommand::HandleUnknownElement(const QString &, const QXmlStreamAttributes &)
{
    return true;
}

OxObject *OxCommand::GetObject() const
{
    return pObject.get();
}

OxObject *OxCommand::SetObject(OxObject *pNewObject, bool bTake)
{
    if (pObject.get() == pNewObject)
        return pNewObject;
    // Release drops the old payload without deleting it. In both branches the command owns
    // pNewObject afterwards.
    if (!bTake)
        (void)pObject.release(); // the caller keeps it
    pObject.reset(pNewObject);
    return pNewObject;
}

bool OxCommand::Send(OxRequestSender *pConnection)
{
    return pConnection && pConnection->Send(this);
}

bool OxCommand::Execute(OxReplyChannel *pConnection)
{
    if (!pConnection)
        return false;
    // The result is stored before the reply is written, so that WriteResultAttributes sends it
    // back.
    eResult = ServerSideExecute(pConnection);
    return SendReply(pConnection);
}

bool OxCommand::SendReply(OxReplyChannel *pConnection)
{
    QString text;
    QTextStream stream(&text);
    WriteXml(stream);
    // Flushing moves the buffered output into text before it is sent.
    stream.flush();
    return pConnection->Send(text);
}

unsigned int OxCommand::GetResult() const
{
    return eResult;
}

QString OxCommand::GetExecInfo() const
{
    return ExecInfo;
}

void OxCommand::SetExecInfo(const QString &info)
{
    ExecInfo = info;
}

QTextStream &OxCommand::WriteResultAttributes(QTextStream &stream)
{
    stream << OxXml::Attr("eResult", OxXml::UInt(eResult))
           << OxXml::Attr("ExecInfo", OxXml::Text(ExecInfo));
    return stream;
}

void PrintObject(OxObject *pObject)
{
    if (!pObject)
        return;
    QTextStream out(stdout);
    pObject->WriteXml(out);
    out << '\n';
}
