/*
 * Rejects mail settings whose server name or addresses hold characters that could break an SMTP
 * exchange. It checks each character's Unicode category and angle brackets, and it reports the
 * first failing group in a translated message.
 */
#include "EmailFieldCheck.h"

#include "OxEmailSettings.h"

#include <QObject>

namespace {

bool IsSafeField(const QString &text)
{
    // Control characters include CR and LF, so no value can add a line; an empty text passes.
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || c == QLatin1Char('<')
            || c == QLatin1Char('>'))
            return false;
    }
    return true;
}

} // namespace

bool CheckEmailFields(const OxEmailSettings &settings, QString &message)
{
    if (!IsSafeField(settings.GetSMTPServer())) {
        message = QObject::tr("Invalid SMTP server name - it holds a line break, a control "
                              "character or an angle bracket.");
        return false;
    }
    // From, To and CC share one message, so it does not say which address failed.
    if (!IsSafeField(settings.GetFromAddress()) || !IsSafeField(settings.GetToAddress())
        || !IsSafeField(settings.GetCCAddress())) {
        message = QObject::tr("Invalid e-mail address - it holds a line break, a control "
                              "character or an angle bracket.");
        return false;
    }
    return true;
}
