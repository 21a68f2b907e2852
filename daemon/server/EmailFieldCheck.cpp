#include "EmailFieldCheck.h"

#include "OxEmailSettings.h"
#include "OxSmtp.h"

#include <QObject>

bool CheckEmailFields(const OxEmailSettings &settings, QString &message)
{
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
