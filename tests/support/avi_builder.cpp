/*
 * Builds AVI files in memory, byte by byte, so that a test can know where each piece landed. Bytes
 * is the base: its appenders and patchers write little-endian values and return the object for
 * chaining. Free functions wrap such buffers into chunks, lists, headers and indexes, nesting from
 * the inside out. AviFileBuilder gathers streams, packets and options without writing anything,
 * and its Build lays them out in one pass, then goes back to fill in sizes and index positions
 * that were unknown at first. A stream has to be added before its packets, and StartSegment
 * affects just the items added after it.
 */
#include "support/avi_builder.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace fixture {

// --- FourCC ---

FourCC FourCC::FromString(std::string_view text) {
  // Exactly four characters are required, since they fill the four bytes of the 32-bit value;
  // shorter codes have to be padded by the caller, for example with a trailing space.
  if (text.size() != 4) throw std::invalid_argument("a FourCC has four characters");
  const char code[5] = {text[0], text[1], text[2], text[3], 0};
  return FourCC(::FourCC(code));
}

std::string FourCC::ToString() const {
  std::string text;
  // The first character sits in the lowest byte, so writing the value with Le32 puts the
  // characters into the file in reading order.
  for (int i = 0; i < 4; ++i) text += static_cast<char>((value >> (8 * i)) & 0xFF);
  return text;
}

std::ostream& operator<<(std::ostream& out, FourCC fourcc) {
  const std::string text = fourcc.ToString();
  // A code with a control or non-ASCII byte is shown as its number instead, which keeps test
  // failure messages readable.
  const bool printable =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  if (printable) return out << '"' << text << '"';
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(fourcc.value));
  return out << hex;
}

// Joins a two-digit stream number to the two-letter code: stream 1 with "wb" gives "01wb". Two
// decimal digits are all the id has room for, hence the limit of 99.
FourCC StreamChunkId(size_t stream, std::string_view twoCC) {
  if (stream > 99 || twoCC.size() != 2) throw std::invalid_argument("stream 0-99, two letters");
  std::string id;
  id += static_cast<char>('0' + stream / 10);
  id += static_cast<char>('0' + stream % 10);
  id += twoCC;
  return FourCC::FromString(id);
}

// Puts the digits after the prefix, the reverse of StreamChunkId: stream 1 gives "ix01".
FourCC IndexChunkId(size_t stream) {
  if (stream > 99) throw std::invalid_argument("stream 0-99");
  std::string id = "ix";
  id += static_cast<char>('0' + stream / 10);
  id += static_cast<char>('0' + stream % 10);
  return FourCC::FromString(id);
}

// --- Bytes ---

Bytes Bytes::FromString(std::string_view text) { return Bytes().Raw(text); }

Bytes& Bytes::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

Bytes& Bytes::Le16(uint16_t v) {
  // Shifting a value out lowest byte first fixes the file order whatever the host's own byte
  // order; 0x1234 becomes 34 12.
  for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

Bytes& Bytes::Le32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

Bytes& Bytes::Le64(uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

// Goes through Le32 because the value already holds its first character in the low byte.
Bytes& Bytes::Fcc(FourCC v) { return Le32(v.value); }

Bytes& Bytes::Raw(const void* data, size_t count) {
  const uint8_t* begin = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), begin, begin + count);
  return *this;
}

Bytes& Bytes::Raw(const Bytes& other) {
  bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
  return *this;
}

Bytes& Bytes::Raw(const std::vector<Bytes>& parts) {
  for (const Bytes& part : parts) Raw(part);
  return *this;
}

Bytes& Bytes::Raw(std::string_view text) { return Raw(text.data(), text.size()); }

Bytes& Bytes::Zeros(size_t count) { return Fill(count, 0); }

Bytes& Bytes::Fill(size_t count, uint8_t value) {
  bytes_.insert(bytes_.end(), count, value);
  return *this;
}

void Bytes::Check(size_t offset, size_t count) const {
  // Compares count with the room left rather than adding it to offset, as the sum could wrap
  // around and pass. The first test keeps that subtraction from going below zero. A count of zero
  // at the very end is accepted.
  if (offset > bytes_.size() || count > bytes_.size() - offset) {
    throw std::out_of_range("fixture::Bytes: offset " + std::to_string(offset) + " + " +
                            std::to_string(count) + " past " + std::to_string(bytes_.size()));
  }
}

// The patchers overwrite bytes that already exist and never extend the buffer; a range reaching
// past the end throws before anything is changed.
Bytes& Bytes::PatchU8(size_t offset, uint8_t v) {
  Check(offset, 1);
  bytes_[offset] = v;
  return *this;
}

