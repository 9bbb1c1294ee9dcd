// A track described as Matroska describes one: video as "V_MS/VFW/FOURCC" with its
// BITMAPINFOHEADER, audio as "A_MS/ACM" with its WAVEFORMATEX, subtitles as "S_DIVX" or
// "S_TEXT/ASCII". Every value is computed from the stream record when it is read.

#include "properties/track_properties.h"

#include <cstring>

#include "com/interface_table.h"
#include "format/avi_headers.h"
#include "properties/variant_answers.h"

namespace {

// The numbers are Matroska's track types, and "Type" hands them to the host as they are, so they
// cannot be renumbered.
enum TrackType : uint32_t { kTypeOther = 0, kTypeVideo = 1, kTypeAudio = 2, kTypeSubtitle = 17 };

uint32_t TypeOf(const StreamInfo& info) {
  if (info.IsType("vids")) return kTypeVideo;
  if (info.IsType("auds")) return kTypeAudio;
  if (info.IsType("txts")) return kTypeSubtitle;
  return kTypeOther;
}

// A WAVEFORMAT or PCMWAVEFORMAT has no cbSize; hosts are handed a WAVEFORMATEX whose
// wBitsPerSample follows from the block size.
HRESULT AnswerShortWaveFormat(VARIANT* value, const SharedBuffer& format) {
  // Zeroed first, so cbSize stays 0, and so does wBitsPerSample when there are no channels. The
  // caller has checked that format holds a whole WAVEFORMAT.
  uint8_t extended[WaveFormatEx::kSize] = {};
  std::memcpy(extended, format.Data(), WaveFormatEx::kWaveFormatSize);
  const WaveFormatEx fields = WaveFormatEx::Parse(format.Data(), format.Size());
  if (fields.nChannels != 0) {
    // wBitsPerSample follows the WAVEFORMAT's fields.
    const uint32_t bits = fields.nBlockAlign * 8u / fields.nChannels;
    // Low byte first, as the structure is little-endian: nBlockAlign 4 with 2 channels gives 16
    // bits, stored as 0x10, 0x00.
    extended[WaveFormatEx::kWaveFormatSize] = static_cast<uint8_t>(bits);
    extended[WaveFormatEx::kWaveFormatSize + 1] = static_cast<uint8_t>(bits >> 8);
  }
  return SetVariantBytes(value, extended, sizeof(extended));
}

HRESULT ReadVideo(LPCOLESTR name, VARIANT* value, const StreamInfo& info) {
  const SharedBuffer& format = info.format;
  // With too short a format even "CodecID" gets E_INVALIDARG, and Read then goes on to try "Name".
  if (format.Size() < BitmapInfoHeader::kSize) return E_INVALIDARG;
  const BitmapInfoHeader bitmap = BitmapInfoHeader::Parse(format.Data());
  if (NameIs(name, WSTR("CodecID"))) return SetVariantUtf8(value, "V_MS/VFW/FOURCC");
  // The stream header's handler, not biCompression.
  if (NameIs(name, WSTR("FOURCC"))) return SetVariantUI4(value, info.header.fccHandler);
  if (NameIs(name, WSTR("Video.PixelWidth"))) {
    return SetVariantUI4(value, static_cast<uint32_t>(bitmap.biWidth));
  }
  if (NameIs(name, WSTR("Video.PixelHeight"))) {
    // Bottom-up and top-down pictures have the same height.
    const int32_t height = bitmap.biHeight;
    // Negating as unsigned keeps the lowest value defined: -480 gives 480, and INT32_MIN gives
    // 2147483648.
    return SetVariantUI4(
        value, height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height));
  }
  if (NameIs(name, WSTR("DefaultDuration"))) {
    // Nanoseconds per frame, rounded down: dwScale 1001 and dwRate 30000 give 33366666. Widening
    // dwScale first keeps the product from wrapping at 32 bits.
    return SetVariantUI8(value, uint64_t{info.header.dwScale} * 1000000000u / info.header.dwRate);
  }
  return E_INVALIDARG;
}

