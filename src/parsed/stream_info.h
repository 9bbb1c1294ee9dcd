// The record of one stream, built from one LIST "strl". Its position in the parser's
// stream list is the stream number, which is also the track number.
#pragma once

#include <cstdint>

#include "parsed/shared_buffer.h"

// Codes inside stored structures (fccType, fccHandler, biCompression, legacy index ids) are
// compared as their four bytes in file order: the little-endian value, "vids" = 0x73646976.
constexpr uint32_t StoredFourCC(const char (&code)[5]) {
  return uint32_t{static_cast<uint8_t>(code[0])} | (uint32_t{static_cast<uint8_t>(code[1])} << 8) |
         (uint32_t{static_cast<uint8_t>(code[2])} << 16) |
         (uint32_t{static_cast<uint8_t>(code[3])} << 24);
}

// The 56-byte AVISTREAMHEADER, as stored in the file.
struct StreamHeader {
  static constexpr uint32_t kStoredSize = 56;

  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwInitialFrames;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  struct {
    int16_t left, top, right, bottom;
  } rcFrame;

  // Reads the little-endian fields of the stored bytes.
  static StreamHeader FromBytes(const uint8_t (&bytes)[kStoredSize]) noexcept;
};

struct StreamInfo {
  StreamHeader header = {};
  // The whole "strf" data; null only when no buffer was had for the list's last "strf".
  SharedBuffer format;
  // The whole "strn" data, zero bytes inside included; a zero byte follows it.
  SharedBuffer name;
  uint64_t indxOffset = 0;  // first data byte of the stream's "indx", 0 for none
  uint32_t indxSize = 0;
  uint32_t nextPacket = 0;  // the stream's packet cursor, over all its index entries

  bool IsType(const char (&code)[5]) const noexcept { return header.fccType == StoredFourCC(code); }
  bool HasHandler(const char (&code)[5]) const noexcept {
    return header.fccHandler == StoredFourCC(code);
  }
  bool IsTextStream() const noexcept { return IsType("txts"); }
  // A "txts" stream whose handler is exactly "divx": DivX subtitles with timed headers.
  bool IsDivxSubtitle() const noexcept { return IsType("txts") && HasHandler("divx"); }
};
