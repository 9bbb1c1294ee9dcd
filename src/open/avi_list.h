// The contents of RIFF "AVI ": the header list, the tags and the choice of index.
#pragma once

#include <cstdint>

#include "host/host_interfaces.h"
#include "parsed/parsed_file.h"
#include "reader/chunk_reader.h"
#include "reader/open_budgets.h"

// Walks size bytes from the reader's position and fills the streams, tags and index lists of
// file and its duration. True when the file can be played; on false the message, if any, has
// gone to sink, and budgets.outOfMemory tells whether an allocation failed.
[[nodiscard]] bool ReadAviList(ChunkReader& reader, ParsedFile& file, OpenBudgets& budgets,
                               IMessageSink* sink, uint32_t size) noexcept;
