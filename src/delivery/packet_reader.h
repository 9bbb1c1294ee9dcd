// ReadPacket: the payload of the indexed chunk that starts earliest across all streams.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "host/host_interfaces.h"
#include "parsed/index_list.h"
#include "parsed/stream_info.h"

// Delivers the next packet into one of allocator's packets, read from source, and moves that
// stream's cursor and readAheadEnd past it; S_FALSE when every stream is exhausted. Empty
// entries are passed over, their streams' cursors moved past them, before the host is asked
// for anything. Failure codes of the host's objects are passed on, and the cursor of the
// entry that failed and readAheadEnd then stay.
HRESULT ReadPacket(GrowableArray<StreamInfo>& streams, GrowableArray<IndexList>& indexLists,
                   uint64_t& readAheadEnd, IByteSource* source, IPacketAllocator* allocator,
                   ULONG allocContext, IPacketSample** packetOut) noexcept;
