#ifndef OXTESTCMD_H
#define OXTESTCMD_H

#include "OxCommand.h"

// A command that carries any payload; nothing in the programs sends it.
class OxTestCmd : public OxCommand
{
public:
    OxTestCmd() = default;
    OxTestCmd(const OxTestCmd &other) = default;
    OxTestCmd &operator=(const OxTestCmd &other) = default;
    ~OxTestCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;
};

#endif // OXTESTCMD_H
