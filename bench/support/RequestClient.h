#ifndef REQUESTCLIENT_H
#define REQUESTCLIENT_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QTcpSocket>

class OxObject;

// A plain manager on a buffered socket: writes a request as the manager
// writes it and reads until the reply to it (its root element with a result
// text) has come in whole, without parsing it, so that only the daemon's
// side is measured. Status broadcasts (no result text) are passed over.
class RequestClient
{
public:
    bool Connect(quint16 port, int iWaitMs);
    // Starts the clock with the request's first byte.
    bool Send(OxObject &request);
    // Waits up to a millisecond for more of the reply; true once it is
    // whole (Seconds then gives the round trip).
    bool Poll();
    // Polls until the reply is whole or iWaitMs have passed.
    bool Wait(int iWaitMs);
    double Seconds() const { return dSeconds; }
    qint64 ReplyBytes() const { return iReplyBytes; }
    // The last reply whole, its end tag included, for a caller that looks
    // into it once the clock has stopped.
    const QByteArray &Reply() const { return reply; }

private:
    static bool IsReply(const QByteArray &sentence);

    QTcpSocket socket;
    QByteArray buffer;
    QByteArray endTag;
    QByteArray reply;
    QElapsedTimer timer;
    double dSeconds = -1;
    qint64 iReplyBytes = 0;
};

#endif // REQUESTCLIENT_H
