/*
 * Declares the notify-policy command: an Install flag, a rebuild policy and a program path with
 * their accessors, next to the OxCommand overrides that write, read and execute it.
 */
#ifndef OXNOTIFYPOLICYCMD_H
#define OXNOTIFYPOLICYCMD_H

#include "OxCommand.h"

// Reads (Install false) or stores (Install true) the daemon's rebuild policy
// and notification program.
class OxNotifyPolicyCmd : public OxCommand
{
public:
    OxNotifyPolicyCmd() = default;
    OxNotifyPolicyCmd(const OxNotifyPolicyCmd &other) = default;
    OxNotifyPolicyCmd &operator=(const OxNotifyPolicyCmd &other) = default;
    ~OxNotifyPolicyCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

    bool GetInstall() const { return Install; }
    void SetInstall(bool bInstall) { Install = bInstall; }
    // An OxCommand::RebuildPolicy; a received value may be anything.
    unsigned int GetRebuildPolicy() const { return uiRebuildPolicy; }
    void SetRebuildPolicy(unsigned int policy) { uiRebuildPolicy = policy; }
    QString GetNotificationProgram() const { return NotificationProgram; }
    void SetNotificationProgram(const QString &program) { NotificationProgram = program; }

private:
    bool Install = false;
    // Starts at REBUILD_MANUAL, so a command read without a RebuildPolicy attribute carries that
    // policy.
    unsigned int uiRebuildPolicy = REBUILD_MANUAL;
    // Empty until it is set, read from XML or replaced by ServerSideExecute.
    QString NotificationProgram;
};

#endif // OXNOTIFYPOLICYCMD_H
