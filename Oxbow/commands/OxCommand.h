#ifndef OXCOMMAND_H
#define OXCOMMAND_H

#include "OxObject.h"

#include <memory>

class QXmlStreamAttribute;

class OxReplyChannel;
class OxRequestSender;

// A request that OxManager sends and, at the same time, the reply that comes
// back: the daemon executes the parsed command and sends it back with its
// result code, its message and, where it returns data, a payload object.
class OxCommand : public OxObject
{
public:
    // The values travel; the GUI treats every non-zero value as a failure.
    enum ExecResult {
        RESULT_SUCCESS = 0,
        RESULT_RESTRICTED = 2,
        RESULT_MISSING_DATA = 3,
        RESULT_INVALID_DATA = 4,
        RESULT_CHECKSUM_ERROR = 5,
        RESULT_FAILURE = 6
    };

    enum RebuildPolicy { REBUILD_MANUAL = 0, REBUILD_IMMEDIATE = 1, REBUILD_IF_NEEDED = 2 };

    ~OxCommand() override;

    bool IsCommand() const override;
    // Writes the payload's element, nothing else; every command calls this
    // from its own writer.
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    bool HandleUnknownElement(const QString &name, const QXmlStreamAttributes &attributes) override;

    virtual OxObject *GetObject() const;
    // Makes pNewObject (may be null) the payload and returns it. With bTake the
    // command deletes the payload it held before (unless it is the same
    // object); without, the caller keeps the old one.
    virtual OxObject *SetObject(OxObject *pNewObject, bool bTake);

    virtual bool Send(OxRequestSender *pConnection);
    // Runs the server-side work and sends the command back as the reply. The
    // command does not delete itself.
    virtual bool Execute(OxReplyChannel *pConnection);

    // Not an ExecResult: a received value may be anything.
    virtual unsigned int GetResult() const;
    virtual QString GetExecInfo() const;
    virtual void SetExecInfo(const QString &info);

    virtual ExecResult ServerSideExecute(OxReplyChannel *pConnection) = 0;
    virtual QTextStream &WriteResultAttributes(QTextStream &stream);

    // The first received attribute that chooses what the command acts on
    // (a box, drive, bank, address or length) and whose value was not a
    // number, or not one the field can hold, as "Name='value'"; empty when
    // none. Such a field reads as 0, so the daemon refuses the command.
    QString GetUnreadableValue() const { return strUnreadableValue; }

protected:
    // Writes the command, result included, and sends it on the connection.
    bool SendReply(OxReplyChannel *pConnection);
    // Notes the attribute when bRead is false; returns bRead.
    bool NoteUnreadableValue(bool bRead, const QXmlStreamAttribute &attribute);

    OxCommand() = default;
    // Copies the result and the message, never the payload.
    OxCommand(const OxCommand &other);
    OxCommand &operator=(const OxCommand &other);

    unsigned int eResult = RESULT_SUCCESS;
    QString ExecInfo;
    QString strUnreadableValue;

private:
    std::unique_ptr<OxObject> pObject;
};

// Debugging aid: the object's XML and a newline on the standard output.
void PrintObject(OxObject *pObject);

#endif // OXCOMMAND_H
