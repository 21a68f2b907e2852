#include "DebugLog.h"
#include "OxDaemon.h"
#include "OxServerObjectFactory.h"
#include "ProductInfo.h"
#include "UserConfigHandler.h"

#include <QTextStream>

int main(int argc, char **argv)
{
    // Before anything is parsed, so parsed commands are the daemon's.
    OxServerObjectFactory::Instance();
    gDebugLog.SetMuted(true);

    UserConfigHandler settings;
    const QString path = UserConfigHandler::DefaultPath();
    const int iStatus = settings.ParseFile(path);
    ProductInfo::ApplyBranding();
    if (!settings.GetTitleBarText().isEmpty())
        ProductInfo::SetProductName(settings.GetTitleBarText());
    QTextStream out(stdout);
    if (iStatus & UserConfigHandler::FILE_MISSING) {
        out << "The file " << path << " is missing. \n";
    } else if (iStatus & UserConfigHandler::PARSE_FAILED) {
        out << "There are errors reading " << path
            << ".  Some of the user defined configuration might not be set.\n";
    }
    out.flush();

    OxDaemon daemon;
    return daemon.exec(argc, argv);
}
