// The record of one stream, built from one LIST "strl". Its position in the parser's
// stream list is the stream number, which is also the track number.
#pragma once

#include <cstdint>

#include "format/avi_headers.h"
#include "format/fourcc.h"
#include "parsed/shared_buffer.h"

struct StreamInfo {
  StreamHeader header = {};
  // The whole "strf" data; null only when no buffer was had for the list's last "strf".
  SharedBuffer format;
  // The whole "strn" data, zero bytes inside included; a zero byte follows it.
  SharedBuffer name;
  uint64_t indxOffset = 0;  // first data byte of the stream's "indx", 0 for none
  uint32_t indxSize = 0;
  uint32_t nextPacket = 0;  // the stream's packet cursor, over all its index entries

  bool IsType(const char (&code)[5]) const noexcept { return header.fccType == FourCC(code); }
  bool HasHandler(const char (&code)[5]) const noexcept {
    return header.fccHandler == FourCC(code);
  }
  bool IsTextStream() const noexcept { return header.fccType == kTextStreamType; }
  // A "txts" stream whose handler is exactly "divx": DivX subtitles with timed headers.
  bool IsDivxSubtitle() const noexcept { return IsType("txts") && HasHandler("divx"); }
};
