/*
 * Sends one message over a plain SMTP dialogue and reports the outcome once through StatusString.
 * The constructor builds the recipient list, wires the socket and a single-shot step timer, and
 * queues Start. Start checks the fields, then either asks for the recipient domain's mail
 * exchangers (through the hook or QDnsLookup) or connects at once. readyRead collects reply lines
 * and HandleReply moves the state machine one command forward per reply. bReported keeps the
 * outcome to one report, and Release, guarded by bReleased, stops everything and deletes the
 * object later. The step limit and the hook are shared by every instance.
 */
#include "OxSmtp.h"

#include "OxAssert.h"

#include <QDnsLookup>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int DEFAULT_STEP_TIME_LIMIT = 30000;

// Read each time a step is armed, so SetStepTimeLimit changes timers armed afterwards in every
// instance.
int s_iStepTimeLimit = DEFAULT_STEP_TIME_LIMIT;

OxSmtp::MxLookupHook &MxHook()
{
    static OxSmtp::MxLookupHook hook;
    return hook;
}

// Line breaks and other control characters.
bool IsControl(QChar c)
{
    // Besides Cc characters such as CR, LF and tab, the Unicode line and paragraph separator
    // categories count as well.
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

// A header holds one line whatever its text, so the text can add no header
// of its own.
QString HeaderLineText(QString text)
{
    // Each such character becomes a space, so the length stays the same: "Hi\r\nBcc: x" becomes
    // "Hi  Bcc: x", still one Subject line.
    for (QChar &c : text) {
        if (IsControl(c))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

bool OxSmtp::IsSafeField(const QString &text)
{
    for (const QChar c : text) {
        if (IsControl(c) || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    }
    return true;
}

OxSmtp::OxSmtp(const QString &server, int port, const QString &from, const QString &to,
    const QString &cc, const QString &subject, const QString &body)
    : strServer(server)
    , iPort(port)
    , strFrom(from)
    , strTo(to)
    , strCC(cc)
    , strSubject(subject)
    , strBody(body)
{
    // Built now so Start can refuse an empty list before any connection.
    BuildRecipientList();

    pSocket = new QTcpSocket(this);
    connect(pSocket, &QTcpSocket::readyRead, this, &OxSmtp::readyRead);
    connect(pSocket, &QTcpSocket::disconnected, this, &OxSmtp::SocketDisconnected);
    connect(pSocket, &QTcpSocket::errorOccurred, this, &OxSmtp::SocketError);

    // Single shot; ArmStepTimer restarts it for each step, so every step gets the full limit.
    pStepTimer = new QTimer(this);
    pStepTimer->setSingleShot(true);
    connect(pStepTimer, &QTimer::timeout, this, &OxSmtp::StepTimedOut);

    // Deferred, so that even a refusal reaches a receiver connected after
    // construction.
    QMetaObject::invokeMethod(this, &OxSmtp::Start, Qt::QueuedConnection);
}

OxSmtp::~OxSmtp() = default;

void OxSmtp::SetTo(const QString &to)
{
    strTo = to;
    BuildRecipientList();
}

void OxSmtp::SetCC(const QString &cc)
{
    strCC = cc;
    BuildRecipientList();
}

void OxSmtp::SetMxLookupHook(MxLookupHook hook)
{
    MxHook() = std::move(hook);
}

void OxSmtp::SetStepTimeLimit(int iMilliseconds)
{
    // Zero or a negative value restores the 30000 ms default.
    s_iStepTimeLimit = iMilliseconds > 0 ? iMilliseconds : DEFAULT_STEP_TIME_LIMIT;
}

int OxSmtp::GetStepTimeLimit()
{
    return s_iStepTimeLimit;
}

void OxSmtp::Start()
{
    QString reason;
    if (!CheckAddresses(reason)) {
        FailWithReason(reason);
        return;
    }
    if (lstRecipients.isEmpty()) {
        FailWithReason(tr("No recipient address was given."));
        return;
    }
    // Send casts the port to quint16, which this range check keeps lossless.
    if (iPort < 1 || iPort > 65535) {
        FailWithReason(tr("The port number is out of range."));
        return;
    }
    // With no server given, the server is taken from the first recipient's mail exchangers.
    if (strServer.isEmpty())
        StartLookup();
    else
        Send(strTo, strCC, strBody);
}

bool OxSmtp::CheckAddresses(QString &reason) const
{
    // The server name goes to connectToHost and into the report messages.
    if (!IsSafeField(strServer)) {
        reason = tr("The server name holds a line break, a control character or an angle "
                    "bracket.");
        return false;
    }
    if (!IsSafeField(strFrom) || !IsSafeField(strTo) || !IsSafeField(strCC)) {
        reason = tr("An address holds a line break, a control character or an angle bracket.");
        return false;
    }
    return true;
}

void OxSmtp::BuildRecipientList()
{
    // For to "a@x, ,b@y" and cc "c@z" the list becomes a@x, b@y, c@z: SkipEmptyParts keeps " ",
    // which trimming then drops.
    QString all = strTo;
    if (!strCC.isEmpty())
        all += QStringLiteral(", ") + strCC;
    lstRecipients.clear();
    const QStringList pieces = all.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        // A piece of blanks only is no address and must never be announced.
        const QString address = piece.trimmed();
        if (!address.isEmpty())
            lstRecipients.append(address);
    }
}

void OxSmtp::StartLookup()
{
    // With several addresses the first one's domain is asked for.
    const QString &first = lstRecipients.first();
    const qsizetype iAt = first.indexOf(QLatin1Char('@'));
    const QString domain = iAt < 0 ? first : first.mid(iAt + 1);

    ArmStepTimer();
    // With a hook the answer comes synchronously and pLookup stays null, which dnsLookupHelper
    // uses to take the hooked list.
    if (MxHook()) {
        lstHookedExchangers = MxHook()(domain);
        dnsLookupHelper();
        return;
    }
    pLookup = new QDnsLookup(QDnsLookup::MX, domain, this);
    connect(pLookup, &QDnsLookup::finished, this, &OxSmtp::dnsLookupHelper);
    pLookup->lookup();
}

void OxSmtp::dnsLookupHelper()
{
    // Once reported, or once a server is chosen, a late finished signal does nothing.
    if (bReported || !strServer.isEmpty())
        return;
    pStepTimer->stop();

    QStringList exchangers;
    if (pLookup) {
        if (pLookup->error() == QDnsLookup::NoError) {
            // Qt hands them over sorted by preference.
            const auto records = pLookup->mailExchangeRecords();
            for (const auto &record : records)
                exchangers.append(record.exchange());
        }
        pLookup->deleteLater();
        pLookup = nullptr;
    } else {
        exchangers = lstHookedExchangers;
    }
    // A record without an exchange name is not used.
    exchangers.removeAll(QString());

    if (exchangers.isEmpty()) {
        Fail(QString(),
            QStringLiteral("Unable to find a mail server based upon '") + strTo
                + QStringLiteral("'"));
        return;
    }
    strServer = exchangers.first();
    QString reason;
    // The exchanger name came from DNS or the hook, so it gets the same check as a given server.
    if (!CheckAddresses(reason)) {
        FailWithReason(reason);
        return;
    }
    Send(strTo, strCC, strBody);
}

void OxSmtp::Send(const QString &to, const QString &cc, const QString &body)
{
    OX_ASSERT(pSocket != nullptr);
    // The list is rebuilt only when the addresses changed.
    if (to != strTo || cc != strCC) {
        strTo = to;
        strCC = cc;
        BuildRecipientList();
    }
    strBody = body;
    strMessage = ComposeMessage();
    // Each Send starts over: the greeting is awaited first and recipients count from zero.
    iState = STATE_GREETING;
    iRecipientIndex = 0;
    strReply.clear();
    ArmStepTimer();
    pSocket->connectToHost(strServer, static_cast<quint16>(iPort));
}

QString OxSmtp::ComposeMessage() const
{
    QString text = QStringLiteral("From: ") + strFrom + QStringLiteral("\nTo: ") + strTo
        + QStringLiteral("\nCC: ") + strCC + QStringLiteral("\nSubject: ")
        + HeaderLineText(strSubject) + QStringLiteral("\n\n") + strBody + QStringLiteral("\n");

    // Every line end becomes CRLF, and every line that starts with a dot gets
    // one more, so no line of the text can end the DATA phase or lose its dot.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // After CRLF became LF, a lone CR does too: "a\r\nb\rc" gives the lines a, b, c, joined as
    // "a\r\nb\r\nc".
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        // ".end" is sent as "..end"; the receiver removes the added dot.
        if (line.startsWith(QLatin1Char('.')))
            line.prepend(QLatin1Char('.'));
    }
    // The text ends with "\n", so the last split piece is empty and the result ends with CRLF; the
    // ".\r\n" written after it then forms the end line.
    return lines.join(QStringLiteral("\r\n"));
}

void OxSmtp::readyRead()
{
    // Only complete lines are taken; a partial line waits in the socket. The loop stops once
    // Release has run.
    while (!bReleased && pSocket->canReadLine()) {
        const QByteArray line = pSocket->readLine();
        if (iState == STATE_FINISHED) {
            // The answer to QUIT, or whatever follows the end: nothing is left to do.
            Release();
            return;
        }
        // All lines of a multi-line reply are kept for the failure message.
        strReply += QString::fromLatin1(line);
        // A hyphen after the code marks a continuation; the last line decides.
        if (line.size() >= 4 && line.at(3) == '-')
            continue;
        HandleReply(line.at(0));
        if (!bReleased)
            strReply.clear();
    }
}

void OxSmtp::HandleReply(char cFirstDigit)
{
    // Only the first digit is checked: DATA awaits a 3xx reply, every other step a 2xx.
    const char cExpected = iState == STATE_DATA ? '3' : '2';
    if (cFirstDigit != cExpected) {
        Fail(strServer,
            QStringLiteral("There was a problem sending email to '") + strTo
                + QStringLiteral("' via '") + strServer + QStringLiteral("':\n\n") + strReply);
        return;
    }

    switch (iState) {
    case STATE_GREETING:
        Write(QStringLiteral("HELO there\r\n"));
        iState = STATE_HELO;
        break;
    case STATE_HELO:
        Write(QStringLiteral("MAIL FROM: <") + strFrom + QStringLiteral(">\r\n"));
        iState = STATE_RECIPIENTS;
        break;
    case STATE_RECIPIENTS:
        // SetTo or SetCC can change the list after Start checked it.
        if (iRecipientIndex >= lstRecipients.size()) {
            FailWithReason(tr("No recipient address was given."));
            return;
        }
        Write(QStringLiteral("RCPT TO: <") + lstRecipients.at(iRecipientIndex).trimmed()
            + QStringLiteral(">\r\n"));
        ++iRecipientIndex;
        // With two recipients: the reply to MAIL FROM sends RCPT for index 0, the next reply sends
        // index 1 and switches to LAST_RECIPIENT, and the third sends DATA.
        if (iRecipientIndex >= lstRecipients.size())
            iState = STATE_LAST_RECIPIENT;
        break;
    case STATE_LAST_RECIPIENT:
        Write(QStringLiteral("DATA\r\n"));
        iState = STATE_DATA;
        break;
    case STATE_DATA:
        Write(strMessage + QStringLiteral(".\r\n"));
        iState = STATE_MESSAGE;
        break;
    case STATE_MESSAGE:
        // Success is reported as QUIT goes out, without waiting for its answer.
        Write(QStringLiteral("QUIT\r\n"));
        Succeed();
        break;
    default:
        break;
    }
}

void OxSmtp::Write(const QString &text)
{
    pSocket->write(text.toUtf8());
    ArmStepTimer();
}

void OxSmtp::ArmStepTimer()
{
    pStepTimer->start(s_iStepTimeLimit);
}

void OxSmtp::Succeed()
{
    // The object is not released here; the QUIT answer, a disconnect, an error or the step timer
    // ends it.
    bReported = true;
    iState = STATE_FINISHED;
    // The object stays for the answer to QUIT (bounded by the step timer).
    Q_EMIT StatusString(strServer, OxCommand::RESULT_SUCCESS,
        QStringLiteral("Message successfully sent to '") + strTo + QStringLiteral("' via '")
            + strServer + QStringLiteral("'"));
}

void OxSmtp::Fail(const QString &server, const QString &message)
{
    // Only the first outcome is reported.
    if (bReported)
        return;
    bReported = true;
    iState = STATE_FINISHED;
    Q_EMIT StatusString(server, OxCommand::RESULT_FAILURE, message);
    Release();
}

void OxSmtp::FailWithReason(const QString &reason)
{
    Fail(strServer,
        QStringLiteral("There was a problem sending email to '") + strTo + QStringLiteral("' via '")
            + strServer + QStringLiteral("':\n\n") + reason);
}

void OxSmtp::SocketDisconnected()
{
    // After a report a disconnect is the normal end; before one it is a failure.
    if (bReported)
        Release();
    else
        FailWithReason(tr("The server closed the connection."));
}

void OxSmtp::SocketError()
{
    if (bReported)
        Release();
    else
        FailWithReason(pSocket->errorString());
}

void OxSmtp::StepTimedOut()
{
    if (bReported) {
        Release();
        return;
    }
    // No server yet means the time ran out during the lookup.
    if (strServer.isEmpty()) {
        Fail(QString(),
            QStringLiteral("Unable to find a mail server based upon '") + strTo
                + QStringLiteral("'"));
        return;
    }
    FailWithReason(tr("The server did not answer in time."));
}

void OxSmtp::Release()
{
    if (bReleased)
        return;
    bReleased = true;
    pStepTimer->stop();
    // dnsLookupHelper returns early after a report, so a finished signal from the aborted lookup
    // does nothing.
    if (pLookup)
        pLookup->abort();
    // Disconnected first, so abort's own signals cannot re-enter SocketDisconnected or
    // SocketError.
    pSocket->disconnect(this);
    pSocket->abort();
    // Deferred deletion lets a caller still on the stack, such as the readyRead loop, read
    // bReleased.
    deleteLater();
}
