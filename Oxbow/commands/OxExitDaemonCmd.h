#ifndef OXEXITDAEMONCMD_H
#define OXEXITDAEMONCMD_H

#include "OxCommand.h"

// Stops the daemon process; it is never answered.
class OxExitDaemonCmd : public OxCommand
{
public:
    OxExitDaemonCmd() = default;
    OxExitDaemonCmd(const OxExitDaemonCmd &other) = default;
    OxExitDaemonCmd &operator=(const OxExitDaemonCmd &other) = default;
    ~OxExitDaemonCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    // A fixed text: no result attributes, no payload.
    QTextStream &WriteXml(QTextStream &stream) override;
    // Ends the process at once with exit status -1.
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;
};

#endif // OXEXITDAEMONCMD_H
