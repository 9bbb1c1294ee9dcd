// Typed views of the fixed records of the header list: the main header ("avih"), the stream
// header ("strh") and the two formats a "strf" holds, BITMAPINFOHEADER for video and
// WAVEFORMATEX (with its shorter forms and WAVEFORMATEXTENSIBLE) for audio. Each Parse reads
// the little-endian fields of bytes the caller has already bounded.
#pragma once

#include <cstdint>

#include "format/little_endian.h"

// AVIMAINHEADER, 56 bytes; of it only the stream count has an effect.
struct MainHeader {
  static constexpr uint32_t kSize = 56;
  static constexpr uint32_t kMinSize = 28;  // up to and including dwStreams
  static constexpr uint32_t kStreamsOffset = 24;
  // dwFlags
  static constexpr uint32_t kHasIndex = 0x10;
  static constexpr uint32_t kMustUseIndex = 0x20;
  static constexpr uint32_t kIsInterleaved = 0x100;

  uint32_t dwMicroSecPerFrame;
  uint32_t dwMaxBytesPerSec;
  uint32_t dwPaddingGranularity;
  uint32_t dwFlags;
  uint32_t dwTotalFrames;
  uint32_t dwInitialFrames;
  uint32_t dwStreams;

  // The fields up to dwStreams: bytes holds at least kMinSize.
  static MainHeader Parse(const uint8_t* bytes) noexcept {
    MainHeader h;
    h.dwMicroSecPerFrame = LoadLE32(bytes);
    h.dwMaxBytesPerSec = LoadLE32(bytes + 4);
    h.dwPaddingGranularity = LoadLE32(bytes + 8);
    h.dwFlags = LoadLE32(bytes + 12);
    h.dwTotalFrames = LoadLE32(bytes + 16);
    h.dwInitialFrames = LoadLE32(bytes + 20);
    h.dwStreams = LoadLE32(bytes + kStreamsOffset);
    return h;
  }
};

// AVISTREAMHEADER, 56 bytes.
struct StreamHeader {
  static constexpr uint32_t kSize = 56;
  // Up to and including dwSampleSize: all but rcFrame.
  static constexpr uint32_t kSizeWithoutFrame = 48;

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

  // bytes holds at least size bytes; the fields past them are zero.
  static StreamHeader Parse(const uint8_t* bytes, uint32_t size) noexcept {
    StreamHeader h = {};
    if (size < kSizeWithoutFrame) return h;
    h.fccType = LoadLE32(bytes + 0);
    h.fccHandler = LoadLE32(bytes + 4);
    h.dwFlags = LoadLE32(bytes + 8);
    h.wPriority = LoadLE16(bytes + 12);
    h.wLanguage = LoadLE16(bytes + 14);
    h.dwInitialFrames = LoadLE32(bytes + 16);
    h.dwScale = LoadLE32(bytes + 20);
    h.dwRate = LoadLE32(bytes + 24);
    h.dwStart = LoadLE32(bytes + 28);
    h.dwLength = LoadLE32(bytes + 32);
    h.dwSuggestedBufferSize = LoadLE32(bytes + 36);
    h.dwQuality = LoadLE32(bytes + 40);
    h.dwSampleSize = LoadLE32(bytes + 44);
    if (size < kSize) return h;
    h.rcFrame.left = static_cast<int16_t>(LoadLE16(bytes + 48));
    h.rcFrame.top = static_cast<int16_t>(LoadLE16(bytes + 50));
    h.rcFrame.right = static_cast<int16_t>(LoadLE16(bytes + 52));
    h.rcFrame.bottom = static_cast<int16_t>(LoadLE16(bytes + 54));
    return h;
  }
};

// BITMAPINFOHEADER, 40 bytes; a palette or codec data may follow.
struct BitmapInfoHeader {
  static constexpr uint32_t kSize = 40;
  static constexpr uint32_t kCompressionOffset = 16;  // a short copy may hold up to it only

  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // negative for a top-down picture
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;  // a FourCC, or 0 for BI_RGB
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;