Bytes& Bytes::PatchLe16(size_t offset, uint16_t v) {
  Check(offset, 2);
  for (int i = 0; i < 2; ++i) bytes_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  return *this;
}

Bytes& Bytes::PatchLe32(size_t offset, uint32_t v) {
  Check(offset, 4);
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  return *this;
}

Bytes& Bytes::PatchLe64(size_t offset, uint64_t v) {
  Check(offset, 8);
  for (int i = 0; i < 8; ++i) bytes_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  return *this;
}

Bytes& Bytes::PatchFcc(size_t offset, FourCC v) { return PatchLe32(offset, v.value); }

Bytes& Bytes::Truncate(size_t count) {
  // Only shortens: a count at or beyond the current size leaves the buffer as it is.
  if (count < bytes_.size()) bytes_.resize(count);
  return *this;
}

uint16_t Bytes::ReadLe16(size_t offset) const {
  Check(offset, 2);
  return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t Bytes::ReadLe32(size_t offset) const {
  Check(offset, 4);
  uint32_t v = 0;
  // Starts at the highest byte and shifts it up as lower ones join, undoing what Le32 wrote.
  for (int i = 3; i >= 0; --i) v = v << 8 | bytes_[offset + i];
  return v;
}

uint64_t Bytes::ReadLe64(size_t offset) const {
  Check(offset, 8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes_[offset + i];
  return v;
}

FourCC Bytes::ReadFcc(size_t offset) const { return FourCC(ReadLe32(offset)); }

Bytes Bytes::Slice(size_t offset, size_t count) const {
  // The range is checked before the iterators are formed, because an iterator past the end would
  // be undefined behaviour.
  Check(offset, count);
  return Bytes(std::vector<uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + count));
}

// Takes left by value, so the append works on a copy and neither operand of the caller changes.
Bytes operator+(Bytes left, const Bytes& right) {
  left.Raw(right);
  return left;
}

void PrintTo(const Bytes& bytes, std::ostream* out) {
  // Caps the dump so that a failed comparison of large files stays short; the full size is still
  // printed first.
  constexpr size_t kShown = 64;
  *out << bytes.size() << " bytes {";
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02X", i ? " " : "", bytes[i]);
    *out << hex;
  }
  if (bytes.size() > kShown) *out << " ...";
  *out << "}";
}

// Makes repeatable filler: the same seed and count give the same bytes, and a shorter pattern is
// the beginning of a longer one with the same seed.
Bytes Pattern(size_t count, uint32_t seed) {
  Bytes out;
  uint32_t state = seed * 2654435761u + 0x9E3779B9u;
  for (size_t i = 0; i < count; ++i) {
    // xorshift32: no shifted copy of one stream equals another.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Takes the top byte of each 32-bit state, so one generator step yields one output byte.
    out.U8(static_cast<uint8_t>(state >> 24));
  }
  return out;
}

// --- Chunks and lists ---

Bytes Chunk(FourCC id, const Bytes& data) {
  // Declares the true data size and lets the pad byte follow when that size is odd.
  return ChunkDeclaring(id, static_cast<uint32_t>(data.size()), data, true);
}

// Keeps the declared size separate from the data, so the two may disagree on purpose. Nothing here
// compares them.
Bytes ChunkDeclaring(FourCC id, uint32_t declaredSize, const Bytes& data, bool pad) {
  Bytes out;
  out.Fcc(id).Le32(declaredSize).Raw(data);
  // RIFF chunks start on even offsets, and the pad byte is not part of the declared size. Three
  // data bytes with pad on give 8 + 3 + 1 = 12 bytes in total, while the size field that Chunk
  // writes says 3.
  if (pad && data.size() % 2) out.U8(0);
  return out;
}

Bytes Container(FourCC id, FourCC type, const Bytes& body) {
  Bytes out;
  // The size covers the four-byte type as well as the body, but not the id or the size field
  // itself. A 20-byte body is declared as 24 and takes 32 bytes.
  out.Fcc(id).Le32(static_cast<uint32_t>(4 + body.size())).Fcc(type).Raw(body);
  return out;
}

Bytes Junk(size_t count) { return Chunk("JUNK", Bytes().Zeros(count)); }
Bytes Junk(const Bytes& data) { return Chunk("JUNK", data); }

// --- Header structures ---

Bytes Avih(const AvihFields& f) {
  Bytes out;
  out.Le32(f.microSecPerFrame)
      .Le32(f.maxBytesPerSec)
      .Le32(f.paddingGranularity)
      .Le32(f.flags)
      .Le32(f.totalFrames)
      .Le32(f.initialFrames)
      .Le32(f.streams)
      .Le32(f.suggestedBufferSize)
      .Le32(f.width)
      .Le32(f.height);
  for (uint32_t r : f.reserved) out.Le32(r);
  return out;
}