HRESULT ReadAudio(LPCOLESTR name, VARIANT* value, const StreamInfo& info) {
  const SharedBuffer& format = info.format;
  if (format.Size() < WaveFormatEx::kWaveFormatSize) return E_INVALIDARG;
  const WaveFormatEx wave = WaveFormatEx::Parse(format.Data(), format.Size());
  if (NameIs(name, WSTR("CodecID"))) return SetVariantUtf8(value, "A_MS/ACM");
  if (NameIs(name, WSTR("Audio.Channels"))) return SetVariantUI4(value, wave.nChannels);
  if (NameIs(name, WSTR("Audio.SamplingFreq"))) return SetVariantUI4(value, wave.nSamplesPerSec);
  if (NameIs(name, WSTR("Audio.BitDepth"))) {
    // A PCMWAVEFORMAT's wBitsPerSample is not taken: only a WAVEFORMATEX's.
    if (format.Size() >= WaveFormatEx::kSize) return SetVariantUI4(value, wave.wBitsPerSample);
    // Without channels the depth cannot be worked out, so the property counts as absent, while the
    // WAVEFORMATEX built for "CodecPrivate" carries 0 in its place.
    if (wave.nChannels == 0) return E_INVALIDARG;
    return SetVariantUI4(value, wave.nBlockAlign * 8u / wave.nChannels);
  }
  return E_INVALIDARG;
}

}  // namespace

HRESULT TrackProperties::QueryInterface(REFIID iid, void** out) {
  // Both identifiers get the same IPropertyBag pointer, as COM wants one IUnknown per object.
  const InterfaceEntry table[] = {
      {&IID_IUnknown, static_cast<IPropertyBag*>(this)},
      {&IID_IPropertyBag, static_cast<IPropertyBag*>(this)},
  };
  return QueryInterfaceFromTable(table, iid, out);
}

ULONG TrackProperties::AddRef() { return AddRefRoot(); }

ULONG TrackProperties::Release() {
  const LONG count = ReleaseRoot();
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

void TrackProperties::Bind(IUnknown* parserUnknown, const GrowableArray<StreamInfo>* streams,
                           uint32_t stream) noexcept {
  platform::Locked guard(lock_);
  parserReference_.Assign(parserUnknown);
  streams_ = streams;
  stream_ = stream;
}

HRESULT TrackProperties::Write(LPCOLESTR, VARIANT*) { return E_INVALIDARG; }

// Tries "Type" and "CodecPrivate" first, then the names that belong to the stream's type, and
// "Name" last. E_INVALIDARG from ReadVideo or ReadAudio means they had no answer, so the search
// goes on.
HRESULT TrackProperties::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  if (!name || !value) return E_POINTER;
  // Fails until Bind has supplied the streams, and for an index past the last one.
  if (!streams_ || stream_ >= streams_->Count()) return E_FAIL;
  const StreamInfo& info = (*streams_)[stream_];
  const uint32_t type = TypeOf(info);
  const bool divxSubtitle = type == kTypeSubtitle && info.HasHandler("divx");

  if (NameIs(name, WSTR("Type"))) return SetVariantUI4(value, type);
  if (NameIs(name, WSTR("CodecPrivate"))) {
    if (divxSubtitle) return E_INVALIDARG;
    const SharedBuffer& format = info.format;
    // Only sizes from a WAVEFORMAT up to just under a WAVEFORMATEX are extended; a shorter or
    // longer audio format goes out byte for byte below.
    if (type == kTypeAudio && format.Size() >= WaveFormatEx::kWaveFormatSize &&
        format.Size() < WaveFormatEx::kSize) {
      return AnswerShortWaveFormat(value, format);
    }
    return SetVariantBytes(value, format.Data(), format.Size());
  }
  HRESULT hr = E_INVALIDARG;
  if (type == kTypeVideo) {
    hr = ReadVideo(name, value, info);
  } else if (type == kTypeAudio) {
    hr = ReadAudio(name, value, info);
  } else if (type == kTypeSubtitle && NameIs(name, WSTR("CodecID"))) {
    return SetVariantUtf8(value, divxSubtitle ? "S_DIVX" : "S_TEXT/ASCII");
  }
  // Any other result is final, including the E_FAIL for a VARIANT of the wrong type.
  if (hr != E_INVALIDARG) return hr;
  if (NameIs(name, WSTR("Name"))) {
    // An empty name reads as a missing property, not as an empty string.
    if (info.name.Size() == 0) return E_INVALIDARG;
    // The name ends at its first zero byte; the buffer always holds one after the data.
    return SetVariantUtf8(value, reinterpret_cast<const char*>(info.name.Data()));
  }
  return E_INVALIDARG;
}
