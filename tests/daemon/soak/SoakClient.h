#ifndef SOAKCLIENT_H
#define SOAKCLIENT_H

// The soak's loopback clients: some ask what a manager asks, some send what
// no manager should, some go first; the load run's act as managers do,
// logged in, reading and storing settings.

#include "SoakSettings.h"
#include "SoakTally.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class OxCommand;
class OxEmailNotifyCmd;
class OxObject;
class OxSystem;
class OxXmlProcessor;
class QTcpSocket;

namespace SoakTest {

enum class Act {
    Watch, // stays connected and keeps the latest status broadcast
    // What a manager sends; each needs its reply.
    RequestConfig,
    RequestEventLog,
    RequestScan,
    CheckPassword,
    // A manager's connection: logs in, then reads the configuration, the
    // event log, the e-mail settings and the policy.
    Manage,
    // An administrator's: logs in, reads and stores the policy and the
    // e-mail settings, reads the configuration.
    Administer,
    // Steps of those two only.
    LogIn,
    RequestEmailSettings,
    RequestPolicy,
    StorePolicy,
    StoreEmailSettings,
    // Refused sentences; the daemon must close the connection.
    BadXml,
    UnknownRoot,
    DeepNesting,
    Doctype,
    InvalidUtf8,
    LongLine, // a line over the 1 MiB limit
    HugeSentence, // lines under the limit, over 8 MiB together
    // The client goes first.
    Truncated, // part of a sentence, then gone
    HangUp, // a whole request, gone before the reply
    Silent, // connects and goes without a word
};

struct ActMix
{
    Act eAct;
    int iClients;
    const char *pName;
};

// 20 well-behaved clients (the watcher among them), 30 others.
inline const ActMix MIX[] = {
    { Act::Watch, 1, "watch" },
    { Act::RequestConfig, 6, "configuration request" },
    { Act::RequestEventLog, 5, "event-log request" },
    { Act::RequestScan, 2, "scan request" },
    { Act::CheckPassword, 6, "password check" },
    { Act::BadXml, 3, "malformed XML" },
    { Act::UnknownRoot, 2, "unknown root element" },
    { Act::DeepNesting, 2, "nesting too deep" },
    { Act::Doctype, 2, "DTD" },
    { Act::InvalidUtf8, 2, "invalid UTF-8" },
    { Act::LongLine, 3, "line over 1 MiB" },
    { Act::HugeSentence, 2, "sentence over 8 MiB" },
    { Act::Truncated, 6, "truncated sentence" },
    { Act::HangUp, 4, "gone before the reply" },
    { Act::Silent, 4, "silent" },
};

// Managers and administrators, as at a site.
inline const ActMix LOAD_MIX[] = {
    { Act::Watch, 1, "watch" },
    { Act::Manage, 4, "manager" },
    { Act::Administer, 2, "administrator" },
};

inline bool IsRequest(Act eAct)
{
    return eAct == Act::RequestConfig || eAct == Act::RequestEventLog || eAct == Act::RequestScan
        || eAct == Act::CheckPassword || eAct == Act::Manage || eAct == Act::Administer;
}

inline bool IsRefused(Act eAct)
{
    return eAct >= Act::BadXml && eAct <= Act::HugeSentence;
}

// The e-mail settings an administrator stores: every event mailed (to
// nobody: no sender, so nothing is posted), its message naming the store.
std::unique_ptr<OxEmailNotifyCmd> LoadEmailSettings(int iStore);

// One client: rounds of connect, act, close, pause, until the soak ends.
// Everything runs on the test's thread, in its event loop.
class SoakClient : public QObject
{
public:
    // The test ends the soak by letting soakEnd expire; it outlives the client.
    // A configuration holds iBoxes boxes.
    SoakClient(Act eAct, const QString &name, int iIndex, quint16 port, int iBoxes,
        const QDeadlineTimer &soakEnd, Tally &tally, const PacedBounds &bounds = PacedBounds());
    ~SoakClient() override;

    void Start(int iDelayMs);
    // The watcher has no rounds: it goes when told.
    void Stop();
    bool IsFinished() const { return bFinished; }
    bool IsWatching() const { return eAct == Act::Watch && ePhase == Phase::Awaiting; }
    // The system of the latest status broadcast (the watcher's).
    const OxSystem *LatestBroadcast() const;

private:
    enum class Phase { Idle, Connecting, Awaiting, Closing };

    void BeginRound();
    void Connected();
    void SendNextRequest();
    void GoFirst();
    void SentenceReady(std::unique_ptr<OxObject> pObject);
    bool IsReply(const OxCommand *pCommand) const;
    bool IsGoodReply(const OxCommand *pCommand) const;
    void Disconnected();
    void SocketFailed();
    void PhaseTimedOut();
    void WaitedInVain();
    void EndRound(bool bGraceful, int iPauseMs);
    void DropSocket(bool bGraceful);

    const Act eAct;
    const QString strName;
    const quint16 port;
    const int iBoxes;
    const QDeadlineTimer &soakEnd;
    Tally &tally;
    const PacedBounds bounds;
    QRandomGenerator random;
    QTimer phaseTimer;
    QTcpSocket *pSocket = nullptr; // child
    OxXmlProcessor *pParser = nullptr; // child
    Phase ePhase = Phase::Idle;
    int iRound = 0;
    // The requests of each connection, and how many of them were sent.
    const std::vector<Act> steps;
    int iSent = 0;
    Act eStep = Act::Watch;
    bool bRightPassword = false;
    bool bGrace = false; // the daemon's end has what we sent; waiting the grace more
    bool bFinished = false;
    std::unique_ptr<OxCommand> pBroadcast;
};

} // namespace SoakTest

#endif // SOAKCLIENT_H