Bytes Strh(const StrhFields& f) {
  Bytes out;
  out.Fcc(f.type)
      .Fcc(f.handler)
      .Le32(f.flags)
      .Le16(f.priority)
      .Le16(f.language)
      .Le32(f.initialFrames)
      .Le32(f.scale)
      .Le32(f.rate)
      .Le32(f.start)
      .Le32(f.length)
      .Le32(f.suggestedBufferSize)
      .Le32(f.quality)
      .Le32(f.sampleSize);
  // The edges are signed; the cast keeps their two's complement bits, so negative values are
  // written unchanged.
  for (int16_t edge : f.frame) out.Le16(static_cast<uint16_t>(edge));
  return out;
}

Bytes BitmapInfoHeader(const BitmapInfoHeaderFields& f) {
  Bytes out;
  // The fixed fields take 40 bytes and the extra data counts towards the size as well, so 10 extra
  // bytes declare 50. A size set by the caller wins, even if it doesn't match what follows.
  out.Le32(f.size.value_or(static_cast<uint32_t>(40 + f.extra.size())))
      .Le32(static_cast<uint32_t>(f.width))
      .Le32(static_cast<uint32_t>(f.height))
      .Le16(f.planes)
      .Le16(f.bitCount)
      .Fcc(f.compression)
      .Le32(f.sizeImage)
      .Le32(static_cast<uint32_t>(f.xPelsPerMeter))
      .Le32(static_cast<uint32_t>(f.yPelsPerMeter))
      .Le32(f.clrUsed)
      .Le32(f.clrImportant)
      .Raw(f.extra);
  return out;
}

WaveFormatFields Pcm(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample) {
  WaveFormatFields f;
  f.formatTag = kWaveFormatPcm;
  f.channels = channels;
  f.samplesPerSec = samplesPerSec;
  f.bitsPerSample = bitsPerSample;
  // Rounds the bits up to whole bytes per channel: 24-bit stereo gives 2 * 3 = 6, and 12-bit mono
  // gives 2.
  f.blockAlign = static_cast<uint16_t>(channels * ((bitsPerSample + 7) / 8));
  // Needs blockAlign from the line before. At 48000 samples per second and 6 bytes per block this
  // is 288000.
  f.avgBytesPerSec = samplesPerSec * f.blockAlign;
  return f;
}

WaveFormatFields Mp3(uint16_t blockAlign, uint32_t samplesPerSec, uint32_t avgBytesPerSec,
                     uint16_t channels) {
  WaveFormatFields f;
  f.formatTag = kWaveFormatMpegLayer3;
  f.channels = channels;
  f.samplesPerSec = samplesPerSec;
  f.avgBytesPerSec = avgBytesPerSec;
  f.blockAlign = blockAlign;
  // Compressed audio has no fixed number of bits per sample, so the field is zero.
  f.bitsPerSample = 0;
  return f;
}

// Writes the 14 bytes common to the three wave layouts. PcmWaveFormat adds the bit depth to reach
// 16, and WaveFormatEx adds the extra size and the extra data, for 18 bytes or more.
Bytes WaveFormat(const WaveFormatFields& f) {
  Bytes out;
  out.Le16(f.formatTag)
      .Le16(f.channels)
      .Le32(f.samplesPerSec)
      .Le32(f.avgBytesPerSec)
      .Le16(f.blockAlign);
  return out;
}

Bytes PcmWaveFormat(const WaveFormatFields& f) {
  Bytes out = WaveFormat(f);
  out.Le16(f.bitsPerSample);
  return out;
}

Bytes WaveFormatEx(const WaveFormatFields& f) {
  Bytes out = PcmWaveFormat(f);
  // The declared extra size can be overridden, but the extra data is written in full either way.
  out.Le16(f.cbSize.value_or(static_cast<uint16_t>(f.extra.size()))).Raw(f.extra);
  return out;
}

// The index chunk has to stay last in the list: Build finds the super index by counting back from
// the end of the returned bytes.
Bytes Strl(const Bytes& strh, const Bytes& strf, const std::optional<std::string>& name,
           const std::optional<Bytes>& indx, const std::vector<Bytes>& extraChunks) {
  Bytes body = Chunk("strh", strh) + Chunk("strf", strf);
  body.Raw(extraChunks);
  // The terminating zero is part of the string's data and so of its declared size: "abc" declares
  // 4 bytes.
  if (name) body.Raw(Chunk("strn", Bytes::FromString(*name).U8(0)));
  if (indx) body.Raw(Chunk("indx", *indx));
  return Container("LIST", "strl", body);
}

