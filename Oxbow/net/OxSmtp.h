#ifndef OXSMTP_H
#define OXSMTP_H

#include "OxCommand.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QDnsLookup;
class QTcpSocket;
class QTimer;

// Delivers one message to one SMTP server (plain dialogue: no
// authentication, no encryption) and reports the outcome exactly once
// through StatusString. The object deletes itself when it has finished, so
// create it with new and connect to StatusString right away: nothing happens
// before control returns to the event loop.
class OxSmtp : public QObject
{
    Q_OBJECT

public:
    // Finds the mail exchangers of a domain, best first; empty when there is
    // none. Replaces the DNS query, so tests need no resolver.
    using MxLookupHook = std::function<QStringList(const QString &domain)>;

    OxSmtp(const QString &server, int port, const QString &from, const QString &to,
        const QString &cc, const QString &subject, const QString &body);
    ~OxSmtp() override;

    QString GetFrom() const { return strFrom; }
    void SetFrom(const QString &from) { strFrom = from; }
    QString GetTo() const { return strTo; }
    void SetTo(const QString &to);
    QString GetCC() const { return strCC; }
    void SetCC(const QString &cc);
    QString GetSubject() const { return strSubject; }
    void SetSubject(const QString &subject) { strSubject = subject; }

    // Null restores the DNS query.
    static void SetMxLookupHook(MxLookupHook hook);
    // False for text that could end an SMTP line early or forge an address:
    // line breaks, other control characters and angle brackets.
    static bool IsSafeField(const QString &text);
    // Time allowed for each step (lookup, connecting, every reply); 30 s.
    static void SetStepTimeLimit(int iMilliseconds);
    static int GetStepTimeLimit();

Q_SIGNALS:
    void StatusString(const QString &server, OxCommand::ExecResult result, const QString &message);

public Q_SLOTS:
    void dnsLookupHelper();
    void readyRead();

private Q_SLOTS:
    void Start();
    void SocketDisconnected();
    void SocketError();
    void StepTimedOut();

private:
    enum State {
        STATE_GREETING = 0,
        STATE_HELO = 1,
        STATE_RECIPIENTS = 2,
        STATE_LAST_RECIPIENT = 3,
        STATE_DATA = 4,
        STATE_MESSAGE = 5,
        STATE_FINISHED = 6
    };

    void Send(const QString &to, const QString &cc, const QString &body);
    void BuildRecipientList();
    QString ComposeMessage() const;
    bool CheckAddresses(QString &reason) const;
    void StartLookup();
    void HandleReply(char cFirstDigit);
    void Write(const QString &text);
    void ArmStepTimer();
    void Succeed();
    void Fail(const QString &server, const QString &message);
    void FailWithReason(const QString &reason);
    void Release();

    QString strServer;
    int iPort;
    QString strMessage;
    QString strFrom;
    QString strTo;
    QString strCC;
    QString strSubject;
    QString strBody;
    QStringList lstRecipients;
    int iRecipientIndex = 0;
    QTcpSocket *pSocket = nullptr; // child of this object
    QDnsLookup *pLookup = nullptr; // child of this object, while one runs
    QStringList lstHookedExchangers;
    QTimer *pStepTimer = nullptr; // child of this object
    int iState = STATE_FINISHED;
    QString strReply;
    bool bReported = false;
    bool bReleased = false;
};

#endif // OXSMTP_H
