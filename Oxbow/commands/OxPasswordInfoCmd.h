#ifndef OXPASSWORDINFOCMD_H
#define OXPASSWORDINFOCMD_H

#include "OxCommand.h"

// Carries the administrator password to the daemon, to be checked (which
// authenticates the connection) or stored as the new password. The password
// travels only in its scrambled store (OxPasswordStore).
class OxPasswordInfoCmd : public OxCommand
{
public:
    OxPasswordInfoCmd() = default;
    OxPasswordInfoCmd(const OxPasswordInfoCmd &other) = default;
    OxPasswordInfoCmd &operator=(const OxPasswordInfoCmd &other) = default;
    ~OxPasswordInfoCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

    // At most 16 characters are kept.
    void SetPassword(const QString &password);
    // Empty unless the store holds exactly 256 characters.
    QString GetPassword() const;
    bool GetChangePassword() const { return ChangePassword; }
    void SetChangePassword(bool bChange) { ChangePassword = bChange; }
    int GetLength() const { return Length; }

private:
    QString store;
    int Length = 0; // 0 to 16, whatever a sentence says
    bool ChangePassword = false;
};

#endif // OXPASSWORDINFOCMD_H
