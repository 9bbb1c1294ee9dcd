#include "filecheck/payload_check.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "format/avi_headers.h"
#include "format/chunk_id.h"
#include "format/fourcc.h"
#include "format/little_endian.h"
#include "format/mpeg_audio_frame.h"

namespace filecheck {

namespace {

// Shorter runs are normal in compressed data that ends a frame with padding.
constexpr uint32_t kZeroRunBytes = 4096;
// A run of kZeroRunBytes holds a whole word that begins at a multiple of this stride.
constexpr uint32_t kZeroSampleStride = 512;
static_assert(kZeroSampleStride + 8 <= kZeroRunBytes);
// The longest MPEG audio frame: layer II at 160 kbit/s and 8 kHz, padded. Within this many
// bytes of any point of a stream a frame header begins, and 3 more hold it whole.
constexpr uint32_t kLongestMpegFrame = 2881;
constexpr uint32_t kMpegSyncWindow = kLongestMpegFrame + 3;
// Read at a JPEG frame's end for its end marker, past the zeros that some writers pad with.
constexpr uint32_t kJpegTailBytes = 4096;
constexpr uint32_t kDvNtscFrame = 120000;  // 10 DIF sequences
constexpr uint32_t kDvPalFrame = 144000;   // 12 DIF sequences
constexpr uint32_t kDvHeadBytes = 4;       // the first DIF block's id and the 50 Hz flag
static_assert(kJpegTailBytes <= BlockReader::kBlockSize);

enum class Codec { kNone, kJpeg, kDv, kMpegAudio, kZerosOnly };

enum Fault : unsigned {
  kZeroRun,
  kNoStartMarker,
  kNoEndMarker,
  kNoFrameSync,
  kBadDvHeader,
  kFaultKinds
};

// A fault's name in the counts, and the words of the sentence for one chunk and for many.
struct FaultWords {
  const char* count;
  const char* one;
  const char* many;
  const char* what;
};
constexpr FaultWords kFaultWords[kFaultKinds] = {
    {"zero_runs", "chunk", "chunks", " holding a run of 4096 or more zero bytes"},
    {"no_start_marker", "JPEG frame", "JPEG frames", " without the start marker FF D8"},
    {"no_end_marker", "JPEG frame", "JPEG frames", " without the end marker FF D9"},
    {"no_frame_sync", "MPEG audio chunk", "MPEG audio chunks",
     " without a frame header where one must begin"},
    {"bad_dv_header", "DV frame", "DV frames",
     " whose first DIF block is not the header of a 120000 or 144000-byte frame"},
};

uint32_t UpperCase(uint32_t code) {
  uint32_t upper = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t c = (code >> (8 * i)) & 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    upper |= c << (8 * i);
  }
  return upper;
}

bool IsOneOf(uint32_t code, std::initializer_list<uint32_t> codes) {
  return std::find(codes.begin(), codes.end(), UpperCase(code)) != codes.end();
}

// Only codecs whose data cannot hold what the tests look for: a long run of zeros is normal in
// uncompressed video, PCM and ADPCM silence, so those are not scanned.
Codec CodecOf(const StreamHeader& stream) {
  if (stream.type == FourCC("iavs")) return Codec::kDv;
  if (stream.type == kVideoStreamType) {
    for (const uint32_t code : {stream.compression, stream.handler}) {
      if (IsOneOf(code, {FourCC("MJPG"), FourCC("AVRN"), FourCC("AVDJ"), FourCC("ADJV"),
                         FourCC("DMB1"), FourCC("IJPG"), FourCC("JPGL"), FourCC("SLMJ")})) {
        return Codec::kJpeg;
      }
      if (IsOneOf(code, {FourCC("DVSD"), FourCC("DV25"), FourCC("CDVC"), FourCC("DVC "),
                         FourCC("DVCP"), FourCC("DVPP"), FourCC("DVHD")})) {
        return Codec::kDv;
      }
    }
    // Start codes and emulation prevention keep zeros short inside these.
    if (IsOneOf(stream.compression,
                {FourCC("H264"), FourCC("X264"), FourCC("AVC1"), FourCC("XVID"), FourCC("DIVX"),
                 FourCC("DX50"), FourCC("FMP4"), FourCC("MP4V")})) {
      return Codec::kZerosOnly;
    }
  } else if (stream.type == kAudioStreamType) {
    if (stream.formatTag == kWaveFormatMpeg || stream.formatTag == kWaveFormatMpegLayer3) {
      return Codec::kMpegAudio;
    }
    // AC-3, AAC: every frame begins with a sync word and is shorter than a zero run.
    for (const uint16_t tag : {0x2000, 0x00FF, 0x1610, 0x706D}) {
      if (stream.formatTag == tag) return Codec::kZerosOnly;
    }
  }
  return Codec::kNone;
}

// Damaged chunks of one stream, counted by kind.
struct Tally {
  uint64_t chunks = 0;
  uint64_t firstChunk = 0;  // among the stream's chunks
  uint64_t firstPosition = 0;
  uint64_t kinds[kFaultKinds] = {};

