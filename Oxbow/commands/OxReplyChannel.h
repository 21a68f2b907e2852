#ifndef OXREPLYCHANNEL_H
#define OXREPLYCHANNEL_H

#include <functional>

class QByteArray;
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
    // The same for a sentence already in its wire form (UTF-8, the line end
    // included); this form decodes it for Send.
    virtual bool SendBytes(const QByteArray &bytes);
    virtual bool IsAuthenticated() const = 0;
    virtual void SetAuthenticated(bool bAuthenticated) = 0;

    // A password check that takes long (a key derivation). check may run on
    // another thread; done runs on this channel's thread with its outcome and
    // sends the reply. Until then the channel executes nothing else, so its
    // replies keep their order. This form runs both at once.
    virtual void CheckPassword(std::function<bool()> check, std::function<void(bool)> done);
};

#endif // OXREPLYCHANNEL_H
