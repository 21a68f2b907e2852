#ifndef OXSERVER_H
#define OXSERVER_H

#include "OxCommand.h"

#include <QList>
#include <QTcpServer>

class OxEmailEvent;
class OxServerConnex;

// The daemon's listening socket and the owner of every client connection.
// Other threads reach it only by posting an OxBroadcastEvent or an
// OxEmailEvent; everything else runs on the thread that created it.
class OxServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr quint16 DEFAULT_PORT = 51115;

    // DEFAULT_PORT, or the port the environment variable OXDAEMON_PORT names.
    static quint16 GetDefaultPort();

    // Listens on every local address; ends the process with exit status 1
    // when it cannot.
    explicit OxServer(quint16 port = GetDefaultPort(), QObject *pParent = nullptr);
    ~OxServer() override;

    // While paused, a client that connects is closed at once; the
    // connections already open keep working.
    virtual void Pause();
    virtual void Resume();
    bool IsPaused() const { return bPaused; }

    virtual void SendEmail(OxEmailEvent *pEvent);
    // Sends text as one sentence on every connection.
    virtual void Broadcast(const QString &text);

    int GetConnexCount() const { return lstConnexes.size(); }

public Q_SLOTS:
    virtual void ForgetConnex(OxServerConnex *pConnex);
    // Tells every client how an e-mail attempt ended.
    virtual void EmailStatus(
        const QString &server, OxCommand::ExecResult result, const QString &message);

Q_SIGNALS:
    void ServerRunning(OxServer *pServer, bool bRunning);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    void customEvent(QEvent *pEvent) override;

private:
    bool bPaused = false;
    int iNextConnexNumber = 0;
    QList<OxServerConnex *> lstConnexes; // children of this server, live ones only
};

#endif // OXSERVER_H
