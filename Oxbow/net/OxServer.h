#ifndef OXSERVER_H
#define OXSERVER_H

#include "OxCommand.h"
#include "OxPeerThrottle.h"

#include <QList>
#include <QTcpServer>
#include <QThreadPool>

class OxEmailEvent;
class OxServerConnex;

// The daemon's listening socket and the owner of every client connection.
// Other threads reach it only by posting an OxBroadcastEvent or an
// OxEmailEvent; everything else runs on the thread that created it.
//
// What clients can make it hold is bounded: the number of connections (with
// descriptors kept for the boxes and databases), the bytes of unfinished
// sentences over all connections, each connection's unsent output, and how
// long a sentence may stay unfinished. Passing a bound closes the connection
// concerned, logged.
class OxServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr quint16 DEFAULT_PORT = 51115;
    // Managers are few; this is far above any real use.
    static constexpr int MAX_CONNECTIONS = 256;
    // Descriptors the rest of the daemon may need at once: every box the
    // monitor can scan (280), the databases with their journals, the log,
    // the standard streams and the listening socket.
    static constexpr int DESCRIPTOR_RESERVE = 320;
    // The socket and the duplicate kept for a half-closed client.
    static constexpr int DESCRIPTORS_PER_CONNECTION = 2;
    // A password-check thread idle this long ends (and frees its descriptors).
    static constexpr int CHECK_THREAD_EXPIRY_MS = 1000;
    // Memory held for the unfinished sentences of every connection together.
    static constexpr qint64 MAX_UNFINISHED_BYTES = 32 * 1024 * 1024;

    struct Limits
    {
        int iMaxConnections;
        qint64 iMaxUnfinishedBytes;
        qint64 iMaxUnsentBytes; // per connection, broadcasts included
        int iUnfinishedTimeoutMs;
    };
    static Limits DefaultLimits();

    // DEFAULT_PORT, or the port the environment variable OXDAEMON_PORT names.
    static quint16 GetDefaultPort();
    // The most connections the descriptor limit leaves room for, given the
    // reserve: never above iWanted.
    static int ConnectionCapFor(int iWanted, qint64 iDescriptorLimit);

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
    // Applies to connections accepted afterwards.
    void SetLimits(const Limits &newLimits);
    const Limits &GetLimits() const { return limits; }
    // The cap in force: the configured one, lowered to fit the descriptors.
    int GetConnectionCap() const;

public Q_SLOTS:
    virtual void ForgetConnex(OxServerConnex *pConnex);
    // Tells every authenticated client how an e-mail attempt ended (the
    // status names the mail server and addresses).
    virtual void EmailStatus(
        const QString &server, OxCommand::ExecResult result, const QString &message);

Q_SIGNALS:
    void ServerRunning(OxServer *pServer, bool bRunning);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    void customEvent(QEvent *pEvent) override;

private:
    void Refuse(qintptr socketDescriptor, const QString &reason);
    void CheckUnfinishedBytes();
    void SendToAll(const QByteArray &bytes, bool bAuthenticatedOnly);

    bool bPaused = false;
    int iNextConnexNumber = 0;
    QList<OxServerConnex *> lstConnexes; // children of this server, live ones only
    Limits limits = DefaultLimits();
    OxPeerThrottle passwordThrottle;
    // Password checks run here; idle threads go soon, with their descriptors.
    QThreadPool checkPool;
    qint64 iRefusedSinceLog = 0;
    qint64 iLastRefusalLogMs = -1;
};

#endif // OXSERVER_H
