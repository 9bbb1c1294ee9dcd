// Byte fixtures for AVI files: the low-level pieces (chunks, lists, the header structures,
// the indexes) for tests that lay out a file by hand, and AviFileBuilder, which lays out a
// whole file from streams and packets and tells where every payload landed.
//
// All multi-byte values are little-endian. The structure functions (Avih, Strh,
// BitmapInfoHeader, WaveFormatEx, SuperIndex, StandardIndex) return a chunk's data without
// its header, so a test can cut or damage it before wrapping it with Chunk(); the container
// functions (Chunk, List, Riff, Junk, Strl, Idx1, Info) return whole chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/avi_headers.h"
#include "format/fourcc.h"
#include "format/index_flags.h"

namespace fixture {

// A FourCC, written as its four characters ("movi") or as its value.
struct FourCC {
  uint32_t value = 0;

  constexpr FourCC() = default;
  constexpr FourCC(uint32_t v) : value(v) {}  // NOLINT: a value is a FourCC
  constexpr FourCC(const char (&text)[5])     // NOLINT: so is a four-letter literal
      : value(::FourCC(text)) {}
  // Exactly four characters; anything else throws std::invalid_argument.
  static FourCC FromString(std::string_view text);
  std::string ToString() const;

  constexpr bool operator==(FourCC other) const { return value == other.value; }
  constexpr bool operator!=(FourCC other) const { return value != other.value; }
};
std::ostream& operator<<(std::ostream& out, FourCC fourcc);

// "00dc", "01wb": a stream's chunk id. Streams are numbered in decimal, as AVI writers do.
FourCC StreamChunkId(size_t stream, std::string_view twoCC);
// "ix00": the id of a stream's standard index chunks.
FourCC IndexChunkId(size_t stream);

// A growable byte buffer with little-endian appends and patches at an offset.
class Bytes {
 public:
  using value_type = uint8_t;
  using const_iterator = std::vector<uint8_t>::const_iterator;

  Bytes() = default;
  Bytes(std::initializer_list<uint8_t> bytes) : bytes_(bytes) {}
  explicit Bytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // The characters of text, without a terminator.
  static Bytes FromString(std::string_view text);

  Bytes& U8(uint8_t v);
  Bytes& Le16(uint16_t v);
  Bytes& Le32(uint32_t v);
  Bytes& Le64(uint64_t v);
  Bytes& Fcc(FourCC v);
  Bytes& Raw(const void* data, size_t count);
  Bytes& Raw(const Bytes& other);
  Bytes& Raw(const std::vector<Bytes>& parts);
  Bytes& Raw(std::string_view text);
  Bytes& Zeros(size_t count);
  Bytes& Fill(size_t count, uint8_t value);

  // Overwrite bytes already written; out of range throws std::out_of_range.
  Bytes& PatchU8(size_t offset, uint8_t v);
  Bytes& PatchLe16(size_t offset, uint16_t v);
  Bytes& PatchLe32(size_t offset, uint32_t v);
  Bytes& PatchLe64(size_t offset, uint64_t v);
  Bytes& PatchFcc(size_t offset, FourCC v);
  // Keeps the first count bytes.
  Bytes& Truncate(size_t count);

  uint16_t ReadLe16(size_t offset) const;
  uint32_t ReadLe32(size_t offset) const;
  uint64_t ReadLe64(size_t offset) const;
  FourCC ReadFcc(size_t offset) const;
  Bytes Slice(size_t offset, size_t count) const;

  size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  const uint8_t* data() const noexcept { return bytes_.data(); }
  uint8_t* data() noexcept { return bytes_.data(); }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  const_iterator begin() const noexcept { return bytes_.begin(); }
  const_iterator end() const noexcept { return bytes_.end(); }
  const std::vector<uint8_t>& Vector() const noexcept { return bytes_; }

  bool operator==(const Bytes& other) const { return bytes_ == other.bytes_; }
  bool operator!=(const Bytes& other) const { return bytes_ != other.bytes_; }

 private:
  void Check(size_t offset, size_t count) const;

