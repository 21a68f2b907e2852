#ifndef OXBROADCASTEVENT_H
#define OXBROADCASTEVENT_H

#include <QByteArray>
#include <QEvent>

constexpr QEvent::Type BROADCAST_EVENT_TYPE = static_cast<QEvent::Type>(1001);

// Asks the server, from any thread, to send a sentence to every client. Post
// it to the server with QCoreApplication::postEvent; the server's thread acts
// on it and the event loop deletes it.
class OxBroadcastEvent : public QEvent
{
public:
    // The sentence in its wire form (UTF-8 and the sender's line end): every
    // client is sent these very bytes, held once however many still owe them.
    explicit OxBroadcastEvent(const QByteArray &wireBytes);
    ~OxBroadcastEvent() override;

    const QByteArray &GetBytes() const { return bytes; }

private:
    QByteArray bytes;
};

#endif // OXBROADCASTEVENT_H