Bytes OdmlList(uint32_t totalFrames) {
  // Only the first four bytes carry the frame count; the zeros bring the chunk's data to 248
  // bytes.
  return List("odml", Chunk("dmlh", Bytes().Le32(totalFrames).Zeros(244)));
}

Bytes Info(const std::vector<InfoTag>& tags) {
  Bytes body;
  for (const InfoTag& tag : tags) body.Raw(Chunk(tag.id, Bytes::FromString(tag.text).U8(0)));
  return Container("LIST", "INFO", body);
}

// --- Indexes ---

Bytes Idx1(const std::vector<Idx1Entry>& entries) {
  Bytes data;
  for (const Idx1Entry& e : entries) data.Fcc(e.chunkId).Le32(e.flags).Le32(e.offset).Le32(e.size);
  return Chunk("idx1", data);
}

Bytes SuperIndex(const SuperIndexFields& f) {
  // Slots can reserve more room than is used but never less than the entries need, which also
  // keeps the subtraction at the end from wrapping.
  const uint32_t slots = std::max<uint32_t>(f.slots, static_cast<uint32_t>(f.entries.size()));
  Bytes out;
  out.Le16(f.longsPerEntry)
      .U8(f.subType)
      .U8(f.type)
      .Le32(f.entriesInUse.value_or(static_cast<uint32_t>(f.entries.size())))
      .Fcc(f.chunkId)
      .Zeros(12);
  for (const SuperIndexEntry& e : f.entries) out.Le64(e.offset).Le32(e.size).Le32(e.duration);
  // Unused slots are zeroed at 16 bytes each. Four slots with one entry give 24 + 16 + 48 = 88
  // bytes, while the count in use still defaults to 1.
  out.Zeros(16 * (slots - f.entries.size()));
  return out;
}

Bytes StandardIndex(const StandardIndexFields& f) {
  Bytes out;
  out.Le16(f.longsPerEntry)
      .U8(f.subType)
      .U8(f.type)
      .Le32(f.entriesInUse.value_or(static_cast<uint32_t>(f.entries.size())))
      .Fcc(f.chunkId)
      .Le64(f.baseOffset)
      .Le32(0);
  for (const StandardIndexEntry& e : f.entries) {
    // The size field doubles as the keyframe marker: a flag bit is set for packets that are not
    // keyframes, and keyframes keep the plain size.
    out.Le32(e.offset).Le32(e.size | (e.keyframe ? 0 : kStandardIndexNotKeyframe));
  }
  return out;
}

// Builds an audio file whose movi list holds index chunks and no media. Each entry claims
// 0x7FFFFFFF bytes and the sample size is 1, so the units add up quickly: three entries make
// 6442450941, more than 32 bits can hold.
Bytes WrappingUnitsAudio(uint32_t indexes, uint32_t perIndex) {
  const uint32_t indexSize = 8 + 24 + 8 * perIndex;  // one "ix01" chunk, header included
  const auto build = [&](uint64_t firstIndexAt) {
    SuperIndexFields super;
    super.chunkId = "01wb";
    for (uint32_t k = 0; k < indexes; ++k) {
      // The index chunks lie back to back, so each starts indexSize after the one before. With
      // four entries per index that is 8 + 24 + 32 = 64 bytes, and the size is even for any entry
      // count, so no pad byte upsets the spacing.
      super.entries.push_back({firstIndexAt + k * indexSize, indexSize, 0});
    }
    StrhFields strh;
    strh.type = "auds";
    strh.scale = 1;
    strh.rate = 1;
    strh.sampleSize = 1;
    AvihFields avih;
    avih.streams = 1;
    const Bytes hdrl = Hdrl(Avih(avih), Strl(Strh(strh), WaveFormatEx(), {}, SuperIndex(super)));
    Bytes ix;
    for (uint32_t k = 0; k < indexes; ++k) {
      StandardIndexFields standard;
      standard.chunkId = "01wb";
      for (uint32_t e = 0; e < perIndex; ++e) standard.entries.push_back({8, 0x7FFFFFFF, true});
      ix.Raw(Chunk("ix01", StandardIndex(standard)));
    }
    return std::make_pair(hdrl, Riff("AVI ", hdrl, List("movi", ix)));
  };
  // The standard indexes follow the header list and the movi list's own 12 bytes.
  return build(12 + build(0).first.size() + 12).second;
}

// --- A whole file ---

