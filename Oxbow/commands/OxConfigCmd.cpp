/*
 * Handles configuration commands on the daemon. The RebuildPolicy attribute is read together with
 * the common result attributes and written back on the reply. ServerSideExecute replaces the
 * payload with an OxSystem: a fresh one when nothing arrived, a clone of a received system, or a
 * new system holding a clone of a received box that is marked as reconfigured.
 */
#include "OxConfigCmd.h"

#include "OxBox.h"
#include "OxObjectFactory.h"
#include "OxSystem.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxConfigCmd::~OxConfigCmd() = default;

int OxConfigCmd::GetType() const
{
    return TYPE_CONFIG_CMD;
}

QString OxConfigCmd::GetClassName() const
{
    return QStringLiteral("OxConfigCmd");
}

QTextStream &OxConfigCmd::WriteXml(QTextStream &stream)
{
    stream << "<OxConfigCmd";
    WriteResultAttributes(stream);
    stream << OxXml::Attr("RebuildPolicy", OxXml::UInt(uiRebuildPolicy)) << ">\n";
    OxCommand::WriteXml(stream);
    stream << "</OxConfigCmd>\n";
    return stream;
}

bool OxConfigCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (OxXml::Is(attribute, "RebuildPolicy"))
            uiRebuildPolicy = OxXml::ToUInt(attribute.value());
    }
    return OxCommand::ReadAttributes(attributes);
}

OxCommand::ExecResult OxConfigCmd::ServerSideExecute(OxReplyChannel *)
{
    OxObjectFactory *pFactory = OxObjectFactory::Instance();
    OxObject *pPayload = GetObject();
    if (!pPayload) {
        OxSystem *pSystem = pFactory->NewSystem();
        pSystem->SetModified(false);
        SetObject(pSystem, true);
    } else if (pPayload->GetType() == TYPE_SYSTEM) {
        OxSystem *pClone = static_cast<OxSystem *>(pPayload)->Clone();
        pClone->SetModified(false);
        // SetObject deletes the received system here, which is why the clone is taken first.
        SetObject(pClone, true);
        QTextStream(stdout) << "OxConfigCmd::ServerSideExecute() ->\n";
        PrintObject(pClone);
    } else if (pPayload->GetType() == TYPE_BOX) {
        OxSystem *pSystem = pFactory->NewSystem();
        OxBox *pClone = static_cast<OxBox *>(pPayload)->Clone();
        if (pSystem->AddBox(pClone)) {
            pClone->SetModified(false);
            pClone->SetReconfigured();
        } else {
            delete pClone; // cannot happen: the system is empty
        }
        // The received box is deleted at this point; the system now holds the only copy, its
        // clone.
        SetObject(pSystem, true);
    } else {
        // A payload of any other type stays in place and goes back with the error.
        SetExecInfo(QStringLiteral("System or box object expected"));
        return RESULT_INVALID_DATA;
    }
    SetExecInfo(QStringLiteral("OxConfigCmd::ServerSideExecute()"));
    return RESULT_SUCCESS;
}
