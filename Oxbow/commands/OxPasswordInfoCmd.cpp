/*
 * Moves the password command between objects and XML, and keeps the password only in its scrambled
 * form. SetPassword records the clipped length and scrambles the text. GetPassword asks
 * OxPasswordStore to undo that using the stored length, so store and Length must change together.
 * ReadAttributes takes the scrambled text as it arrives and clamps the received length.
 */
#include "OxPasswordInfoCmd.h"

#include "OxPasswordStore.h"
#include "OxXmlFormat.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxPasswordInfoCmd::~OxPasswordInfoCmd() = default;

int OxPasswordInfoCmd::GetType() const
{
    return TYPE_PASSWORD_INFO_CMD;
}

QString OxPasswordInfoCmd::GetClassName() const
{
    return QStringLiteral("OxPasswordInfoCmd");
}

QTextStream &OxPasswordInfoCmd::WriteXml(QTextStream &stream)
{
    // The element name carries a blank of its own: two blanks before Password.
    stream << "<OxPasswordInfoCmd " << OxXml::Attr("Password", OxXml::Text(store))
           << OxXml::Attr("Length", OxXml::UInt(quint32(Length)))
           << OxXml::Attr("ChangePassword", OxXml::Flag(ChangePassword));
    WriteResultAttributes(stream);
    stream << "/>\n";
    return stream;
}

bool OxPasswordInfoCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView value = attribute.value();
        if (OxXml::Is(attribute, "Password")) {
            store = OxXml::ToText(value); // stays scrambled
        } else if (OxXml::Is(attribute, "Length")) {
            // A received length above OxPasswordStore::MAX_PASSWORD_LENGTH is cut to that maximum
            // before the cast, so a huge unsigned value cannot turn negative as an int.
            Length = int(qMin<quint32>(OxXml::ToUInt(value), OxPasswordStore::MAX_PASSWORD_LENGTH));
        } else if (OxXml::Is(attribute, "ChangePassword")) {
            ChangePassword = OxXml::ToFlag(value);
        }
    }
    return OxCommand::ReadAttributes(attributes);
}

void OxPasswordInfoCmd::SetPassword(const QString &password)
{
    // Length counts characters of the clear text, clipped to the same maximum the reader applies,
    // while Scramble is given the whole text.
    Length = int(qMin<qsizetype>(password.size(), OxPasswordStore::MAX_PASSWORD_LENGTH));
    store = OxPasswordStore::Scramble(password);
}

QString OxPasswordInfoCmd::GetPassword() const
{
    return OxPasswordStore::Unscramble(store, Length);
}

OxCommand::ExecResult OxPasswordInfoCmd::ServerSideExecute(OxReplyChannel *)
{
    (void)GetPassword(); // recovered and discarded
    SetExecInfo(QStringLiteral("OxPasswordInfoCmd::ServerSideExecute()"));
    return RESULT_SUCCESS;
}
