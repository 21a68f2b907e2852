#include "DebugLog.h"
#include "OxDaemon.h"
#include "OxServerObjectFactory.h"
#include "ProductInfo.h"
#include "UserConfigHandler.h"

#include <QTextStream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char **argv)
{
#ifdef __GLIBC__
    // One heap for every thread: what the monitor frees of the boxes the
    // main thread first read is used again, not held in a heap of its own.
    mallopt(M_ARENA_MAX, 1);
#endif
    // Before anything is parsed, so parsed commands are the daemon's.
    OxServerObjectFactory::Instance();
    gDebugLog.SetMuted(true);

    UserConfigHandler settings;
    const QString path = UserConfigHandler::DefaultPath();
    const int iStatus = settings.ParseFile(path);
    ProductInfo::ApplyBranding();
    ProductInfo::ApplyUserTitle(settings.GetTitleBarText());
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
