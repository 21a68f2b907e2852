/*
 * Serves one loopback TCP client for manager tests. The constructor listens on a free port, Send
 * and SendRaw write to the client, and ReadClient gathers what the client writes. ReadClient
 * records the root element name of each sentence so tests can count them and wait for them.
 */
#include "FakeDaemon.h"

#include "OxObject.h"

#include <QRegularExpression>
#include <QTest>
#include <QTextStream>

FakeDaemon::FakeDaemon()
{
    // Port 0 lets the system choose a free port, which Port reads back from the server.
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *pSocket = server.nextPendingConnection()) {
            // Only one client is served at a time; other connections are deleted while the pointer
            // still holds a socket.
            if (pClient) {
                pSocket->deleteLater();
                continue;
            }
            pClient = pSocket;
            connect(pSocket, &QTcpSocket::readyRead, this, &FakeDaemon::ReadClient);
        }
    });
}

bool FakeDaemon::WaitForClient(int iTimeoutMs)
{
    return QTest::qWaitFor([this] { return !pClient.isNull(); }, iTimeoutMs);
}

bool FakeDaemon::SendRaw(const QByteArray &bytes)
{
    if (!pClient)
        return false;
    const bool bWritten = pClient->write(bytes) == bytes.size();
    pClient->flush();
    return bWritten;
}

bool FakeDaemon::Send(OxObject *pObject)
{
    QString text;
    QTextStream stream(&text);
    pObject->WriteXml(stream);
    stream << '\n';
    // Flushing before toUtf8 is needed because QTextStream buffers its output into the string.
    stream.flush();
    return SendRaw(text.toUtf8());
}

void FakeDaemon::CloseClient()
{
    if (pClient)
        pClient->disconnectFromHost();
}

void FakeDaemon::ReadClient()
{
    if (!pClient)
        return;
    strPending += QString::fromUtf8(pClient->readAll());
    // A root starts at the beginning of a line after a blank one (or at the start).
    static const QRegularExpression root(QStringLiteral("(?:^|\\n\\n)<([A-Za-z]+)"));
    // For example, "<Foo/>\n\n<Bar" records Foo (at the start) and then Bar (after the blank
    // line).
    int iOffset = 0;
    QRegularExpressionMatch match;
    while ((match = root.match(strPending, iOffset)).hasMatch()) {
        received << match.captured(1);
        iOffset = int(match.capturedEnd(0));
    }
    // Text after the last root found stays pending, and all of it stays when nothing matched. That
    // way a blank line split from its tag across two reads still matches on the next read.
    strPending = strPending.mid(iOffset);
}

int FakeDaemon::CountReceived(const QString &elementName) const
{
    return int(received.count(elementName));
}

bool FakeDaemon::WaitForReceived(const QString &elementName, int iCount, int iTimeoutMs)
{
    // qWaitFor runs the event loop, so ReadClient keeps filling the list while this waits.
    return QTest::qWaitFor([&] { return CountReceived(elementName) >= iCount; }, iTimeoutMs);
}
