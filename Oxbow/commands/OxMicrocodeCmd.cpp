/*
 * Builds and executes the firmware command. The image is an owned OxBlob that WriteXml emits as a
 * child before the base class's content, and that copies duplicate through the object factory.
 * Execution needs an OxSystem payload. Without an image it fills in each box's version. With an
 * image it checks the blob's transmission checksum, then the image checksum, and only then marks
 * every box updated. The size, product and checksum checks work on raw bytes, so a client can vet
 * a file before sending it.
 */
#include "OxMicrocodeCmd.h"

#include "OxBlob.h"
#include "OxBox.h"
#include "OxObjectFactory.h"
#include "OxSystem.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>
#include <QtEndian>

OxMicrocodeCmd::OxMicrocodeCmd() = default;

OxMicrocodeCmd::OxMicrocodeCmd(const OxMicrocodeCmd &other)
    : OxCommand(other)
    , pImage(other.pImage ? OxObjectFactory::Instance()->CopyBlob(*other.pImage) : nullptr)
    , BankNum(other.BankNum)
{
}

OxMicrocodeCmd &OxMicrocodeCmd::operator=(const OxMicrocodeCmd &other)
{
    if (this == &other)
        return *this;
    OxCommand::operator=(other);
    pImage.reset(other.pImage ? OxObjectFactory::Instance()->CopyBlob(*other.pImage) : nullptr);
    BankNum = other.BankNum;
    return *this;
}

OxMicrocodeCmd::~OxMicrocodeCmd() = default;

int OxMicrocodeCmd::GetType() const
{
    return TYPE_MICROCODE_CMD;
}

QString OxMicrocodeCmd::GetClassName() const
{
    return QStringLiteral("OxMicrocodeCmd");
}

QTextStream &OxMicrocodeCmd::WriteXml(QTextStream &stream)
{
    stream << "<OxMicrocodeCmd" << OxXml::Attr("BankNum", OxXml::Int(BankNum));
    WriteResultAttributes(stream);
    stream << ">\n";
    if (pImage)
        pImage->WriteXml(stream);
    OxCommand::WriteXml(stream);
    stream << "</OxMicrocodeCmd>\n";
    return stream;
}

bool OxMicrocodeCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (OxXml::Is(attribute, "BankNum")) {
            qint32 bank = 0;
            // DriveID-style handling: bank starts at 0 and is stored into BankNum even when
            // ReadInt reports failure, which NoteUnreadableValue is told of along with the
            // attribute.
            NoteUnreadableValue(OxXml::ReadInt(attribute.value(), bank), attribute);
            BankNum = bank;
        }
    }
    return OxCommand::ReadAttributes(attributes);
}

bool OxMicrocodeCmd::LoadFile(const QString &path)
{
    // The blob is created on the first load and reused afterwards, so a second load goes to the
    // same image object.
    if (!pImage)
        pImage.reset(OxObjectFactory::Instance()->NewBlob());
    return pImage->LoadFile(path);
}

bool OxMicrocodeCmd::CheckLoadedImage() const
{
    return pImage && CheckDataChecksum(pImage->GetData());
}

bool OxMicrocodeCmd::CheckDataChecksum(const QByteArray &data) const
{
    // The length check keeps the four-byte read at CHECKSUM_OFFSET (0xFFFC to 0xFFFF) inside the
    // data; lengths of 65536 to 65539 bytes pass.
    if (data.size() < IMAGE_SIZE || data.size() > IMAGE_SIZE + IMAGE_SIZE_TOLERANCE)
        return false;
    quint32 sum = 0;
    for (int i = 0; i < CHECKSUM_COVERED_SIZE; ++i)
        sum += quint8(data.at(i));
    sum &= 0xFFFFFF;
    // The marker 0x5A on top of the 24-bit two's complement of the sum (a sum
    // of 0 carries into the marker, giving 0x5B000000).
    const quint32 expected = 0x5A000000u | (0x1000000u - sum);
    // Worked example: a byte sum of 0x123456 gives 0x1000000 - 0x123456 = 0xEDCBAA. The last four
    // bytes must then read 5A ED CB AA, most significant first.
    return qFromBigEndian<quint32>(data.constData() + CHECKSUM_OFFSET) == expected;
}

bool OxMicrocodeCmd::CheckProductID(const QByteArray &data) const
{
    if (data.size() < IMAGE_SIZE)
        return false;
    const quint16 id = qFromBigEndian<quint16>(data.constData() + PRODUCT_ID_OFFSET);
    // A zero ID is accepted as well as PRODUCT_ID, read big-endian from bytes 0xFFF6 and 0xFFF7.
    return id == 0 || id == PRODUCT_ID;
}

void OxMicrocodeCmd::SetImage(OxBlob *pNewImage)
{
    // Resetting to the pointer already held would delete the image and leave the command holding a
    // dangling pointer, hence the comparison.
    if (pImage.get() != pNewImage)
        pImage.reset(pNewImage);
}

OxCommand::ExecResult OxMicrocodeCmd::ServerSideExecute(OxReplyChannel *)
{
    OxObject *pPayload = GetObject();
    if (!pPayload || pPayload->GetType() != TYPE_SYSTEM) {
        SetExecInfo(
            QStringLiteral("OxMicrocodeCmd::ServerSideExecute() - no OxSystem object supplied.\n"));
        return RESULT_MISSING_DATA;
    }
    OxSystem *pSystem = static_cast<OxSystem *>(pPayload);
    if (!pImage) {
        for (int i = 0; i < int(pSystem->GetNumBoxes()); ++i)
            pSystem->GetBoxAt(i)->SetMicrocodeVersion0(QStringLiteral("1.%1").arg(1234 + i));
        SetExecInfo(QStringLiteral("OxMicrocodeCmd::ServerSideExecute(A)"));
        return RESULT_SUCCESS;
    }
    if (!pImage->VerifyChecksum()) {
        SetExecInfo(
            QStringLiteral("OxMicrocodeCmd::ServerSideExecute() - Invalid transmission checksum."));
        return RESULT_CHECKSUM_ERROR;
    }
    if (!CheckDataChecksum(pImage->GetData())) {
        SetExecInfo(
            QStringLiteral("OxMicrocodeCmd::ServerSideExecute() - Invalid microcode checksum."));
        return RESULT_CHECKSUM_ERROR;
    }
    for (int i = 0; i < int(pSystem->GetNumBoxes()); ++i)
        pSystem->GetBoxAt(i)->SetMicrocodeVersion0(QStringLiteral("New microcode"));
    // Dropping the image after a write keeps WriteXml from sending the 64 KiB back in the reply.
    pImage.reset();
    SetExecInfo(QStringLiteral("OxMicrocodeCmd::ServerSideExecute(B)"));
    return RESULT_SUCCESS;
}
