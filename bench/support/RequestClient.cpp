/*
 * Sends one request and times it until its reply arrives. Send writes the sentence and resets the
 * state. Poll gathers bytes and cuts them at the request's end tag. IsReply tells a reply from a
 * broadcast by the ExecInfo attribute in the start tag.
 */
#include "RequestClient.h"

#include "OxObject.h"

#include <QDeadlineTimer>
#include <QTextStream>

bool RequestClient::Connect(quint16 port, int iWaitMs)
{
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(iWaitMs);
}

bool RequestClient::Send(OxObject &request)
{
    // As OxClientConnex sends it: the sentence and one more line end.
    QString text;
    {
        QTextStream stream(&text);
        request.WriteXml(stream);
        stream << '\n';
    }
    endTag = ("</" + request.GetClassName() + ">").toLatin1();
    dSeconds = -1;
    iReplyBytes = 0;
    timer.start();
    return socket.write(text.toUtf8()) >= 0 && socket.flush();
}

bool RequestClient::Poll()
{
    if (dSeconds >= 0)
        return true;
    socket.waitForReadyRead(1);
    buffer += socket.readAll();
    // Each sentence up to an end tag is dropped unless it is the reply, so broadcasts of the same
    // class are passed over.
    for (qsizetype iEnd = buffer.indexOf(endTag); iEnd >= 0; iEnd = buffer.indexOf(endTag)) {
        const QByteArray sentence = buffer.left(iEnd);
        buffer.remove(0, iEnd + endTag.size());
        if (IsReply(sentence)) {
            dSeconds = double(timer.nsecsElapsed()) / 1e9;
            reply = sentence + endTag;
            iReplyBytes = reply.size();
            return true;
        }
    }
    return false;
}

bool RequestClient::Wait(int iWaitMs)
{
    QDeadlineTimer deadline(iWaitMs);
    while (!Poll()) {
        if (deadline.hasExpired())
            return false;
    }
    return true;
}

bool RequestClient::IsReply(const QByteArray &sentence)
{
    const qsizetype iLineEnd = sentence.indexOf('\n', sentence.indexOf("<Ox"));
    const QByteArray startTag = sentence.left(iLineEnd);
    const qsizetype iInfo = startTag.indexOf("ExecInfo=");
    // Index iInfo + 10 is the first character inside the quotes: ExecInfo="OK" gives 'O', which
    // makes a reply, while an empty value gives the closing quote.
    return iInfo >= 0 && iInfo + 10 < startTag.size() && startTag.at(iInfo + 10) != '"'
        && startTag.at(iInfo + 10) != '\'';
}
