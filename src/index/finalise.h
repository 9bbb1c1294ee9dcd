// Finalisation: every indexed chunk placed on its stream's time base, once the index is loaded.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "host/host_interfaces.h"
#include "parsed/index_list.h"
#include "parsed/stream_info.h"

// Gives every entry of every stream but a text stream its startUnit (a block's end unit is then
// the next entry's), sets each list's totalUnits and whether its units ascend, sets duration
// to the longest stream and gives back the lists' spare capacity; blocks stay as loaded.
// False, with the message sent to sink, for a stream without entries.
[[nodiscard]] bool FinaliseIndexLists(const GrowableArray<StreamInfo>& streams,
                                      GrowableArray<IndexList>& indexLists, uint64_t& duration,
                                      IMessageSink* sink) noexcept;
