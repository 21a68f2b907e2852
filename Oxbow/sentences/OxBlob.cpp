#include "OxBlob.h"

#include "OxXmlFormat.h"

#include <QFile>
#include <QTextStream>
#include <QXmlStreamAttributes>

namespace {

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
        || c == '/';
}

// The accepted characters of a received text, cut after the first padded
// group: characters outside the alphabet are skipped, and a '=' that cannot be
// padding (first or second of its group) counts as the value 0.
QByteArray CleanBase64(const QByteArray &text)
{
    QByteArray clean;
    clean.reserve(text.size());
    for (const char c : text) {
        if (IsBase64Char(c)) {
            clean.append(c);
            continue;
        }
        if (c != '=')
            continue;
        switch (clean.size() % 4) {
        case 0:
        case 1:
            clean.append('A');
            break;
        case 2:
            // Only the group's first byte belongs to the data.
            clean.append("==");
            return clean;
        default:
            clean.append('=');
            return clean;
        }
    }
    return clean;
}

} // namespace

OxBlob::~OxBlob() = default;

int OxBlob::GetType() const
{
    return TYPE_BLOB;
}

QString OxBlob::GetClassName() const
{
    return QStringLiteral("OxBlob");
}

QByteArray OxBlob::GetData()
{
    if (data.isEmpty() && !text.isEmpty() && !DecodeBase64())
        data.clear();
    return data;
}

bool OxBlob::SetData(const QByteArray &newData)
{
    data = newData;
    return true;
}

bool OxBlob::LoadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    data = file.readAll();
    return true;
}

quint64 OxBlob::CalcChecksum() const
{
    return qChecksum(data);
}

bool OxBlob::VerifyChecksum()
{
    // Decode first, so a corrupted text is judged by what it decodes to.
    GetData();
    if (data.isEmpty() && text.isEmpty())
        return true;
    return CalcChecksum() == checksum;
}

bool OxBlob::EncodeBase64()
{
    // A text the receiver would refuse is not made either.
    if (data.size() > qsizetype(MAX_TEXT_SIZE) / 4 * 3)
        return false;
    text = data.toBase64();
    TextSize = quint32(text.size());
    return true;
}

bool OxBlob::DecodeBase64()
{
    data = QByteArray::fromBase64(CleanBase64(text.left(TextSize)));
    return true;
}

QTextStream &OxBlob::WriteXml(QTextStream &stream)
{
    // A received blob keeps its text until it is decoded; without data it
    // writes nothing.
    if (data.isEmpty() || !EncodeBase64() || TextSize == 0)
        return stream;
    stream << "<OxBlob checksum=\"" << OxXml::UInt64(CalcChecksum()) << "\" TextSize='"
           << OxXml::UInt(TextSize) << "'>\n";
    for (qsizetype pos = 0; pos < text.size(); pos += CHARS_PER_LINE) {
        stream << "<Data value='" << QLatin1String(text.mid(pos, CHARS_PER_LINE)) << "' />\n";
    }
    stream << "</OxBlob>\n";
    return stream;
}

bool OxBlob::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (OxXml::Is(attribute, "checksum")) {
            checksum = OxXml::ToUInt64(attribute.value());
        } else if (OxXml::Is(attribute, "TextSize")) {
            const quint32 size = OxXml::ToUInt(attribute.value());
            if (size > MAX_TEXT_SIZE)
                return false;
            // Only a bound: the text grows as its lines arrive.
            TextSize = size;
            text.clear();
        }
    }
    return true;
}

bool OxBlob::HandleUnknownElement(const QString &name, const QXmlStreamAttributes &attributes)
{
    if (name != QLatin1String("Data"))
        return true;
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (!OxXml::Is(attribute, "value"))
            continue;
        // Characters beyond TextSize are dropped.
        const QStringView value = attribute.value();
        const qsizetype room = qMin<qsizetype>(value.size(), qsizetype(TextSize) - text.size());
        if (room > 0)
            text.append(value.left(room).toLatin1());
    }
    return true;
}
