#ifndef OXSERVER_H
#define OXSERVER_H

#include "OxCommand.h"
#include "OxPeerThrottle.h"
#include "OxSendLedger.h"
#include "OxServerConnex.h"

#include <QHostAddress>
#include <QList>
#include <QTcpServer>

#include <map>

class OxEmailEvent;

// The daemon's listening socket and the owner of every client connection.
// Other threads reach it only by posting an OxBroadcastEvent or an
// OxEmailEvent; everything else runs on the thread that created it.
//
// What clients can make it hold is bounded: the number of connections (with
// descriptors kept for the boxes and databases, and a share of them per peer
// address), the bytes of unfinished sentences over all connections, the
// unsent output of each connection and of all, how long a sentence may stay
// unfinished and how long a new connection may stay silent. Passing a bound
// closes the connection concerned, logged. A connection that has not sent a
// whole sentence yet gives its place to a new one when they are all taken.
class OxServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr quint16 DEFAULT_PORT = 51115;
    // Managers are few; this is far above any real use.
    static constexpr int MAX_CONNECTIONS = 256;
    // One address cannot take every place.
    static constexpr int MAX_CONNECTIONS_PER_PEER = MAX_CONNECTIONS / 4;
    // Descriptors the rest of the daemon may need at once: every box the
    // monitor can scan (280), the databases with their journals, the log,
    // the standard streams and the listening socket.
    static constexpr int DESCRIPTOR_RESERVE = 320;
    // The socket and the duplicate its output leaves through.
    static constexpr int DESCRIPTORS_PER_CONNECTION = 2;
    // A password-check thread idle this long ends (and frees its descriptors).
    static constexpr int CHECK_THREAD_EXPIRY_MS = OxPeerThrottle::CHECK_THREAD_EXPIRY_MS;
    // Memory held for the unfinished sentences of every connection together.
    static constexpr qint64 MAX_UNFINISHED_BYTES = 32 * 1024 * 1024;
    // The memory unsent output holds over all connections.
    static constexpr qint64 MAX_UNSENT_TOTAL_BYTES = 192 * 1024 * 1024;

    struct Limits
    {
        int iMaxConnections;
        qint64 iMaxUnfinishedBytes;
        qint64 iMaxUnsentBytes; // per connection, broadcasts included
        int iUnfinishedTimeoutMs;
        // At the full cap; a lowered cap lowers it in proportion.
        int iMaxConnectionsPerPeer = MAX_CONNECTIONS_PER_PEER;
        int iFirstSentenceTimeoutMs = OxServerConnex::FIRST_SENTENCE_TIMEOUT_MS;
        qint64 iMaxUnsentTotalBytes = MAX_UNSENT_TOTAL_BYTES;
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
    // As the daemon stops: starts the mails posted to the server and waits
    // up to iLimitMs for every mail under way to end, reading no client's
    // sentence meanwhile. The mails still under way then, one line each
    // ("to <recipients> through <server>: <first line>").
    QStringList FinishMails(int iLimitMs);
    // Sends text as one sentence on every connection.
    virtual void Broadcast(const QString &text);
    // The same for a sentence in its wire form (UTF-8, line end included):
    // every connection is sent these bytes, held once while any owes them.
    virtual void BroadcastBytes(const QByteArray &wireBytes);

    int GetConnexCount() const { return lstConnexes.size(); }
    // Applies to connections accepted afterwards.
    void SetLimits(const Limits &newLimits);
    const Limits &GetLimits() const { return limits; }
    // The cap in force: the configured one, lowered to fit the descriptors.
    int GetConnectionCap() const;
    // The most connections one peer address may hold at the cap in force.
    int GetPeerShare() const;
    // The memory the unsent output of every connection holds.
    qint64 GetUnsentBytes() const { return sendLedger.GetHeldBytes(); }
    OxPeerThrottle &GetPasswordThrottle() { return passwordThrottle; }

public Q_SLOTS:
    virtual void ForgetConnex(OxServerConnex *pConnex);
    // Tells every authenticated client how an e-mail attempt ended (the
    // status names the mail server and addresses).
    virtual void EmailStatus(
        const QString &server, OxCommand::ExecResult result, const QString &message);

Q_SIGNALS:
    void ServerRunning(OxServer *pServer, bool bRunning);
    // A mail that could not be delivered, in one line: to whom, through
    // which server, its subject and first line, and why (the server's reply
    // or the error).
    void MailUndelivered(const QString &text);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    void customEvent(QEvent *pEvent) override;

private:
    // Events of one kind are logged at most every few seconds, counted.
    struct LogTally
    {
        qint64 iSinceLog = 0;
        qint64 iLastLogMs = -1;
    };

    // Empty when the client may come in (a silent connection may have made
    // room); otherwise why not.
    QString MakeRoomFor(const QHostAddress &peer);
    void Refuse(qintptr socketDescriptor, const QString &reason);
    // Out of the list at once; its deletion is deferred.
    void Close(OxServerConnex *pConnex, const QString &reason);
    void CloseSilent(OxServerConnex *pConnex);
    void CheckUnfinishedBytes();
    void CheckUnsentBytes();
    // The connection for which measure gives the most (null when none gives
    // more than 0), and that amount.
    OxServerConnex *FindLargest(qint64 (OxServerConnex::*measure)() const, qint64 &iLargest) const;
    void SendToAll(const QByteArray &bytes, bool bAuthenticatedOnly);
    static void Log(LogTally &tally, const QString &text);

    bool bPaused = false;
    int iNextConnexNumber = 0;
    QList<OxServerConnex *> lstConnexes; // children of this server, live ones only, oldest first
    Limits limits = DefaultLimits();
    // Outlives the connections: their output is counted here until they go.
    OxSendLedger sendLedger;
    OxPeerThrottle passwordThrottle;
    LogTally refusals;
    LogTally silentForNewcomers;
    LogTally silentTooLong;
    // The mails under way, described as FinishMails names them.
    std::map<const QObject *, QString> mapMailsUnderWay;
};

#endif // OXSERVER_H
