// The ids of a stream's chunks: two decimal digits, the stream number, then two letters that
// say what the chunk holds ("00dc", "01wb"); and "ix##", a stream's standard index chunk.
#pragma once

#include <cstdint>

#include "format/fourcc.h"

enum class ChunkKind {
  kVideo,          // "dc" compressed, "db" uncompressed, "iv"
  kAudio,          // "wb"
  kSubtitle,       // "sb"
  kPaletteChange,  // "pc"
  kOther,          // two other letters: "tx" and the like
};

struct StreamChunkId {
  bool numbered = false;  // the first two characters are digits
  uint32_t stream = 0;    // when numbered
  ChunkKind kind = ChunkKind::kOther;

  // The chunks the parser indexes: video, audio and subtitles.
  bool IsMediaChunk() const noexcept {
    return numbered &&
           (kind == ChunkKind::kVideo || kind == ChunkKind::kAudio || kind == ChunkKind::kSubtitle);
  }
};

// With swappedHalves the id's two halves are exchanged first: "wb01" reads as "01wb".
constexpr StreamChunkId ParseStreamChunkId(uint32_t id, bool swappedHalves = false) noexcept {
  if (swappedHalves) id = (id >> 16) | (id << 16);
  const uint32_t c0 = id & 0xFF;
  const uint32_t c1 = (id >> 8) & 0xFF;
  StreamChunkId parsed;
  if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return parsed;
  parsed.numbered = true;
  parsed.stream = (c0 - '0') * 10 + (c1 - '0');
  // The letters are the id's upper half, where "##dc" holds "dc".
  const uint32_t letters = id >> 16;
  const auto is = [letters](const char(&code)[5]) { return letters == FourCC(code) >> 16; };
  if (is("00dc") || is("00db") || is("00iv")) {
    parsed.kind = ChunkKind::kVideo;
  } else if (is("00wb")) {
    parsed.kind = ChunkKind::kAudio;
  } else if (is("00sb")) {
    parsed.kind = ChunkKind::kSubtitle;
  } else if (is("00pc")) {
    parsed.kind = ChunkKind::kPaletteChange;
  }
  return parsed;
}

// "ix##": the id of the stream's standard index chunks, for streams 0 to 99.
constexpr uint32_t StandardIndexChunkId(uint32_t stream) noexcept {
  return FourCC("ix00") + ((stream / 10 % 10) << 16) + ((stream % 10) << 24);
}
