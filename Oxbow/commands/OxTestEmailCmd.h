#ifndef OXTESTEMAILCMD_H
#define OXTESTEMAILCMD_H

#include "OxCommand.h"
#include "OxEmailSettings.h"

// Asks the daemon to send a test message with the settings it carries.
class OxTestEmailCmd : public OxCommand, public OxEmailSettings
{
public:
    OxTestEmailCmd() = default;
    OxTestEmailCmd(const OxTestEmailCmd &other) = default;
    OxTestEmailCmd &operator=(const OxTestEmailCmd &other) = default;
    ~OxTestEmailCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;
};

#endif // OXTESTEMAILCMD_H