StreamDesc VideoStream(FourCC compression, int32_t width, int32_t height, uint32_t scale,
                       uint32_t rate) {
  StreamDesc s;
  s.type = "vids";
  s.handler = compression;
  s.scale = scale;
  s.rate = rate;
  BitmapInfoHeaderFields bih;
  bih.width = width;
  bih.height = height;
  bih.compression = compression;
  // The same compression code goes into the stream header's handler and the bitmap header. The
  // frame rate is rate / scale, for example 30000 / 1001.
  s.format = BitmapInfoHeader(bih);
  return s;
}

StreamDesc AudioStream(const WaveFormatFields& format, uint32_t scale, uint32_t rate,
                       uint32_t sampleSize) {
  StreamDesc s;
  s.type = "auds";
  s.scale = scale;
  s.rate = rate;
  s.sampleSize = sampleSize;
  s.format = WaveFormatEx(format);
  return s;
}

StreamDesc PcmAudioStream(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample) {
  const WaveFormatFields wf = Pcm(channels, samplesPerSec, bitsPerSample);
  // Scale and rate are in bytes, so their quotient is the sampling rate: 16-bit stereo at 48000
  // gives 192000 / 4. The sample size equals the block, so lengths count whole blocks.
  return AudioStream(wf, wf.blockAlign, wf.avgBytesPerSec, wf.blockAlign);
}

std::vector<BuiltPacket> BuiltAvi::PacketsOf(size_t stream) const {
  std::vector<BuiltPacket> out;
  // Copies the matching packets, payloads included, in the order in which they appear in the file.
  for (const BuiltPacket& p : packets) {
    if (p.stream == stream) out.push_back(p);
  }
  return out;
}

size_t AviFileBuilder::AddStream(StreamDesc stream) {
  streams_.push_back(std::move(stream));
  // The returned index is what AddPacket expects, and it also becomes the number in the stream's
  // chunk ids.
  return streams_.size() - 1;
}

AviFileBuilder& AviFileBuilder::AddPacket(size_t stream, Bytes payload, bool keyframe) {
  // Refuses an unknown stream here because Build uses the number as an index without checking it
  // again.
  if (stream >= streams_.size()) throw std::invalid_argument("AddPacket: no such stream");
  Item item;
  item.isPacket = true;
  item.stream = stream;
  item.bytes = std::move(payload);
  item.keyframe = keyframe;
  item.segment = segment_;
  items_.push_back(std::move(item));
  return *this;
}

AviFileBuilder& AviFileBuilder::AddPacket(size_t stream, uint32_t size, bool keyframe) {
  // Seeds the payload with the number of items added so far, so packets of equal size get
  // different seeds and the same sequence of calls gives the same file.
  return AddPacket(stream, Pattern(size, static_cast<uint32_t>(items_.size())), keyframe);
}

// Adds ready-made bytes between packets. Build copies them as they are, with no header or pad
// byte, and gives them no index entry, so the caller supplies the whole chunk.
AviFileBuilder& AviFileBuilder::AddMoviChunk(Bytes chunk) {
  Item item;
  item.bytes = std::move(chunk);
  item.segment = segment_;
  items_.push_back(std::move(item));
  return *this;
}

AviFileBuilder& AviFileBuilder::StartSegment() {
  // The number only grows, which leaves the items sorted by segment; Build depends on that. A
  // segment without items still gets its own RIFF and an empty movi list.
  ++segment_;
  return *this;
}

AviFileBuilder& AviFileBuilder::AddInfo(FourCC id, std::string text) {
  infoTags_.push_back(InfoTag{id, std::move(text)});
  return *this;
}

AviFileBuilder& AviFileBuilder::AddJunk(size_t size) {
  junkSizes_.push_back(size);
  return *this;
}

AviFileBuilder& AviFileBuilder::WithIdx1(Idx1Offsets offsets) {
  idx1_ = offsets;
  return *this;
}

AviFileBuilder& AviFileBuilder::WithOpenDmlIndex(uint32_t entriesPerStandardIndex) {
  // A run of packets holds at least one, so zero could never serve as the limit at which Build
  // starts the next run.
  if (entriesPerStandardIndex == 0) throw std::invalid_argument("at least one entry per index");
  entriesPerStandardIndex_ = entriesPerStandardIndex;
  return *this;
}

AviFileBuilder& AviFileBuilder::WithOdmlHeader(bool on) {
  odmlHeader_ = on;
  return *this;
}

// Places bytes before the RIFF header. Positions reported in BuiltAvi count them, while the
// offsets in the OpenDML indexes start at the RIFF header.
AviFileBuilder& AviFileBuilder::WithPrefix(Bytes prefix) {
  prefix_ = std::move(prefix);
  return *this;
}