  void Add(unsigned faults, uint64_t chunk, uint64_t position) {
    if (faults == 0) return;
    if (chunks++ == 0) {
      firstChunk = chunk;
      firstPosition = position;
    }
    for (unsigned kind = 0; kind < kFaultKinds; ++kind) {
      if (faults & (1u << kind)) ++kinds[kind];
    }
  }
};

struct StreamTally {
  Codec codec = Codec::kNone;
  uint64_t chunks = 0;          // the stream's chunks seen, palette changes aside
  uint64_t judged = 0;          // of those, the ones the codec's test applies to
  uint64_t fits = 0;            // of those, the ones that look like the codec's data
  uint64_t startWithFrame = 0;  // MPEG audio chunks that begin with a frame header
  // MPEG audio has two rules, chosen at the end: a writer that puts one frame in each chunk
  // (FFmpeg's) wants a header at every chunk's start; others let frames span chunks, and only
  // a chunk longer than the longest frame must hold one. Other codecs count on "spanning".
  Tally spanning;
  Tally framed;
};

// What one chunk's tests found, before it is counted: the walk may still take the chunk back.
struct Verdict {
  bool counted = false;  // a chunk of the stream, palette changes aside, read whole
  bool judged = false;   // long enough for the codec's test
  bool fits = false;
  bool startsWithFrame = false;
  bool frameFound = false;
  unsigned faults = 0;
  unsigned framedFaults = 0;
};

}  // namespace

class PayloadCheck {
 public:
  explicit PayloadCheck(BlockReader& reader) : reader_(reader), tail_(kJpegTailBytes) {}

  void Kept(const FileLayout& layout, size_t index) {
    Commit(layout);
    for (size_t s = tallies_.size(); s < layout.streams.size(); ++s) {
      tallies_.emplace_back();
      tallies_.back().codec = CodecOf(layout.streams[s]);
    }
    const ChunkAt& chunk = layout.moviChunks[index];
    if (chunk.stream >= tallies_.size() || tallies_[chunk.stream].codec == Codec::kNone) return;
    pending_ = Pending{true, index, chunk, Examine(chunk, tallies_[chunk.stream].codec)};
  }

  std::vector<Finding> Finish(const FileLayout& layout) {
    Commit(layout);
    std::vector<Finding> findings;
    for (uint32_t s = 0; s < tallies_.size(); ++s) Report(s, tallies_[s], findings);
    return findings;
  }

 private:
  struct Pending {
    bool waiting = false;
    size_t index = 0;
    ChunkAt chunk;
    Verdict verdict;
  };

  // Counts the chunk examined last, as the walk has left it: taken back by a splice, it is
  // not counted; cut short by a join, it is examined again as it now stands.
  void Commit(const FileLayout& layout) {
    if (!pending_.waiting) return;
    pending_.waiting = false;
    if (pending_.index >= layout.moviChunks.size()) return;
    const ChunkAt& now = layout.moviChunks[pending_.index];
    if (now.position != pending_.chunk.position) return;
    StreamTally& tally = tallies_[now.stream];
    const bool same = now.size == pending_.chunk.size && now.declared == pending_.chunk.declared;
    Count(now, same ? pending_.verdict : Examine(now, tally.codec), tally);
  }

  static void Count(const ChunkAt& chunk, const Verdict& verdict, StreamTally& tally) {
    if (!verdict.counted) return;
    const uint64_t number = tally.chunks++;
    if (!verdict.judged) return;
    ++tally.judged;
    if (verdict.fits) ++tally.fits;
    if (verdict.startsWithFrame) ++tally.startWithFrame;
    unsigned framedFaults = verdict.framedFaults;
    // The parser trims bytes before the first frame of a stream.
    if (tally.codec == Codec::kMpegAudio && !verdict.startsWithFrame &&
        !(number == 0 && verdict.frameFound)) {
      framedFaults |= 1u << kNoFrameSync;
    }
    tally.spanning.Add(verdict.faults, number, chunk.position);
    tally.framed.Add(framedFaults, number, chunk.position);
  }

