// Finalisation: every indexed chunk placed on its stream's time base, once the index is loaded.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "host/host_interfaces.h"
#include "parsed/index_list.h"
#include "parsed/stream_info.h"

// Gives every entry its startUnit and every block its endUnit, drops empty blocks and sets
// duration to the longest stream. False, with the message sent to sink, for a stream
// without entries.
bool FinaliseIndexLists(const GrowableArray<StreamInfo>& streams,
                        GrowableArray<IndexList>& indexLists, uint64_t& duration,
                        IMessageSink* sink) noexcept;
