#ifndef OXEMAILEVENT_H
#define OXEMAILEVENT_H

#include <QEvent>
#include <QString>

constexpr QEvent::Type EMAIL_EVENT_TYPE = static_cast<QEvent::Type>(1002);

// Asks the server, from any thread, to send one e-mail. Post it to the server
// with QCoreApplication::postEvent; the server's thread starts the SMTP
// client and the event loop deletes the event.
class OxEmailEvent : public QEvent
{
public:
    // An empty server means: look it up from the recipient's domain. To and
    // CC are comma-separated address lists; CC may be empty.
    OxEmailEvent(const QString &server, int port, const QString &from, const QString &to,
        const QString &cc, const QString &subject, const QString &body);
    ~OxEmailEvent() override;

    QString GetServer() const { return strServer; }
    void SetServer(const QString &server) { strServer = server; }
    int GetPort() const { return iPort; }
    void SetPort(int port) { iPort = port; }
    QString GetFrom() const { return strFrom; }
    void SetFrom(const QString &from) { strFrom = from; }
    QString GetTo() const { return strTo; }
    void SetTo(const QString &to) { strTo = to; }
    QString GetCC() const { return strCC; }
    void SetCC(const QString &cc) { strCC = cc; }
    QString GetSubject() const { return strSubject; }
    void SetSubject(const QString &subject) { strSubject = subject; }
    QString GetBody() const { return strBody; }
    void SetBody(const QString &body) { strBody = body; }

private:
    QString strServer;
    int iPort;
    QString strFrom;
    QString strTo;
    QString strCC;
    QString strSubject;
    QString strBody;
};

#endif // OXEMAILEVENT_H
