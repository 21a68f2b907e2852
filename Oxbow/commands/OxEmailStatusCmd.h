#ifndef OXEMAILSTATUSCMD_H
#define OXEMAILSTATUSCMD_H

#include "OxCommand.h"

// The outcome of one e-mail attempt, which the daemon's server broadcasts to
// every client.
class OxEmailStatusCmd : public OxCommand
{
public:
    OxEmailStatusCmd() = default;
    OxEmailStatusCmd(const OxEmailStatusCmd &other) = default;
    OxEmailStatusCmd &operator=(const OxEmailStatusCmd &other) = default;
    ~OxEmailStatusCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

    // The one command whose result is set from outside.
    void SetResult(ExecResult result) { eResult = result; }
    QString GetSMTPServer() const { return SMTPServer; }
    void SetSMTPServer(const QString &server) { SMTPServer = server; }

private:
    QString SMTPServer;
};

#endif // OXEMAILSTATUSCMD_H
