#ifndef OXCONFIGCMD_H
#define OXCONFIGCMD_H

#include "OxCommand.h"

// Asks for the system configuration (no payload) or carries a box
// configuration to install (an OxBox payload); the reply carries an OxSystem.
// The daemon's status broadcast is one of these too.
class OxConfigCmd : public OxCommand
{
public:
    OxConfigCmd() = default;
    OxConfigCmd(const OxConfigCmd &other) = default;
    OxConfigCmd &operator=(const OxConfigCmd &other) = default;
    ~OxConfigCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

    // An OxCommand::RebuildPolicy; a received value may be anything.
    unsigned int GetRebuildPolicy() const { return uiRebuildPolicy; }
    void SetRebuildPolicy(unsigned int policy) { uiRebuildPolicy = policy; }

private:
    unsigned int uiRebuildPolicy = REBUILD_MANUAL;
};

#endif // OXCONFIGCMD_H
