#ifndef OXREPLYCHANNEL_H
#define OXREPLYCHANNEL_H

class QString;

// The server connection as an executing command sees it: the reply leaves
// through Send, and the connection's password mark is read and set here.
// OxServerConnex implements it; tests use a fake.
class OxReplyChannel
{
public:
    virtual ~OxReplyChannel();

    // Sends one sentence (the text plus a newline); false when the
    // connection is no longer open.
    virtual bool Send(const QString &text) = 0;
    virtual bool IsAuthenticated() const = 0;
    virtual void SetAuthenticated(bool bAuthenticated) = 0;
};

#endif // OXREPLYCHANNEL_H