  Verdict Examine(const ChunkAt& chunk, Codec codec) {
    Verdict verdict;
    // A chunk cut by the file's end is the truncation's finding, not damage inside it.
    if (chunk.size != chunk.declared) return verdict;
    // One view of the header, the first bytes and, for the scan of a frame that fits a
    // block, all of it: the scan needs every byte, the other tests only the first (DV's no
    // more than its first DIF block's id, so that a DV frame costs the walk's small read). The
    // view lasts until the next read, so everything it serves is tested first.
    const bool scansZeros = codec != Codec::kDv;
    const uint32_t headBytes =
        std::min(chunk.size, codec == Codec::kDv ? kDvHeadBytes : kMpegSyncWindow);
    const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t{8} + (scansZeros ? chunk.size : headBytes), BlockReader::kBlockSize));
    const uint8_t* view = reader_.View(chunk.position, first);
    if (!view) return verdict;
    if (IsPaletteChange(LoadLE32(view))) return verdict;
    verdict.counted = true;
    if (chunk.size < 4) return verdict;
    const uint64_t data = chunk.position + 8;
    const uint8_t* head = view + 8;
    const uint32_t inView = first - 8;
    verdict.judged = true;

    switch (codec) {
      case Codec::kJpeg:
        if (head[0] != 0xFF || head[1] != 0xD8) verdict.faults |= 1u << kNoStartMarker;
        break;
      case Codec::kDv:
        if (!IsDvFrameStart(head, chunk.size)) verdict.faults |= 1u << kBadDvHeader;
        verdict.fits = verdict.faults == 0;
        break;
      case Codec::kMpegAudio: {
        const uint32_t window = std::min(headBytes, kMpegSyncWindow);
        verdict.frameFound = FindMpegFrameHeader(head, window) >= 0;
        verdict.startsWithFrame = IsMpegFrameHeader(head);
        verdict.fits = verdict.frameFound;
        if (!verdict.frameFound && chunk.size >= kMpegSyncWindow) {
          verdict.faults |= 1u << kNoFrameSync;
        }
        break;
      }
      case Codec::kZerosOnly:
      case Codec::kNone:
        break;
    }
    // Zeros up to the chunk's end are padding: only a run that data still follows counts.
    const bool scan = scansZeros && chunk.size > kZeroRunBytes;
    uint32_t run = 0;
    bool zeroRun = scan && ZeroRunEnds(head, inView, run);
    // The end marker last among the tests of the view: it may read the frame's tail.
    if (codec == Codec::kJpeg) {
      if (!EndsWithJpegEndMarker(data, chunk.size, head, inView)) {
        verdict.faults |= 1u << kNoEndMarker;
      }
      verdict.fits = verdict.faults == 0;
    }
    if (scan && !zeroRun) zeroRun = ZeroRunFurtherOn(data, chunk.size, inView, run);
    if (zeroRun) {
      verdict.faults |= 1u << kZeroRun;
      verdict.framedFaults |= 1u << kZeroRun;
    }
    return verdict;
  }

  static bool IsPaletteChange(uint32_t id) {
    for (const bool swapped : {false, true}) {
      const StreamChunkId parsed = ParseStreamChunkId(id, swapped);
      if (parsed.numbered) return parsed.kind == ChunkKind::kPaletteChange;
    }
    return false;
  }

  // FF D9 before any zeros at the end. A tail of nothing but zeros says nothing either way.
  // The chunk's first inView bytes are at head.
  bool EndsWithJpegEndMarker(uint64_t data, uint32_t size, const uint8_t* head, uint32_t inView) {
    const uint32_t count = std::min(size, kJpegTailBytes);
    const uint8_t* tail = head + (size - count);
    if (inView < size) {
      if (!reader_.Read(data + (size - count), tail_.data(), count)) return true;
      tail = tail_.data();
    }
    uint32_t end = count;
    while (end > 0 && tail[end - 1] == 0) --end;
    if (end == 0) return true;
    return end >= 2 && tail[end - 2] == 0xFF && tail[end - 1] == 0xD9;
  }

  // The first DIF block of a frame: a header section block (type 0) of sequence 0, channel 0,
  // block 0, in a frame of the size its 50 Hz flag gives.
  static bool IsDvFrameStart(const uint8_t* head, uint32_t size) {
    const bool sectionIsHeader = (head[0] >> 5) == 0;
    const bool firstSequenceAndChannel = (head[1] >> 3) == 0;
    const bool firstBlock = head[2] == 0;
    const uint32_t frameSize = (head[3] & 0x80) ? kDvPalFrame : kDvNtscFrame;
    return sectionIsHeader && firstSequenceAndChannel && firstBlock && size == frameSize;
  }

  // The scan for a run of kZeroRunBytes zeros or more, on from the chunk's first done bytes
  // (with run zeros ending them), a block at a time, in the reader's own block: each byte is
  // copied once.
  bool ZeroRunFurtherOn(uint64_t data, uint32_t size, uint32_t done, uint32_t& run) {
    while (done < size) {
      const uint32_t count = std::min(size - done, BlockReader::kBlockSize);
      const uint8_t* bytes = reader_.View(data + done, count);
      if (!bytes) return false;
      if (ZeroRunEnds(bytes, count, run)) return true;
      done += count;
    }
    return false;
  }

  // Whether a run of zeros, run bytes long before bytes, reaches kZeroRunBytes and ends inside
  // them; run is left at the zeros that end them. Only a word every kZeroSampleStride bytes is
  // looked at, and the bytes around it only where it is zero: a long enough run holds one.
  static bool ZeroRunEnds(const uint8_t* bytes, uint32_t count, uint32_t& run) {
    uint32_t lead = 0;
    while (lead < count && bytes[lead] == 0) ++lead;
    if (lead == count) {
      run += count;
      return false;
    }
    if (run + lead >= kZeroRunBytes) return true;
    // bytes[lead] is not zero: each run after it begins in the block, and stops each scan back.
    uint32_t sample = (lead / kZeroSampleStride + 1) * kZeroSampleStride;
    while (sample < count && count - sample >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes + sample, 8);
      if (word != 0) {
        sample += kZeroSampleStride;
        continue;
      }
      uint32_t from = sample;
      while (bytes[from - 1] == 0) --from;
      uint32_t to = sample + 8;
      while (to < count && bytes[to] == 0) ++to;
      if (to == count) {
        run = to - from;
        return false;
      }
      if (to - from >= kZeroRunBytes) return true;
      sample = (to / kZeroSampleStride + 1) * kZeroSampleStride;
    }
    uint32_t from = count;
    while (bytes[from - 1] == 0) --from;
    run = count - from;
    return false;
  }

  void Report(uint32_t s, const StreamTally& tally, std::vector<Finding>& findings) const {
    // A stream whose chunks mostly do not look like its codec's data is labelled with the
    // wrong codec, or of a variant the tests do not know: its chunks are not judged.
    const bool hasFormatTest = tally.codec != Codec::kZerosOnly;
    if (tally.judged == 0 || (hasFormatTest && tally.fits * 2 <= tally.judged)) return;
    // Where frames span chunks, few chunks begin with a header; three in four is one frame each.
    const bool framed =
        tally.codec == Codec::kMpegAudio && tally.startWithFrame * 4 >= tally.judged * 3;
    const Tally& damage = framed ? tally.framed : tally.spanning;
    if (damage.chunks == 0) return;
    Finding finding{"payload",
                    Severity::kWarning,
                    s,
                    damage.firstPosition,
                    {{"chunks", damage.chunks}, {"first_chunk", damage.firstChunk}},
                    {}};
    std::string kinds;
    for (unsigned kind = 0; kind < kFaultKinds; ++kind) {
      const uint64_t count = damage.kinds[kind];
      if (count == 0) continue;
      const FaultWords& words = kFaultWords[kind];
      finding.counts.emplace_back(words.count, count);
      if (!kinds.empty()) kinds += ", ";
      kinds += std::to_string(count) + " " + (count == 1 ? words.one : words.many) + words.what;
    }
    const std::string where = "byte " + std::to_string(damage.firstPosition) + " (chunk " +
                              std::to_string(damage.firstChunk) + " of the stream)";
    finding.text = "Stream " + std::to_string(s) + " has " +
                   (damage.chunks == 1 ? "1 damaged chunk, at " + where
                                       : std::to_string(damage.chunks) +
                                             " damaged chunks, the first at " + where) +
                   ": " + kinds + ". A decoder shows or plays them broken.";
    findings.push_back(std::move(finding));
  }

  BlockReader& reader_;
  std::vector<StreamTally> tallies_;
  Pending pending_;
  std::vector<uint8_t> tail_;  // a JPEG frame's last bytes, where it is longer than a block
};

PayloadScan::PayloadScan(BlockReader& reader) : check_(std::make_unique<PayloadCheck>(reader)) {}

PayloadScan::~PayloadScan() = default;

void PayloadScan::Kept(const FileLayout& layout, size_t index) { check_->Kept(layout, index); }

void PayloadScan::Finish(const FileLayout& layout) { findings_ = check_->Finish(layout); }

}  // namespace filecheck
