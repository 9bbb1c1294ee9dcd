// The one way Open and its stages tell the host what went wrong.
#pragma once

#include "host/host_interfaces.h"

// Sends "AVI: " and the text to sink. Nothing happens when sink is null or the message
// cannot be allocated.
void ReportError(IMessageSink* sink, const OLECHAR* text) noexcept;
