/*
 * Converts the drive-rebuild command to one self-closing element and back. The element holds the
 * confirmation flag, the box serial number and the drive id, followed by the result attributes.
 * ServerSideExecute only records its exec info and returns success.
 */
#include "OxRebuildDriveCmd.h"

#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxRebuildDriveCmd::~OxRebuildDriveCmd() = default;

int OxRebuildDriveCmd::GetType() const
{
    return TYPE_REBUILD_DRIVE_CMD;
}

QString OxRebuildDriveCmd::GetClassName() const
{
    return QStringLiteral("OxRebuildDriveCmd");
}

QTextStream &OxRebuildDriveCmd::WriteXml(QTextStream &stream)
{
    // The element name carries a blank of its own: two blanks before RebuildConfirm.
    stream << "<OxRebuildDriveCmd " << OxXml::Attr("RebuildConfirm", OxXml::Flag(RebuildConfirm))
           << OxXml::Attr("BoxSerialNumber", OxXml::Text(BoxSerialNumber))
           << OxXml::Attr("DriveID", OxXml::Int(DriveID));
    WriteResultAttributes(stream);
    stream << "/>\n";
    return stream;
}

bool OxRebuildDriveCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        if (OxXml::Is(attribute, "RebuildConfirm"))
            RebuildConfirm = OxXml::ToFlag(value);
        else if (OxXml::Is(attribute, "BoxSerialNumber"))
            NoteUnreadableValue(OxXml::ReadText(value, BoxSerialNumber), attribute);
        else if (OxXml::Is(attribute, "DriveID")) {
            // DriveID stays -1 when the attribute is absent. When it is present, DriveID takes
            // whatever ReadInt left in id, which starts at 0, and an unreadable value is passed to
            // NoteUnreadableValue.
            qint32 id = 0;
            NoteUnreadableValue(OxXml::ReadInt(value, id), attribute);
            DriveID = id;
        }
    }
    return OxCommand::ReadAttributes(attributes);
}

OxCommand::ExecResult OxRebuildDriveCmd::ServerSideExecute(OxReplyChannel *)
{
    SetExecInfo(QStringLiteral("OxRebuildDriveCmd::ServerSideExecute()"));
    return RESULT_SUCCESS;
}