  std::vector<uint8_t> bytes_;
};
Bytes operator+(Bytes left, const Bytes& right);
// gtest prints Bytes as hex.
void PrintTo(const Bytes& bytes, std::ostream* out);

// count bytes that differ from packet to packet with the seed and never repeat with a shift,
// so a payload read from the wrong place never passes for the right one.
Bytes Pattern(size_t count, uint32_t seed);

template <class... Parts>
Bytes Concat(const Parts&... parts) {
  Bytes out;
  (out.Raw(parts), ...);
  return out;
}

// --- Chunks and lists ---

// The 8-byte header, the data, and a pad byte when the data's length is odd.
Bytes Chunk(FourCC id, const Bytes& data);
// A chunk whose header declares declaredSize whatever data holds, for damaged files; the
// data is padded to even length when pad is set.
Bytes ChunkDeclaring(FourCC id, uint32_t declaredSize, const Bytes& data, bool pad = true);
// "LIST"/"RIFF", the size of type + body, type, body (already whole chunks).
Bytes Container(FourCC id, FourCC type, const Bytes& body);

template <class... Parts>
Bytes List(FourCC type, const Parts&... children) {
  return Container("LIST", type, Concat(children...));
}
template <class... Parts>
Bytes Riff(FourCC form, const Parts&... children) {
  return Container("RIFF", form, Concat(children...));
}
Bytes Junk(size_t count);
Bytes Junk(const Bytes& data);

// --- Header structures: data without the chunk header ---

// The flags under the names the fixtures have always used.
constexpr uint32_t kAvifHasIndex = MainHeader::kHasIndex;
constexpr uint32_t kAvifMustUseIndex = MainHeader::kMustUseIndex;
constexpr uint32_t kAvifIsInterleaved = MainHeader::kIsInterleaved;
constexpr uint32_t kAviifList = kLegacyIndexList;
constexpr uint32_t kAviifKeyframe = kLegacyIndexKeyframe;
constexpr uint32_t kAviifNoTime = kLegacyIndexNoTime;
using ::kStandardIndexNotKeyframe;

struct AvihFields {
  uint32_t microSecPerFrame = 40000;
  uint32_t maxBytesPerSec = 0;
  uint32_t paddingGranularity = 0;
  uint32_t flags = kAvifHasIndex;
  uint32_t totalFrames = 0;
  uint32_t initialFrames = 0;
  uint32_t streams = 1;
  uint32_t suggestedBufferSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t reserved[4] = {0, 0, 0, 0};
};
// MainAVIHeader: 56 bytes.
Bytes Avih(const AvihFields& fields = {});

struct StrhFields {
  FourCC type = "vids";
  FourCC handler{};
  uint32_t flags = 0;
  uint16_t priority = 0;
  uint16_t language = 0;
  uint32_t initialFrames = 0;
  uint32_t scale = 1;
  uint32_t rate = 25;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t quality = 0xFFFFFFFFu;
  uint32_t sampleSize = 0;
  int16_t frame[4] = {0, 0, 0, 0};  // left, top, right, bottom
};
// AVISTREAMHEADER without its chunk header: 56 bytes.
Bytes Strh(const StrhFields& fields = {});

struct BitmapInfoHeaderFields {
  std::optional<uint32_t> size{};  // biSize; unset: 40 + extra
  int32_t width = 320;
  int32_t height = 240;
  uint16_t planes = 1;
  uint16_t bitCount = 24;
  FourCC compression{};  // 0: BI_RGB
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
  Bytes extra{};  // after the 40 bytes: a palette or codec data
};
Bytes BitmapInfoHeader(const BitmapInfoHeaderFields& fields = {});

struct WaveFormatFields {
  uint16_t formatTag = kWaveFormatPcm;
  uint16_t channels = 2;
  uint32_t samplesPerSec = 44100;
  uint32_t avgBytesPerSec = 176400;
  uint16_t blockAlign = 4;
  uint16_t bitsPerSample = 16;
  std::optional<uint16_t> cbSize{};  // unset: extra.size()
  Bytes extra{};
};
// PCM fields with blockAlign and avgBytesPerSec worked out.
WaveFormatFields Pcm(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample);
// MPEG layer-3 fields (format tag 0x55, no bits per sample), without MPEGLAYER3WAVEFORMAT's own.
WaveFormatFields Mp3(uint16_t blockAlign, uint32_t samplesPerSec = 44100,
                     uint32_t avgBytesPerSec = 16000, uint16_t channels = 2);
// WAVEFORMATEX: 18 bytes then extra.
Bytes WaveFormatEx(const WaveFormatFields& fields = {});
// PCMWAVEFORMAT: 16 bytes, no cbSize.
Bytes PcmWaveFormat(const WaveFormatFields& fields = {});
// WAVEFORMAT: 14 bytes, no wBitsPerSample.
Bytes WaveFormat(const WaveFormatFields& fields = {});

// LIST "strl": strh, strf, the extra chunks (whole chunks, such as "strd"), a "strn" holding
// name and its terminating zero, and an "indx" holding indx.
Bytes Strl(const Bytes& strh, const Bytes& strf, const std::optional<std::string>& name = {},
           const std::optional<Bytes>& indx = {}, const std::vector<Bytes>& extraChunks = {});

// LIST "hdrl": the "avih" chunk holding avih, then the strls and whatever else follows.
template <class... Parts>
Bytes Hdrl(const Bytes& avih, const Parts&... rest) {
  return List("hdrl", Chunk("avih", avih), rest...);
}

// LIST "odml" holding a 248-byte "dmlh" that starts with dwTotalFrames.
Bytes OdmlList(uint32_t totalFrames);

struct InfoTag {
  FourCC id{};
  std::string text{};
};
// LIST "INFO": one chunk per tag holding its text and a terminating zero.
Bytes Info(const std::vector<InfoTag>& tags);

// --- Indexes ---

struct Idx1Entry {
  FourCC chunkId{};
  uint32_t flags = 0;
  uint32_t offset = 0;  // of the chunk header
  uint32_t size = 0;    // of the chunk data
};
// The whole "idx1" chunk.
Bytes Idx1(const std::vector<Idx1Entry>& entries);

struct SuperIndexEntry {
  uint64_t offset = 0;  // of the standard index chunk's header, from the RIFF header
  uint32_t size = 0;    // of that chunk, header included
  uint32_t duration = 0;
};
struct SuperIndexFields {
  FourCC chunkId{};  // the stream's data chunk id
  std::vector<SuperIndexEntry> entries{};
  uint32_t slots = 0;  // entries written, the unused ones zero; 0: entries.size()
  uint16_t longsPerEntry = 4;
  uint8_t subType = 0;
  uint8_t type = 0;                        // AVI_INDEX_OF_INDEXES
  std::optional<uint32_t> entriesInUse{};  // unset: entries.size()
};
// The data of an "indx" super index: 24 bytes, then 16 per slot.
Bytes SuperIndex(const SuperIndexFields& fields);

struct StandardIndexEntry {
  uint32_t offset = 0;  // of the chunk's data (not its header), from baseOffset
  uint32_t size = 0;    // of the chunk's data; bit 31 is added for a non-keyframe
  bool keyframe = true;
};
struct StandardIndexFields {
  FourCC chunkId{};
  uint64_t baseOffset = 0;
  std::vector<StandardIndexEntry> entries{};
  uint16_t longsPerEntry = 2;
  uint8_t subType = 0;
  uint8_t type = 1;                        // AVI_INDEX_OF_CHUNKS
  std::optional<uint32_t> entriesInUse{};  // unset: entries.size()
};
// The data of an "ix##" chunk, or of an "indx" that holds a standard index: 24 bytes, then 8
// per entry.
Bytes StandardIndex(const StandardIndexFields& fields);

// A whole file of one audio stream counted one unit per byte, indexed by `indexes` standard
// indexes of `perIndex` chunks of 0x7FFFFFFF bytes each that the file does not hold: past two
// chunks its unit counts wrap at 32 bits, and a seek finds its entry block by block.
Bytes WrappingUnitsAudio(uint32_t indexes, uint32_t perIndex);

// --- A whole file ---

struct StreamDesc {
  FourCC type = "vids";
  FourCC handler{};
  uint32_t scale = 1;
  uint32_t rate = 25;
  uint32_t sampleSize = 0;
  Bytes format{};  // the "strf" data
  std::optional<std::string> name{};
  // The chunk id's last two characters; empty: "dc" for vids, "wb" for auds, "tx" for txts,
  // "dc" for anything else.
  std::string twoCC{};
  std::vector<Bytes> extraChunks{};  // whole chunks in the strl after strf
  // Applied last to the header the builder filled in.
  std::function<void(StrhFields&)> editStrh{};
};
StreamDesc VideoStream(FourCC compression, int32_t width, int32_t height, uint32_t scale = 1,
                       uint32_t rate = 25);
// An "auds" stream on the time base rate / scale whose "strf" is the WAVEFORMATEX of format.
StreamDesc AudioStream(const WaveFormatFields& format, uint32_t scale, uint32_t rate,
                       uint32_t sampleSize = 0);
// scale blockAlign, rate avgBytesPerSec, sampleSize blockAlign, as PCM streams are written.
StreamDesc PcmAudioStream(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample);

enum class Idx1Offsets {
  kMoviRelative,  // from the "movi" FourCC of the first LIST movi
  kAbsolute,      // from the RIFF header
};

struct BuiltPacket {
  size_t stream = 0;
  size_t indexInStream = 0;
  FourCC chunkId{};
  uint64_t headerPosition = 0;   // in the built bytes, prefix included
  uint64_t payloadPosition = 0;  // in the built bytes, prefix included
  Bytes payload{};
  bool keyframe = true;
  size_t segment = 0;  // 0: RIFF "AVI "; 1 on: the RIFF "AVIX" segments
};

struct BuiltAvi {
  Bytes bytes{};
  uint64_t startOffset = 0;                // where the RIFF header is: the prefix's length
  std::vector<BuiltPacket> packets{};      // in file order
  std::vector<uint64_t> moviPositions{};   // each segment's "movi" FourCC, in the built bytes
  std::optional<uint64_t> idx1Position{};  // the "idx1" header, in the built bytes

