/*
 * Checks e-mail settings from a client in two passes, stopping at the first problem and writing
 * its description into message for the user (message is left alone on success). CheckEmailFields
 * passes the server and addresses through OxSmtp::IsSafeField and the port through a 1 to 65535
 * range check. CheckEmailTexts asks FindUnstorableCode about each field and each known event's
 * message, and also limits message length. CheckStorable and DescribeUnstorable turn the index
 * found into the wording, naming the code unit as U+ with four or more hex digits and a 1-based
 * position.
 */
#include "EmailFieldCheck.h"

#include "ConfigDatabase.h"
#include "OxEmailNotifyCmd.h"
#include "OxEmailSettings.h"
#include "OxNotifyEvent.h"
#include "OxSmtp.h"

#include <QObject>

namespace {

// What the code unit at the index is to the settings database, and where.
QString DescribeUnstorable(QStringView text, qsizetype iIndex)
{
    // The code unit is named in upper-case hex padded to four digits. U+FEFF or U+FFFE at index 0
    // reads "a byte-order mark (U+FEFF) at its start". A surrogate at index 4 reads "an unpaired
    // surrogate (U+D800) at character 5". Any other code unit is called a noncharacter.
    const char16_t code = text[iIndex].unicode();
    const QString name = QStringLiteral("U+")
        + QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    if (iIndex == 0 && (code == 0xFEFF || code == 0xFFFE))
        return QObject::tr("a byte-order mark (") + name + QObject::tr(") at its start");
    const QString where = QObject::tr(" at character ") + QString::number(iIndex + 1);
    if (text[iIndex].isSurrogate())
        return QObject::tr("an unpaired surrogate (") + name + QLatin1Char(')') + where;
    return QObject::tr("the noncharacter ") + name + where;
}

// False with the reason when the text would read back changed.
bool CheckStorable(const QString &what, QStringView text, QString &message)
{
    // A negative index means FindUnstorableCode found nothing to report.
    const qsizetype iIndex = FindUnstorableCode(text);
    if (iIndex < 0)
        return true;
    message = QObject::tr("Invalid e-mail settings - the ") + what + QObject::tr(" holds ")
        + DescribeUnstorable(text, iIndex) + QObject::tr(", which cannot be stored as it is.");
    return false;
}

} // namespace

bool CheckEmailFields(const OxEmailSettings &settings, QString &message)
{
    // The server gets its own message; the three addresses share one message that does not say
    // which of them failed.
    if (!OxSmtp::IsSafeField(settings.GetSMTPServer())) {
        message = QObject::tr("Invalid SMTP server name - it holds a line break, a control "
                              "character or an angle bracket.");
        return false;
    }
    if (!OxSmtp::IsSafeField(settings.GetFromAddress())
        || !OxSmtp::IsSafeField(settings.GetToAddress())
        || !OxSmtp::IsSafeField(settings.GetCCAddress())) {
        message = QObject::tr("Invalid e-mail address - it holds a line break, a control "
                              "character or an angle bracket.");
        return false;
    }
    // Stored as it comes, a port out of range would fail every mail later.
    if (settings.GetSMTPPort() < 1 || settings.GetSMTPPort() > 65535) {
        message = QObject::tr("Invalid SMTP port number - it must be from 1 to 65535.");
        return false;
    }
    return true;
}

bool CheckEmailTexts(const OxEmailNotifyCmd &settings, QString &message)
{
    // The || chain stops at the first failing field, so message names only that one; the order is
    // server, From, To, CC.
    if (!CheckStorable(QObject::tr("SMTP server name"), settings.GetSMTPServer(), message)
        || !CheckStorable(QObject::tr("From address"), settings.GetFromAddress(), message)
        || !CheckStorable(QObject::tr("To address"), settings.GetToAddress(), message)
        || !CheckStorable(QObject::tr("CC address"), settings.GetCCAddress(), message))
        return false;
    for (int i = 0; i < settings.GetNumEvents(); ++i) {
        const OxNotifyEvent *pEvent = settings.GetEvent(i);
        // Events of unknown types are not stored.
        if (!pEvent || pEvent->GetEventType() >= OxNotifyEvent::EVENT_UNKNOWN)
            continue;
        const QString what
            = QObject::tr("message for \"") + pEvent->GetTypeName() + QLatin1Char('"');
        // size() counts UTF-16 code units, so a character outside the Basic Multilingual Plane
        // counts twice. Length is checked before storability, so an over-long message is reported
        // by its length.
        if (pEvent->GetMessage().size() > OxNotifyEvent::MAX_MESSAGE_LENGTH) {
            message = QObject::tr("Invalid e-mail settings - the ") + what + QObject::tr(" is ")
                + QString::number(pEvent->GetMessage().size())
                + QObject::tr(" characters long; at most ")
                + QString::number(OxNotifyEvent::MAX_MESSAGE_LENGTH) + QObject::tr(" can be stored.");
            return false;
        }
        if (!CheckStorable(what, pEvent->GetMessage(), message))
            return false;
    }
    return true;
}
