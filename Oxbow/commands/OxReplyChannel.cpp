/*
 * Default forms of two reply-channel calls: CheckPassword runs the check in place and hands its
 * outcome straight to done. SendBytes drops one trailing newline, since Send adds its own, and
 * decodes the rest as UTF-8.
 */
#include "OxReplyChannel.h"

#include <QByteArray>
#include <QString>

OxReplyChannel::~OxReplyChannel() = default;

void OxReplyChannel::CheckPassword(std::function<bool()> check, std::function<void(bool)> done)
{
    done(check());
}

bool OxReplyChannel::SendBytes(const QByteArray &bytes)
{
    return Send(QString::fromUtf8(bytes.endsWith('\n') ? bytes.chopped(1) : bytes));
}
