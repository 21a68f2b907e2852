/*
 * Defines the out-of-line virtual destructor of the abstract request sender.
 */
#include "OxRequestSender.h"

OxRequestSender::~OxRequestSender() = default;