AviFileBuilder& AviFileBuilder::WithStartOffset(size_t count, uint8_t fill) {
  return WithPrefix(Bytes().Fill(count, fill));
}

AviFileBuilder& AviFileBuilder::EditAvih(std::function<void(AvihFields&)> edit) {
  // Build calls this after it has worked out its own values, so the edit has the last word on the
  // header. A second call replaces the first edit.
  editAvih_ = std::move(edit);
  return *this;
}

namespace {

std::string DefaultTwoCC(FourCC type) {
  if (type == FourCC("auds")) return "wb";
  if (type == FourCC("txts")) return "tx";
  // Video and every other type not named above fall through to this code.
  return "dc";
}

// Length in the stream's own units: frames, or samples of sampleSize bytes.
uint32_t Duration(uint32_t sampleSize, uint64_t packets, uint64_t bytes) {
  // With a sample size the byte count decides and a partial sample is dropped: 10 bytes at 4 per
  // sample give 2. With zero, each packet counts as one unit.
  return static_cast<uint32_t>(sampleSize ? bytes / sampleSize : packets);
}

// The packets of one stream that one standard index covers.
struct IndexRun {
  // A run stays within one segment, because its index chunk is written at the end of that
  // segment's movi list.
  size_t segment = 0;
  std::vector<size_t> packets;  // into BuiltAvi::packets
};

}  // namespace

