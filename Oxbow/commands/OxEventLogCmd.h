#ifndef OXEVENTLOGCMD_H
#define OXEVENTLOGCMD_H

#include "OxCommand.h"

// Asks for the daemon's event log; the reply carries it.
class OxEventLogCmd : public OxCommand
{
public:
    OxEventLogCmd() = default;
    OxEventLogCmd(const OxEventLogCmd &other) = default;
    OxEventLogCmd &operator=(const OxEventLogCmd &other) = default;
    ~OxEventLogCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;
};

#endif // OXEVENTLOGCMD_H
