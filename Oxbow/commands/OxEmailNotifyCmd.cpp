/*
 * Carries e-mail notification settings, from the OxEmailSettings base, and a list of owned
 * OxNotifyEvent entries. SetEvent keeps at most one entry per event type. The writer puts the
 * settings and result attributes on the element and each event as a child element. On the daemon,
 * an empty list is filled with placeholder settings and the built-in default events, while a
 * filled list is printed to standard output; both paths report success.
 */
#include "OxEmailNotifyCmd.h"

#include "OxNotifyEvent.h"
#include "ProductInfo.h"

#include <QTextStream>
#include <QXmlStreamAttributes>

OxEmailNotifyCmd::OxEmailNotifyCmd() = default;

OxEmailNotifyCmd::OxEmailNotifyCmd(const OxEmailNotifyCmd &other)
    : OxCommand(other)
    , OxEmailSettings(other)
    , iEventElements(other.iEventElements)
{
    // Each event is copied into a new object, so the two commands never share or double-delete
    // events.
    for (const auto &pEvent : other.apEvents)
        apEvents.push_back(std::make_unique<OxNotifyEvent>(*pEvent));
}

OxEmailNotifyCmd &OxEmailNotifyCmd::operator=(const OxEmailNotifyCmd &other)
{
    if (this == &other)
        return *this;
    OxCommand::operator=(other);
    OxEmailSettings::operator=(other);
    // Clearing deletes this command's own events before the copies are made.
    apEvents.clear();
    for (const auto &pEvent : other.apEvents)
        apEvents.push_back(std::make_unique<OxNotifyEvent>(*pEvent));
    iEventElements = other.iEventElements;
    return *this;
}

OxEmailNotifyCmd::~OxEmailNotifyCmd() = default;

int OxEmailNotifyCmd::GetType() const
{
    return TYPE_EMAIL_NOTIFY_CMD;
}

QString OxEmailNotifyCmd::GetClassName() const
{
    return QStringLiteral("OxEmailNotifyCmd");
}

QTextStream &OxEmailNotifyCmd::WriteXml(QTextStream &stream)
{
    stream << "<OxEmailNotifyCmd";
    WriteSettingsAttributes(stream);
    WriteResultAttributes(stream);
    stream << ">\n";
    for (const auto &pEvent : apEvents)
        pEvent->WriteXml(stream);
    stream << "</OxEmailNotifyCmd>\n";
    return stream;
}

bool OxEmailNotifyCmd::ReadAttributes(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes)
        ReadSettingsAttribute(attribute);
    return OxCommand::ReadAttributes(attributes);
}

int OxEmailNotifyCmd::GetNumEvents() const
{
    return int(apEvents.size());
}

OxNotifyEvent *OxEmailNotifyCmd::GetEvent(int index) const
{
    // Out-of-range indices, including the -1 from FindEventIndex, give null, so FindEvent needs no
    // separate check.
    return index >= 0 && index < GetNumEvents() ? apEvents[size_t(index)].get() : nullptr;
}

int OxEmailNotifyCmd::FindEventIndex(const QString &name) const
{
    for (int i = 0; i < GetNumEvents(); ++i) {
        if (apEvents[size_t(i)]->GetTypeName() == name)
            return i;
    }
    return -1;
}

int OxEmailNotifyCmd::FindEventIndex(unsigned int type) const
{
    for (int i = 0; i < GetNumEvents(); ++i) {
        if (apEvents[size_t(i)]->GetEventType() == type)
            return i;
    }
    return -1;
}

OxNotifyEvent *OxEmailNotifyCmd::FindEvent(const QString &name) const
{
    return GetEvent(FindEventIndex(name));
}

OxNotifyEvent *OxEmailNotifyCmd::FindEvent(unsigned int type) const
{
    return GetEvent(FindEventIndex(type));
}

// Takes ownership of pEvent. An event of the same type is deleted and replaced at its position,
// and a new type is appended. Passing the pointer already stored changes nothing, and null still
// reports true.
bool OxEmailNotifyCmd::SetEvent(OxNotifyEvent *pEvent)
{
    if (!pEvent)
        return true;
    const int index = FindEventIndex(pEvent->GetEventType());
    if (index < 0)
        apEvents.emplace_back(pEvent);
    else if (apEvents[size_t(index)].get() != pEvent)
        apEvents[size_t(index)].reset(pEvent);
    return true;
}

bool OxEmailNotifyCmd::AddEvent(OxNotifyEvent *pEvent)
{
    // Unlike SetEvent, this reports false for null.
    return pEvent && SetEvent(pEvent);
}

bool OxEmailNotifyCmd::RemoveEvent(int index)
{
    if (index < 0 || index >= GetNumEvents())
        return false;
    apEvents.erase(apEvents.begin() + index);
    return true;
}

bool OxEmailNotifyCmd::RemoveEvent(const QString &name)
{
    // An unknown name gives -1, which the range check turns into false.
    return RemoveEvent(FindEventIndex(name));
}

// Returns a null string when no product name is set or the text lacks the default name, so callers
// can tell that nothing changed. Otherwise every occurrence, in any letter case, is replaced;
// "oxmanager stopped" becomes the product name followed by " stopped".
QString OxEmailNotifyCmd::SubstituteProductName(const QString &text)
{
    const QString productName = ProductInfo::GetProductName();
    const QLatin1String defaultName("OxManager");
    if (productName.isNull() || !text.contains(defaultName, Qt::CaseInsensitive))
        return QString();
    QString result = text;
    return result.replace(defaultName, productName, Qt::CaseInsensitive);
}

void OxEmailNotifyCmd::CreateDefaultEvents()
{
    // Each table row goes through SetEvent, so a type already in the list is replaced by its
    // default rather than duplicated.
    for (const NotifyEventDefault &row : aDefaultNotifyEvents) {
        const QString message = QString::fromLatin1(row.pMessage);
        QString text = SubstituteProductName(message);
        if (text.isNull())
            text = message;
        SetEvent(new OxNotifyEvent(row.eType, text, row.eSchedule));
    }
}

void OxEmailNotifyCmd::Print() const
{
    QTextStream err(stderr);
    PrintSettings(err);
    err << "--> There are " << GetNumEvents() << " events\n";
    err.flush();
    for (const auto &pEvent : apEvents)
        pEvent->Print();
}

OxCommand::ExecResult OxEmailNotifyCmd::ServerSideExecute(OxReplyChannel *)
{
    if (apEvents.empty()) {
        // Without a database: placeholder settings and the built-in events.
        SetSMTPServer(QStringLiteral("smtp.example.com"));
        SetSMTPPort(101);
        SetFromAddress(QStringLiteral("oxdaemon@example.com"));
        SetToAddress(QStringLiteral("admin@example.com"));
        SetCCAddress(QStringLiteral("operator@example.com"));
        CreateDefaultEvents();
    } else {
        // The received settings and events are only echoed to standard output here; the command
        // itself goes back unchanged apart from its result.
        QTextStream out(stdout);
        out << "This is the Email-Notification stuff to be saved in a database\n";
        PrintSettings(out);
        for (const auto &pEvent : apEvents)
            pEvent->WriteXml(out);
    }
    SetExecInfo(QStringLiteral("OxEmailNotifyCmd::ServerSideExecute(B)"));
    return RESULT_SUCCESS;
}