// Works in stages: count packets, group them into index runs, write headers with placeholders,
// place the packets and patch the rest. The builder itself is not changed, so it can be extended
// and built again. Having more than 100 streams throws, as StreamChunkId has no id for them.
BuiltAvi AviFileBuilder::Build() const {
  const size_t streamCount = streams_.size();
  std::vector<FourCC> chunkIds;
  for (size_t s = 0; s < streamCount; ++s) {
    const std::string& two = streams_[s].twoCC;
    chunkIds.push_back(StreamChunkId(s, two.empty() ? DefaultTwoCC(streams_[s].type) : two));
  }

  // What the headers say is known before any position is.
  std::vector<uint64_t> packetCount(streamCount, 0), byteCount(streamCount, 0);
  std::vector<uint32_t> largest(streamCount, 0);
  std::vector<uint64_t> firstSegmentPackets(streamCount, 0);
  size_t lastSegment = segment_;
  for (const Item& item : items_) {
    if (!item.isPacket) continue;
    ++packetCount[item.stream];
    byteCount[item.stream] += item.bytes.size();
    largest[item.stream] = std::max(largest[item.stream], static_cast<uint32_t>(item.bytes.size()));
    // Kept apart from the full count because the main header reports the first segment alone. With
    // 5 packets there and 3 in the next, avih says 5 and the odml list says 8.
    if (item.segment == 0) ++firstSegmentPackets[item.stream];
  }

  // Standard index runs per stream, so each super index's size is known up front.
  std::vector<std::vector<IndexRun>> runs(streamCount);
  if (entriesPerStandardIndex_) {
    size_t packetNumber = 0;
    for (const Item& item : items_) {
      if (!item.isPacket) continue;
      std::vector<IndexRun>& mine = runs[item.stream];
      // Opens a new run when the segment changes or the current run is full. Five packets of one
      // stream in one segment, at two per index, make runs of 2, 2 and 1.
      if (mine.empty() || mine.back().segment != item.segment ||
          mine.back().packets.size() == entriesPerStandardIndex_) {
        mine.push_back(IndexRun{item.segment, {}});
      }
      // The number counts packets of all streams and skips raw chunks, so it matches the position
      // each packet will take in built.packets.
      mine.back().packets.push_back(packetNumber++);
    }
  }

  BuiltAvi built;
  Bytes& out = built.bytes;
  out.Raw(prefix_);
  const uint64_t riffStart = out.size();
  built.startOffset = riffStart;

  // Points at the RIFF still open; its size stays zero until the segment ends and the real length
  // is known.
  size_t riffHeader = out.size();
  out.Fcc("RIFF").Le32(0).Fcc("AVI ");

  // LIST hdrl.
  size_t firstVideo = streamCount;
  for (size_t s = 0; s < streamCount && firstVideo == streamCount; ++s) {
    if (streams_[s].type == FourCC("vids")) firstVideo = s;
  }
  AvihFields avih;
  avih.flags = idx1_ ? kAvifHasIndex : 0;
  avih.streams = static_cast<uint32_t>(streamCount);
  for (uint32_t size : largest) avih.suggestedBufferSize = std::max(avih.suggestedBufferSize, size);
  // Without a video stream the frame count comes from stream 0.
  const size_t mainStream = firstVideo < streamCount ? firstVideo : 0;
  if (streamCount) avih.totalFrames = static_cast<uint32_t>(firstSegmentPackets[mainStream]);
  if (firstVideo < streamCount) {
    const StreamDesc& v = streams_[firstVideo];
    // Adding half the rate rounds to the nearest microsecond: 1001 / 30000 gives 33367 where plain
    // division would give 33366. The product is taken in 64 bits because a scale above 4294 would
    // overflow 32.
    avih.microSecPerFrame =
        v.rate ? static_cast<uint32_t>((uint64_t{v.scale} * 1000000 + v.rate / 2) / v.rate) : 0;
    // Width and height occupy bytes 4 to 11 of the bitmap header, so a shorter format leaves them
    // at their defaults instead of making the read throw.
    if (v.format.size() >= 12) {
      avih.width = v.format.ReadLe32(4);
      const int32_t height = static_cast<int32_t>(v.format.ReadLe32(8));
      // A negative height marks a top-down bitmap; the header takes the magnitude.
      avih.height = static_cast<uint32_t>(height < 0 ? -height : height);
    }
  } else {
    avih.microSecPerFrame = 0;
  }
  if (editAvih_) editAvih_(avih);

  const size_t hdrl = out.size();
  out.Fcc("LIST").Le32(0).Fcc("hdrl").Raw(Chunk("avih", Avih(avih)));
  std::vector<size_t> superIndexEntries(streamCount, 0);
  for (size_t s = 0; s < streamCount; ++s) {
    const StreamDesc& desc = streams_[s];
    StrhFields strh;
    strh.type = desc.type;
    strh.handler = desc.handler;
    strh.scale = desc.scale;
    strh.rate = desc.rate;
    strh.sampleSize = desc.sampleSize;
    strh.length = Duration(desc.sampleSize, packetCount[s], byteCount[s]);
    strh.suggestedBufferSize = largest[s];
    if (desc.type == FourCC("vids") && desc.format.size() >= 12) {
      const int32_t height = static_cast<int32_t>(desc.format.ReadLe32(8));
      strh.frame[2] = static_cast<int16_t>(desc.format.ReadLe32(4));
      strh.frame[3] = static_cast<int16_t>(height < 0 ? -height : height);
    }
    // Runs after the computed values are set. It alters the header only: index durations still use
    // the sample size in the stream description.
    if (desc.editStrh) desc.editStrh(strh);

    std::optional<Bytes> indx;
    if (entriesPerStandardIndex_) {
      SuperIndexFields super;
      super.chunkId = chunkIds[s];
      // Blank entries reserve the exact space, so filling them in later moves nothing. A stream
      // without packets has no runs and gets a super index with no entries.
      super.entries.resize(runs[s].size());  // filled in once the positions are known
      indx = SuperIndex(super);
    }
    const Bytes strl = Strl(Strh(strh), desc.format, desc.name, indx, desc.extraChunks);
    // The super index is the last thing in strl and always has an even size, so subtracting its
    // size from the end finds its start; 24 more bytes skip its fixed fields. This has to happen
    // before strl is appended, while out.size() is still where strl begins.
    if (indx) superIndexEntries[s] = out.size() + strl.size() - indx->size() + 24;
    out.Raw(strl);
  }
  if (odmlHeader_) {
    out.Raw(OdmlList(streamCount ? static_cast<uint32_t>(packetCount[mainStream]) : 0));
  }
  // The 8 leaves out the id and the size field, which a RIFF size never counts.
  out.PatchLe32(hdrl + 4, static_cast<uint32_t>(out.size() - hdrl - 8));

  if (!infoTags_.empty()) out.Raw(Info(infoTags_));
  for (size_t size : junkSizes_) out.Raw(Junk(size));

  // The segments, each a LIST movi; the first in RIFF "AVI ", the others in RIFF "AVIX".
  std::vector<std::vector<SuperIndexEntry>> superEntries(streamCount);
  std::vector<size_t> nextRun(streamCount, 0);
  std::vector<size_t> placed(streamCount, 0);
  // Carries on from one segment to the next, so each item is written once; this relies on the
  // items being in segment order.
  size_t item = 0;
  for (size_t segment = 0; segment <= lastSegment; ++segment) {
    if (segment > 0) {
      // Closes the previous RIFF before the next one opens, so its size covers everything up to
      // here, idx1 included.
      out.PatchLe32(riffHeader + 4, static_cast<uint32_t>(out.size() - riffHeader - 8));
      riffHeader = out.size();
      out.Fcc("RIFF").Le32(0).Fcc("AVIX");
    }
    const size_t movi = out.size();
    out.Fcc("LIST").Le32(0).Fcc("movi");
    // Records the position of the "movi" type code, not of the list header, which is the base for
    // movi-relative idx1 offsets.
    built.moviPositions.push_back(movi + 8);
    for (; item < items_.size() && items_[item].segment == segment; ++item) {
      const Item& it = items_[item];
      if (!it.isPacket) {
        out.Raw(it.bytes);
        continue;
      }
      BuiltPacket packet;
      packet.stream = it.stream;
      packet.indexInStream = placed[it.stream]++;
      packet.chunkId = chunkIds[it.stream];
      packet.headerPosition = out.size();
      // The payload follows the id and size, 4 bytes each.
      packet.payloadPosition = out.size() + 8;
      packet.payload = it.bytes;
      packet.keyframe = it.keyframe;
      packet.segment = segment;
      // Chunk adds a pad byte after an odd payload, but the recorded payload leaves it out, and so
      // do the sizes in the indexes.
      out.Raw(Chunk(packet.chunkId, it.bytes));
      built.packets.push_back(std::move(packet));
    }
    // This segment's standard indexes.
    for (size_t s = 0; s < streamCount; ++s) {
      for (; nextRun[s] < runs[s].size() && runs[s][nextRun[s]].segment == segment; ++nextRun[s]) {
        const IndexRun& run = runs[s][nextRun[s]];
        StandardIndexFields index;
        index.chunkId = chunkIds[s];
        // Offsets in this index are counted from the header of the run's first packet, so they
        // stay small however far into the file the segment lies.
        index.baseOffset = built.packets[run.packets.front()].headerPosition - riffStart;
        uint64_t bytes = 0;
        for (size_t p : run.packets) {
          const BuiltPacket& packet = built.packets[p];
          // Points at the payload, not the chunk header. The first entry is therefore 8; if that
          // payload has 100 bytes and the next packet follows directly, the second is 108 + 8 =
          // 116.
          index.entries.push_back(StandardIndexEntry{
              static_cast<uint32_t>(packet.payloadPosition - riffStart - index.baseOffset),
              static_cast<uint32_t>(packet.payload.size()), packet.keyframe});
          bytes += packet.payload.size();
        }
        const Bytes chunk = Chunk(IndexChunkId(s), StandardIndex(index));
        // Has to come before the chunk is appended, while out.size() is still its start. The size
        // includes the 8-byte chunk header.
        superEntries[s].push_back(
            SuperIndexEntry{out.size() - riffStart, static_cast<uint32_t>(chunk.size()),
                            Duration(streams_[s].sampleSize, run.packets.size(), bytes)});
        out.Raw(chunk);
      }
    }
    // Patched after the standard indexes, since they belong to the movi list and count in its
    // size.
    out.PatchLe32(movi + 4, static_cast<uint32_t>(out.size() - movi - 8));

    // Only the first segment gets an idx1, and at this moment built.packets holds that segment's
    // packets alone. The chunk follows the closed movi list but lies inside the first RIFF.
    if (segment == 0 && idx1_) {
      // Movi-relative offsets start at the type code, so a packet that comes first in the list has
      // offset 4; otherwise they start at the RIFF header. Either way they point to the chunk
      // header, unlike the standard index entries.
      const uint64_t base = *idx1_ == Idx1Offsets::kMoviRelative ? movi + 8 : riffStart;
      std::vector<Idx1Entry> entries;
      for (const BuiltPacket& packet : built.packets) {
        entries.push_back(Idx1Entry{packet.chunkId, packet.keyframe ? kAviifKeyframe : 0,
                                    static_cast<uint32_t>(packet.headerPosition - base),
                                    static_cast<uint32_t>(packet.payload.size())});
      }
      built.idx1Position = out.size();
      out.Raw(Idx1(entries));
    }
  }
  // The loop closes a RIFF only when another follows, so the last one is closed here.
  out.PatchLe32(riffHeader + 4, static_cast<uint32_t>(out.size() - riffHeader - 8));

  for (size_t s = 0; s < streamCount; ++s) {
    for (size_t e = 0; e < superEntries[s].size(); ++e) {
      const SuperIndexEntry& entry = superEntries[s][e];
      // Entries take 16 bytes: offset in the first 8, then size and duration in 4 each. Each run
      // produced one entry, so the patches exactly fill the space reserved in the headers.
      const size_t at = superIndexEntries[s] + 16 * e;
      out.PatchLe64(at, entry.offset)
          .PatchLe32(at + 8, entry.size)
          .PatchLe32(at + 12, entry.duration);
    }
  }
  return built;
}

}  // namespace fixture
