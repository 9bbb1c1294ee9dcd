// Four-character codes as the file stores them: the four bytes in file order, read as one
// little-endian value ("RIFF" is 0x46464952). Chunk ids, list types and the codes inside the
// records (fccType, fccHandler, biCompression) all compare in this one order.
#pragma once

#include <cstdint>

constexpr uint32_t FourCC(const char (&code)[5]) noexcept {
  return uint32_t{static_cast<uint8_t>(code[0])} | (uint32_t{static_cast<uint8_t>(code[1])} << 8) |
         (uint32_t{static_cast<uint8_t>(code[2])} << 16) |
         (uint32_t{static_cast<uint8_t>(code[3])} << 24);
}

// The four characters of an id in file order; false when one of them is not printable ASCII,
// in which case a person is shown the id as a number.
constexpr bool FourCCCharacters(uint32_t id, char (&text)[4]) noexcept {
  for (int i = 0; i < 4; ++i) {
    text[i] = static_cast<char>((id >> (8 * i)) & 0xFF);
    if (text[i] < 0x20 || text[i] > 0x7E) return false;
  }
  return true;
}

// The ids of the chunks and lists an AVI file is built of.
constexpr uint32_t kRiffId = FourCC("RIFF");
constexpr uint32_t kListId = FourCC("LIST");
constexpr uint32_t kJunkId = FourCC("JUNK");
constexpr uint32_t kAviForm = FourCC("AVI ");
constexpr uint32_t kAvixForm = FourCC("AVIX");  // the OpenDML extension's further RIFFs
constexpr uint32_t kHeaderList = FourCC("hdrl");
constexpr uint32_t kStreamList = FourCC("strl");
constexpr uint32_t kOpenDmlList = FourCC("odml");
constexpr uint32_t kInfoList = FourCC("INFO");
constexpr uint32_t kMoviList = FourCC("movi");
constexpr uint32_t kRecList = FourCC("rec ");
constexpr uint32_t kMainHeaderId = FourCC("avih");
constexpr uint32_t kStreamHeaderId = FourCC("strh");
constexpr uint32_t kStreamFormatId = FourCC("strf");
constexpr uint32_t kStreamNameId = FourCC("strn");
constexpr uint32_t kOpenDmlIndexId = FourCC("indx");
constexpr uint32_t kLegacyIndexId = FourCC("idx1");
// Some writers store "idx1" and its entries' ids with their two halves exchanged.
constexpr uint32_t kSwappedLegacyIndexId = FourCC("1idx");

// A stream header's fccType.
constexpr uint32_t kVideoStreamType = FourCC("vids");
constexpr uint32_t kAudioStreamType = FourCC("auds");
constexpr uint32_t kTextStreamType = FourCC("txts");