  std::vector<BuiltPacket> PacketsOf(size_t stream) const;
  const std::vector<uint8_t>& Vector() const noexcept { return bytes.Vector(); }
};

// Every offset written into the file counts from the RIFF header, so a prefix only moves the
// positions that BuiltAvi records. OpenDML standard indexes sit at the end of each segment's
// LIST movi, one per run of up to entriesPerStandardIndex packets of a stream, with
// qwBaseOffset at the header of the run's first chunk.
class AviFileBuilder {
 public:
  // Returns the stream's number.
  size_t AddStream(StreamDesc stream);

  // Packets go into LIST movi in the order they are added.
  AviFileBuilder& AddPacket(size_t stream, Bytes payload, bool keyframe = true);
  // A payload of size bytes of Pattern, seeded by the packet's place in the file.
  AviFileBuilder& AddPacket(size_t stream, uint32_t size, bool keyframe = true);
  // Whole bytes into LIST movi at this point, in no index: JUNK, a stray chunk, a "rec " list.
  AviFileBuilder& AddMoviChunk(Bytes chunk);
  // Later packets go into a new RIFF "AVIX" with its own LIST movi.
  AviFileBuilder& StartSegment();

  // Between LIST hdrl and LIST movi: one LIST INFO holding the tags, then the JUNK chunks.
  AviFileBuilder& AddInfo(FourCC id, std::string text);
  AviFileBuilder& AddJunk(size_t size);

