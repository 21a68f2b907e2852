#ifndef OXBROADCASTEVENT_H
#define OXBROADCASTEVENT_H

#include <QEvent>
#include <QString>

constexpr QEvent::Type BROADCAST_EVENT_TYPE = static_cast<QEvent::Type>(1001);

// Asks the server, from any thread, to send a sentence to every client. Post
// it to the server with QCoreApplication::postEvent; the server's thread acts
// on it and the event loop deletes it.
class OxBroadcastEvent : public QEvent
{
public:
    explicit OxBroadcastEvent(const QString &text);
    ~OxBroadcastEvent() override;

    QString GetText() const { return strText; }

private:
    QString strText;
};

#endif // OXBROADCASTEVENT_H
