// Descriptive text: the chunks of LIST "INFO", and "JUNK" chunks that hold printable text.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "parsed/tag_entry.h"
#include "reader/chunk_reader.h"
#include "reader/open_budgets.h"

// Keeps every chunk of the LIST "INFO" of size bytes from the reader's position as a tag,
// and leaves the reader right after the list.
void ReadInfoList(ChunkReader& reader, GrowableArray<TagEntry>& tags, OpenBudgets& budgets,
                  uint32_t size) noexcept;

// Keeps the text of a "JUNK" chunk of size bytes from the reader's position when it is
// printable. False when the chunk was passed over unread; the caller then moves the reader
// to the chunk's end.
[[nodiscard]] bool KeepJunkText(ChunkReader& reader, GrowableArray<TagEntry>& tags,
                                bool& outOfMemory, uint32_t size) noexcept;
