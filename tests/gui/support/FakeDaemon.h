#pragma once

#include <QByteArray>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class OxObject;

// A stand-in daemon on a loopback port that sends whatever the test wants,
// well formed or not, and keeps every line the manager sends.
class FakeDaemon : public QObject
{
    Q_OBJECT

public:
    FakeDaemon();

    quint16 Port() const { return server.serverPort(); }
    // Waits for the manager to connect.
    bool WaitForClient(int iTimeoutMs = 20000);
    bool SendRaw(const QByteArray &bytes);
    // The object's sentence and the closing blank line.
    bool Send(OxObject *pObject);
    void CloseClient();
    // Sentences received whose root element has that name.
    int CountReceived(const QString &elementName) const;
    QStringList Received() const { return received; }
    // Waits until the received text holds that many roots of that name.
    bool WaitForReceived(const QString &elementName, int iCount, int iTimeoutMs = 20000);

private:
    void ReadClient();

    QTcpServer server;
    QPointer<QTcpSocket> pClient;
    QString strPending;
    QStringList received; // root element names, in order
};
