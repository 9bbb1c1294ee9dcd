// MP3 streams whose first chunks begin inside a frame: the bytes before the first frame
// header cannot be decoded, so they are cut off and the stream's times move by their length.

#include "index/mpeg_audio.h"

#include "format/mpeg_audio_frame.h"
#include "index/time_base.h"
#include "platform/heap.h"

namespace {

// Leading chunks without a header are dropped until this many bytes are gone.
constexpr uint32_t kMaxDroppedBytes = 65536;
// Real MP3 chunks hold a fraction of a second; a larger one is not probed.
constexpr uint32_t kMaxProbeBytes = 16u << 20;

}  // namespace

void TrimMpegAudioStreams(IByteSource* source, const GrowableArray<StreamInfo>& streams,
                          GrowableArray<IndexList>& indexLists) noexcept {
  for (uint32_t i = 0; i < streams.Count(); ++i) {
    const StreamInfo& info = streams[i];
    const WaveFormatEx format = WaveFormatEx::Parse(info.format.Data(), info.format.Size());
    if (IsTrimmedMpegAudio(info.header.fccType, format.wFormatTag, info.format.Size())) {
      TrimMpegAudioStart(source, info.header, indexLists[i], format);
    }
  }
}

void TrimMpegAudioStart(IByteSource* source, const StreamHeader& header, IndexList& list,
                        const WaveFormatEx& format) noexcept {
  const uint32_t blockAlign = format.nBlockAlign ? format.nBlockAlign : 1;
  const uint32_t avgBytesPerSec = format.nAvgBytesPerSec ? format.nAvgBytesPerSec : 1;
  const uint32_t samplesPerSec = format.nSamplesPerSec ? format.nSamplesPerSec : 1;
  uint32_t dropped = 0;

  // Chunks to drop from the front are counted first and removed in one pass.
  const uint32_t count = list.entries.Count();
  uint32_t drop = 0;
  uint32_t block = 0;
  bool stoppedByCount = false;
  while (drop < count) {
    while (block + 1 < list.blocks.Count() && list.blocks[block + 1].firstEntry <= drop) ++block;
    IndexEntry& entry = list.entries[drop];
    const uint32_t length = entry.Length();
    uint8_t* bytes =
        length <= kMaxProbeBytes ? static_cast<uint8_t*>(platform::Allocate(length)) : nullptr;
    if (!bytes) break;
    ULONG delivered = length;
    const HRESULT hr = source->ReadAt(list.BaseOffset(block) + entry.dataOffset, bytes, &delivered);
    const int32_t r =
        SUCCEEDED(hr) && delivered == length ? FindMpegFrameHeader(bytes, length) : -2;
    platform::Free(bytes);
    if (r == -2 || r == 0) break;
    if (r > 0) {
      const double nanoseconds =
          header.dwSampleSize == 0
              ? static_cast<double>(header.dwScale) * r / blockAlign * 1e9 / samplesPerSec
              : static_cast<double>(r) * 1e9 / avgBytesPerSec;
      list.timeOffset = TruncateToInt64(nanoseconds);
      entry.dataOffset += static_cast<uint32_t>(r);
      entry.sizeAndKey -= static_cast<uint32_t>(r);
      break;
    }
    ++drop;
    dropped += length;
    if (dropped >= kMaxDroppedBytes) {
      stoppedByCount = true;
      break;
    }
  }
  if (drop == 0) return;
  // The blocks whose entries are all gone go too, except one that the byte count emptied as
  // it stopped: it keeps its span of time (a seek into it goes on to the next block).
  uint32_t emptied = 0;
  while (emptied < list.blocks.Count() && list.EntriesEnd(emptied) <= drop) ++emptied;
  const bool keepLast = stoppedByCount && emptied > 0 && list.EntriesEnd(emptied - 1) == drop;
  list.RemoveFront(drop, keepLast ? emptied - 1 : emptied);
}
