#include "OxReplyChannel.h"

OxReplyChannel::~OxReplyChannel() = default;

void OxReplyChannel::CheckPassword(std::function<bool()> check, std::function<void(bool)> done)
{
    done(check());
}
