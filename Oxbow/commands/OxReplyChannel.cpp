#include "OxReplyChannel.h"

OxReplyChannel::~OxReplyChannel() = default;
