#ifndef OXEMAILNOTIFYCMD_H
#define OXEMAILNOTIFYCMD_H

#include "OxCommand.h"
#include "OxEmailSettings.h"

#include <memory>
#include <vector>

class OxNotifyEvent;

// Reads (no events) or stores (with events) the daemon's e-mail settings: the
// SMTP settings and one notification setting per event type.
class OxEmailNotifyCmd : public OxCommand, public OxEmailSettings
{
public:
    OxEmailNotifyCmd();
    // Copies the settings and every event; never the payload.
    OxEmailNotifyCmd(const OxEmailNotifyCmd &other);
    OxEmailNotifyCmd &operator=(const OxEmailNotifyCmd &other);
    ~OxEmailNotifyCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

    // The events, at most one per type, in the order they were added.
    int GetNumEvents() const;
    OxNotifyEvent *GetEvent(int index) const;
    OxNotifyEvent *FindEvent(const QString &name) const;
    OxNotifyEvent *FindEvent(unsigned int type) const;
    int FindEventIndex(const QString &name) const;
    int FindEventIndex(unsigned int type) const;
    // Takes the event; one of the same type is deleted and replaced in place.
    bool SetEvent(OxNotifyEvent *pEvent);
    bool AddEvent(OxNotifyEvent *pEvent);
    bool RemoveEvent(int index);
    bool RemoveEvent(const QString &name);

    // A received command is a store when it carried event elements, even
    // when every one was of a type this program does not know (the reader
    // drops those): it still carries SMTP settings to store.
    void NoteEventElement() { ++iEventElements; }
    bool IsStoreRequest() const { return GetNumEvents() > 0 || iEventElements > 0; }

    // The built-in settings, with the current product name in the templates.
    void CreateDefaultEvents();
    // The text with every "OxManager" (in any case) replaced by the product
    // name; a null string when there is nothing to replace.
    static QString SubstituteProductName(const QString &text);

    // Debugging aid on the error stream.
    void Print() const;

private:
    std::vector<std::unique_ptr<OxNotifyEvent>> apEvents;
    int iEventElements = 0;
};

#endif // OXEMAILNOTIFYCMD_H
