// What one Open may still allocate on the word of the file's size fields, and whether an
// allocation failed. Made afresh for every Open and passed to the stages that allocate.
#pragma once

#include <cstdint>

struct OpenBudgets {
  // All header chunks of a real file together take a few kilobytes.
  static constexpr uint64_t kChunkBuffers = 64u << 20;
  // A day of 60 frames a second with audio in small chunks holds about ten million entries.
  static constexpr uint32_t kIndexEntries = 1u << 25;

  // Bytes that buffers sized by chunk size fields ("strf", "strn", INFO and JUNK data) may
  // still take, so that a file of a few bytes cannot claim gigabytes through them.
  uint64_t chunkBufferBudget = kChunkBuffers;
  // Index entries that the loaders may still append, so that index chunks named again and
  // again cannot multiply the index beyond what any real file holds.
  uint32_t indexEntryBudget = kIndexEntries;
  // Set when one of the arrays could not grow: Open then fails with E_OUTOFMEMORY instead
  // of E_FAIL.
  bool outOfMemory = false;
};