  AviFileBuilder& WithIdx1(Idx1Offsets offsets = Idx1Offsets::kMoviRelative);
  AviFileBuilder& WithOpenDmlIndex(uint32_t entriesPerStandardIndex);
  // LIST "odml"/"dmlh" in LIST hdrl after the strls.
  AviFileBuilder& WithOdmlHeader(bool on = true);
  AviFileBuilder& WithPrefix(Bytes prefix);
  AviFileBuilder& WithStartOffset(size_t count, uint8_t fill = 0xA5);
  // Applied last to the main header the builder filled in.
  AviFileBuilder& EditAvih(std::function<void(AvihFields&)> edit);

  BuiltAvi Build() const;

 private:
  struct Item {
    bool isPacket = false;
    size_t stream = 0;
    Bytes bytes;  // a packet's payload or a whole movi chunk
    bool keyframe = true;
    size_t segment = 0;
  };

  std::vector<StreamDesc> streams_;
  std::vector<Item> items_;
  size_t segment_ = 0;
  std::vector<InfoTag> infoTags_;
  std::vector<size_t> junkSizes_;
  std::optional<Idx1Offsets> idx1_;
  uint32_t entriesPerStandardIndex_ = 0;
  bool odmlHeader_ = false;
  Bytes prefix_;
  std::function<void(AvihFields&)> editAvih_;
};

}  // namespace fixture
