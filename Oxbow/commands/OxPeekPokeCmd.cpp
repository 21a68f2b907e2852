/*
 * Encodes a peek or poke of box memory as XML and runs it on the server. WriteXml puts the address
 * and length attributes on the element and the bytes in Data children. Reading goes the other way:
 * ReadAttributes sets Length, and HandleUnknownElement appends each Data child's values until
 * Length is reached. iFillPosition carries the count from one Data child to the next, and reading
 * BoxSN resets it. ServerSideExecute fills 16 bytes for a read, and prints and then clears the
 * data for a write.
 */
#include "OxPeekPokeCmd.h"

#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

#include <algorithm>

OxPeekPokeCmd::~OxPeekPokeCmd() = default;

int OxPeekPokeCmd::GetType() const
{
    return TYPE_PEEK_POKE_CMD;
}

QString OxPeekPokeCmd::GetClassName() const
{
    return QStringLiteral("OxPeekPokeCmd");
}

QTextStream &OxPeekPokeCmd::WriteXml(QTextStream &stream)
{
    stream << "<OxPeekPokeCmd" << OxXml::Attr("ReadOp", OxXml::Flag(ReadOp))
           << OxXml::Attr("BoxSN", OxXml::Text(BoxSN))
           << OxXml::Attr("AddressMode", OxXml::UInt(AddressMode))
           << OxXml::Attr("Address", OxXml::UInt(Address))
           << OxXml::Attr("Length", OxXml::Int(Length));
    WriteResultAttributes(stream);
    stream << ">\n";
    // Example with BYTES_PER_LINE at 200: 450 bytes give three Data lines holding bytes 0 to 199,
    // 200 to 399 and 400 to 449, and the last one closes at i == size - 1. Empty data writes no
    // Data child.
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i % BYTES_PER_LINE == 0)
            stream << "<Data value='";
        // Values are written in hex without zero padding (10 becomes a, 0 becomes 0), each
        // followed by a blank, so the reader's split on blanks finds every value.
        stream << QString::number(quint8(data.at(i)), 16) << ' ';
        if (i % BYTES_PER_LINE == BYTES_PER_LINE - 1 || i == data.size() - 1)
            stream << "' />\n";
    }
    stream << "</OxPeekPokeCmd>\n";
    return stream;
}

int OxPeekPokeCmd::ReceivedDataSize() const
{
    // Example: Length 512 gives 512, while 513, 0 or -1 give 0, so an out-of-range length takes no
    // bytes at all.
    return Length > 0 && Length <= MAX_LENGTH ? Length : 0;
}

bool OxPeekPokeCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        if (OxXml::Is(attribute, "BoxSN")) {
            NoteUnreadableValue(OxXml::ReadText(value, BoxSN), attribute);
            // A new BoxSN restarts the fill, so the next Data child replaces the old data instead
            // of adding to it.
            iFillPosition = 0;
        } else if (OxXml::Is(attribute, "ReadOp")) {
            ReadOp = OxXml::ToFlag(value);
        } else if (OxXml::Is(attribute, "AddressMode")) {
            NoteUnreadableValue(OxXml::ReadUInt(value, AddressMode), attribute);
        } else if (OxXml::Is(attribute, "Address")) {
            NoteUnreadableValue(OxXml::ReadUInt(value, Address), attribute);
        } else if (OxXml::Is(attribute, "Length")) {
            // A bound for the Data lines, not allocated ahead of them.
            qint32 length = 0;
            // Length may end up as any int here, negative or above MAX_LENGTH; only
            // ReceivedDataSize limits how many bytes are taken.
            NoteUnreadableValue(OxXml::ReadInt(value, length), attribute);
            Length = length;
        }
    }
    return OxCommand::ReadAttributes(attributes);
}

bool OxPeekPokeCmd::HandleUnknownElement(
    const QString &name, const QXmlStreamAttributes &attributes)
{
    // Only Data elements with at least one attribute are handled here; anything else goes to
    // OxCommand.
    if (name != QLatin1String("Data") || attributes.isEmpty())
        return OxCommand::HandleUnknownElement(name, attributes);
    // The first Data child after a reset drops any earlier bytes, and later children append.
    if (iFillPosition == 0)
        data.clear();
    const QStringView value = attributes.value(QLatin1String("value"));
    for (QStringView piece : value.split(u' ', Qt::SkipEmptyParts)) {
        // Values beyond the announced length are dropped.
        if (iFillPosition >= ReceivedDataSize())
            break;
        bool ok = false;
        // A piece that is not hex still takes a slot and is stored as 0. A valid value keeps only
        // its low 8 bits, so 1ff stores 0xff.
        const uint byte = piece.toUInt(&ok, 16);
        data.append(char(ok ? byte & 0xFF : 0));
        ++iFillPosition;
    }
    return true;
}

OxCommand::ExecResult OxPeekPokeCmd::ServerSideExecute(OxReplyChannel *)
{
    QTextStream out(stdout);
    out << "BoxSN = " << BoxSN << ", AddressMode = " << AddressMode << ", Address = " << Address
        << ", Length = " << Length << '\n';
    if (ReadOp) {
        out << "Read operation\n";
        data = QByteArray(16, '\0');
        for (int i = 0; i < 15; ++i)
            data[i] = char(i);
    } else {
        out << "Write operation\n";
        QTextStream err(stderr);
        // Writes eight hex values per line to stderr.
        for (qsizetype i = 0; i < data.size(); ++i) {
            err << QString::number(quint8(data.at(i)), 16) << (i % 8 == 7 ? '\n' : ' ');
        }
        err << '\n';
        // Cleared so that the reply to a write carries no Data children.
        data.clear();
    }
    SetExecInfo(QStringLiteral("OxPeekPokeCmd::ServerSideExecute(B)"));
    return RESULT_SUCCESS;
}
