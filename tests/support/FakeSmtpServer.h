#ifndef FAKESMTPSERVER_H
#define FAKESMTPSERVER_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A scripted SMTP server on 127.0.0.1, port chosen by the system. It answers
// every command with a fixed reply (replaceable per command word), collects
// the DATA block raw and can greet in several segments or stay silent.
class FakeSmtpServer
{
public:
    FakeSmtpServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] { Accept(); });
    }

    quint16 Port() const { return server.serverPort(); }

    // Written one piece per segment, with a pause between pieces.
    QList<QByteArray> greeting { "220 fake.example ESMTP\r\n" };
    // Neither greets nor answers.
    bool bSilent = false;
    // Reply by upper-case command word; a word that is missing gets "250 ok".
    QMap<QByteArray, QByteArray> replies { { "DATA", "354 go ahead\r\n" },
        { "QUIT", "221 bye\r\n" } };

    int iConnections = 0;
    QList<QByteArray> commands; // command lines without their line end
    QByteArray data; // the DATA block as received, without the final "."
    bool bDataEnded = false;
    // Each ended DATA block, unstuffed, by the number of its connection: one
    // connection per mail, opened in the order the mails were handed over.
    QMap<int, QByteArray> mails;

    // The DATA block with the transparency dots removed, as a receiver stores it.
    QByteArray UnstuffedData() const { return Unstuffed(data); }

    static QByteArray Unstuffed(const QByteArray &block)
    {
        QList<QByteArray> lines = block.split('\n');
        for (QByteArray &line : lines) {
            if (line.startsWith('.'))
                line.remove(0, 1);
        }
        return lines.join('\n');
    }

private:
    void Accept()
    {
        while (QTcpSocket *pClient = server.nextPendingConnection()) {
            ++iConnections;
            pClient->setProperty(CONNECTION, iConnections);
            pClient->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(
                pClient, &QTcpSocket::readyRead, pClient, [this, pClient] { Read(pClient); });
            if (!bSilent)
                Greet(pClient, 0);
        }
    }

    void Greet(QTcpSocket *pClient, int iPiece)
    {
        if (iPiece >= greeting.size())
            return;
        pClient->write(greeting.at(iPiece));
        pClient->flush();
        QPointer<QTcpSocket> guard(pClient);
        QTimer::singleShot(40, pClient, [this, guard, iPiece] {
            if (guard)
                Greet(guard, iPiece + 1);
        });
    }

    void Read(QTcpSocket *pClient)
    {
        while (pClient->canReadLine()) {
            const QByteArray line = pClient->readLine();
            if (pClient->property(IN_DATA).toBool()) {
                const QByteArray mail = pClient->property(MAIL).toByteArray();
                if (line == ".\r\n") {
                    pClient->setProperty(IN_DATA, false);
                    pClient->setProperty(MAIL, QByteArray());
                    bDataEnded = true;
                    mails.insert(pClient->property(CONNECTION).toInt(), Unstuffed(mail));
                    Answer(pClient, "250 queued\r\n");
                } else {
                    data += line;
                    pClient->setProperty(MAIL, mail + line);
                }
                continue;
            }
            const QByteArray command = line.trimmed();
            commands.append(command);
            if (bSilent)
                continue;
            const QByteArray word = command.split(' ').value(0).toUpper();
            const QByteArray reply = replies.value(word, "250 ok\r\n");
            Answer(pClient, reply);
            if (word == "DATA" && reply.startsWith('3'))
                pClient->setProperty(IN_DATA, true);
            if (word == "QUIT")
                pClient->disconnectFromHost();
        }
    }

    static void Answer(QTcpSocket *pClient, const QByteArray &reply)
    {
        pClient->write(reply);
        pClient->flush();
    }

    // Per connection: a daemon may send two mails at once.
    static constexpr const char *IN_DATA = "fakeSmtpInData";
    static constexpr const char *MAIL = "fakeSmtpMail";
    static constexpr const char *CONNECTION = "fakeSmtpConnection";
    QTcpServer server;
};

#endif // FAKESMTPSERVER_H
