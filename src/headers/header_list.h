// LIST "hdrl": the main header and one LIST "strl" per stream.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "parsed/stream_info.h"
#include "reader/chunk_reader.h"
#include "reader/open_budgets.h"

// Walks size bytes from the reader's position: appends one StreamInfo per accepted stream
// and sets declaredStreams from the main header. True when a main header was found.
[[nodiscard]] bool ReadHeaderList(ChunkReader& reader, GrowableArray<StreamInfo>& streams,
                                  OpenBudgets& budgets, uint32_t size,
                                  uint32_t& declaredStreams) noexcept;
