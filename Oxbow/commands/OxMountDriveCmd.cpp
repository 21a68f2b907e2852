/*
 * Carries a mount request as one self-closing element with the confirmation flag, the box serial
 * number and the slot, followed by the result attributes. Execution only records its info and
 * reports success.
 */
#include "OxMountDriveCmd.h"

#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxMountDriveCmd::~OxMountDriveCmd() = default;

int OxMountDriveCmd::GetType() const
{
    return TYPE_MOUNT_DRIVE_CMD;
}

QString OxMountDriveCmd::GetClassName() const
{
    return QStringLiteral("OxMountDriveCmd");
}

QTextStream &OxMountDriveCmd::WriteXml(QTextStream &stream)
{
    // The element name carries a blank of its own: two blanks before MountDrive.
    stream << "<OxMountDriveCmd " << OxXml::Attr("MountDrive", OxXml::Flag(MountDrive))
           << OxXml::Attr("BoxSerialNumber", OxXml::Text(BoxSerialNumber))
           << OxXml::Attr("DriveID", OxXml::Int(DriveID));
    WriteResultAttributes(stream);
    stream << "/>\n";
    return stream;
}

bool OxMountDriveCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        // Attributes other than these three fall through all the tests and are left to the base
        // class call at the end.
        if (OxXml::Is(attribute, "MountDrive"))
            MountDrive = OxXml::ToFlag(value);
        else if (OxXml::Is(attribute, "BoxSerialNumber"))
            NoteUnreadableValue(OxXml::ReadText(value, BoxSerialNumber), attribute);
        else if (OxXml::Is(attribute, "DriveID")) {
            // DriveID is overwritten even when ReadInt reports failure. Because id starts at 0,
            // the stored value is defined either way.
            qint32 id = 0;
            NoteUnreadableValue(OxXml::ReadInt(value, id), attribute);
            DriveID = id;
        }
    }
    return OxCommand::ReadAttributes(attributes);
}

OxCommand::ExecResult OxMountDriveCmd::ServerSideExecute(OxReplyChannel *)
{
    SetExecInfo(QStringLiteral("OxMountDriveCmd::ServerSideExecute()"));
    return RESULT_SUCCESS;
}