  // bytes holds at least kSize.
  static BitmapInfoHeader Parse(const uint8_t* bytes) noexcept {
    BitmapInfoHeader h;
    h.biSize = LoadLE32(bytes);
    h.biWidth = static_cast<int32_t>(LoadLE32(bytes + 4));
    h.biHeight = static_cast<int32_t>(LoadLE32(bytes + 8));
    h.biPlanes = LoadLE16(bytes + 12);
    h.biBitCount = LoadLE16(bytes + 14);
    h.biCompression = LoadLE32(bytes + kCompressionOffset);
    h.biSizeImage = LoadLE32(bytes + 20);
    h.biXPelsPerMeter = static_cast<int32_t>(LoadLE32(bytes + 24));
    h.biYPelsPerMeter = static_cast<int32_t>(LoadLE32(bytes + 28));
    h.biClrUsed = LoadLE32(bytes + 32);
    h.biClrImportant = LoadLE32(bytes + 36);
    return h;
  }
};

// wFormatTag values the system and its tools tell apart.
constexpr uint16_t kWaveFormatPcm = 0x0001;
constexpr uint16_t kWaveFormatMpeg = 0x0050;  // MPEG-1 layer 1 or 2
constexpr uint16_t kWaveFormatMpegLayer3 = 0x0055;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// WAVEFORMATEX, 18 bytes, and its shorter forms: WAVEFORMAT ends after nBlockAlign, and
// PCMWAVEFORMAT after wBitsPerSample; neither has cbSize. Extra bytes may follow cbSize
// (MPEGLAYER3WAVEFORMAT's 12, WAVEFORMATEXTENSIBLE's 22).
struct WaveFormatEx {
  static constexpr uint32_t kWaveFormatSize = 14;
  static constexpr uint32_t kPcmWaveFormatSize = 16;
  static constexpr uint32_t kSize = 18;

  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;  // 0 in a WAVEFORMAT
  uint16_t cbSize;          // 0 in a WAVEFORMAT or PCMWAVEFORMAT

  // bytes holds size bytes; the fields that lie past them are zero.
  static WaveFormatEx Parse(const uint8_t* bytes, uint32_t size) noexcept {
    WaveFormatEx f = {};
    if (size < kWaveFormatSize) return f;
    f.wFormatTag = LoadLE16(bytes);
    f.nChannels = LoadLE16(bytes + 2);
    f.nSamplesPerSec = LoadLE32(bytes + 4);
    f.nAvgBytesPerSec = LoadLE32(bytes + 8);
    f.nBlockAlign = LoadLE16(bytes + 12);
    if (size >= kPcmWaveFormatSize) f.wBitsPerSample = LoadLE16(bytes + 14);
    if (size >= kSize) f.cbSize = LoadLE16(bytes + 16);
    return f;
  }
};

// WAVEFORMATEXTENSIBLE, 40 bytes: a WAVEFORMATEX tagged kWaveFormatExtensible whose real
// format tag is the first two bytes of its SubFormat GUID.
struct WaveFormatExtensible {
  static constexpr uint32_t kSize = 40;
  static constexpr uint32_t kSubFormatOffset = 24;

  WaveFormatEx format;
  uint16_t wValidBitsPerSample;
  uint32_t dwChannelMask;
  uint16_t subFormatTag;

  // bytes holds at least kSize.
  static WaveFormatExtensible Parse(const uint8_t* bytes) noexcept {
    WaveFormatExtensible f;
    f.format = WaveFormatEx::Parse(bytes, kSize);
    f.wValidBitsPerSample = LoadLE16(bytes + 18);
    f.dwChannelMask = LoadLE32(bytes + 20);
    f.subFormatTag = LoadLE16(bytes + kSubFormatOffset);
    return f;
  }
};
