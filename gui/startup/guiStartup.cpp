/*
 * Starts the manager. Run sets the style, reads the settings file through ApplySettings, shows the
 * self-deleting splash, quiets the debug log, then builds the main display from the parsed command
 * line and enters the event loop. ParseArguments takes the host and port from the two arguments
 * after the program name and keeps the defaults for any that are missing.
 */
#include "guiStartup.h"

#include "DebugLog.h"
#include "ProductArtwork.h"
#include "ProductInfo.h"
#include "UserConfigHandler.h"
#include "guiSplash.h"
#include "guiSystemDisplay.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>

guiStartup::Options guiStartup::ParseArguments(const QStringList &arguments)
{
    Options options;
    if (arguments.size() > 1)
        options.host = arguments.at(1);
    if (arguments.size() > 2) {
        bool bOk = false;
        // Parsed as unsigned 16-bit base 10, so "70000", "-1" or "abc" fail bOk, while "0" parses
        // but is refused below; either way the default port stays and the warning names it.
        const quint16 port = arguments.at(2).toUShort(&bOk, 10);
        // Port 0 would connect nowhere; say so instead.
        if (bOk && port != 0)
            options.port = port;
        else
            options.warning = QApplication::translate("guiStartup", "The port number \"")
                + arguments.at(2)
                + QApplication::translate(
                    "guiStartup", "\" is not a number from 1 to 65535, so port ")
                + QString::number(options.port)
                + QApplication::translate("guiStartup", " is used.");
    }
    return options;
}

int guiStartup::ApplySettings(QString &errorElement)
{
    UserConfigHandler handler;
    const int iStatus = handler.ParseFile(UserConfigHandler::DefaultPath());
    ProductInfo::ApplyBranding();
    ProductInfo::ApplyUserTitle(handler.GetTitleBarText());
    // -1 leaves the product's current setting untouched; any other value sets it, with non-zero
    // meaning allowed.
    if (handler.GetAllowPolicyChanges() != -1)
        ProductInfo::SetAllowPolicyChanges(handler.GetAllowPolicyChanges() != 0);
    if (handler.GetAllowAdvancedConfig() != -1)
        ProductInfo::SetAllowAdvancedConfig(handler.GetAllowAdvancedConfig() != 0);
    // Read even when parsing failed, so the display can name the offending element next to the
    // status bits.
    errorElement = handler.GetErrorElement();
    return iStatus;
}

int guiStartup::Run(QApplication &application)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QString errorElement;
    const int iSettingsStatus = ApplySettings(errorElement);
    ProductArtwork::ApplyAppFontFamily();

    // A QPointer because the splash deletes itself once its timer closes it; the check before
    // raise then sees null.
    QPointer<guiSplash> pSplash = new guiSplash; // deletes itself once closed
    pSplash->show();

    gDebugLog.SetEcho(false);
    gDebugLog.SetMaxDepth(20);
    gDebugLog.SetWindowOutput(false);
    gDebugLog.SetMuted(true);

    const Options options = ParseArguments(application.arguments());
    // The display lives on Run's stack, so it stays alive until exec below returns.
    guiSystemDisplay display(errorElement, nullptr, options.host, options.port, iSettingsStatus);
    QObject::connect(
        &application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
    display.show();
    if (!options.warning.isEmpty())
        guiSystemDisplay::ShowWarningBox(options.warning);
    // Raised over the display that was just shown, but only if its timer has not closed it
    // already.
    if (pSplash)
        pSplash->raise();
    return application.exec();
}
