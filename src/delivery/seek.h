// Seek: every stream's cursor moved to the entry for a time, found in the in-memory index.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "parsed/index_list.h"
#include "parsed/stream_info.h"
#include "platform/win.h"

// Sets every stream's nextPacket for time (nanoseconds); mode 1 moves back to a keyframe,
// mode 2 forward to one, any other takes the entry as found.
void Seek(GrowableArray<StreamInfo>& streams, const GrowableArray<IndexList>& indexLists,
          uint64_t time, ULONG mode) noexcept;
