// The damaged seeds: small files built by the tests' fixture builder, then cut, zeroed,
// overwritten or joined where real files break (the end of a recording, its index, its sizes,
// a bad sector, a second file behind the first).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "seed.h"

namespace fuzzseeds {

namespace {

using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::BuiltPacket;
using fixture::Bytes;
using fixture::FourCC;
using fixture::StreamDesc;

// The first bytes of a key and of a non-key frame as each codec's encoder writes them, then
// filler; an empty non-key frame for intra-only codecs.
struct CodecFrames {
  const char* name;
  FourCC compression;
  Bytes key;
  Bytes delta;
};

const std::vector<CodecFrames>& Codecs() {
  static const std::vector<CodecFrames> codecs = {
      // MPEG-4 Part 2: a VOL, then a VOP whose first two bits are its coding type (I, P);
      // the non-key chunk is a packed P and B pair as DivX writes it.
      {"mpeg4", "XVID", Bytes{0, 0, 1, 0x20, 0x00, 0x84, 0, 0, 1, 0xB6, 0x10, 0x60},
       Bytes{0, 0, 1, 0xB6, 0x50, 0x22, 0, 0, 1, 0xB6, 0x90, 0x11}},
      {"divx", "DX50", Bytes{0, 0, 1, 0xB6, 0x10, 0x60}, Bytes{0, 0, 1, 0xB6, 0x90, 0x11}},
      // H.264 in start codes: SPS, PPS, an IDR slice; a non-IDR slice.
      {"h264", "H264",
       Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0x0A, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, 0x84},
       Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x02}},
      // HEVC: VPS, then an IDR_W_RADL picture; a TRAIL_R picture.
      {"hevc", "HEVC", Bytes{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x26, 0x01, 0xAF},
       Bytes{0, 0, 0, 1, 0x02, 0x01, 0xD0}},
      // MPEG-2: a sequence header and an I picture; a P picture (coding type in bits 5-3).
      {"mpeg2", "MPG2", Bytes{0, 0, 1, 0xB3, 0x02, 0x00, 0x10, 0x14, 0, 0, 1, 0x00, 0x00, 0x0F},
       Bytes{0, 0, 1, 0x00, 0x00, 0x57}},
      // MS-MPEG-4 v3 and v2: the picture type in the first bits.
      {"msmpeg4v3", "DIV3", Bytes{0x05, 0x7F, 0x20}, Bytes{0x45, 0x11, 0x80}},
      {"msmpeg4v2", "MP42", Bytes{0x05, 0x7F, 0x20}, Bytes{0x45, 0x11, 0x80}},
      // VP8: the frame tag's bit 0 clear and the start code on key frames.
      {"vp8", "VP80", Bytes{0x50, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x20, 0x00, 0x18, 0x00},
       Bytes{0x31, 0x01, 0x00, 0x11}},
      // H.263: the picture start code, then PTYPE with its coding type bit.
      {"h263", "H263", Bytes{0x00, 0x00, 0x80, 0x02, 0x08, 0x00},
       Bytes{0x00, 0x00, 0x80, 0x06, 0x0A, 0x02}},
      // FFV1: the keyframe bit first in the range coder's state.
      {"ffv1", "FFV1", Bytes{0xFF, 0x80, 0x40}, Bytes{0x00, 0x10, 0x40}},
      // Intra-only: every frame is key.
      {"mjpeg", "MJPG", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, Bytes{0xFF, 0xD8, 0xFF, 0xDB}},
      {"dv", "dvsd", Bytes{0x1F, 0x07, 0x00, 0x3F}, Bytes{0x1F, 0x07, 0x00, 0x3F}},
      {"huffyuv", "HFYU", Bytes{0x10, 0x20, 0x30}, Bytes{0x11, 0x21, 0x31}},
      // No rule knows it: only its first chunk is key.
      {"unknown", "ABCD", Bytes{0x12, 0x34}, Bytes{0x56, 0x78}},
      // H.264 as MP4 stores it (avc1 remuxed into AVI): each unit behind a 4-byte length, SPS,
      // PPS and an IDR slice; a non-IDR slice.
      {"h264-lengths", "H264",
       Bytes{0, 0,    0,    5,    0x67, 0x42, 0, 0x0A, 0xF8, 0,    0,    0,
             4, 0x68, 0xCE, 0x38, 0x80, 0,    0, 0,    9,    0x65, 0x88, 0x84},
       Bytes{0, 0, 0, 12, 0x41, 0x9A, 0x02}},
      // A first unit of 256 to 511 bytes behind its length begins 00 00 01, as a start code
      // does: here the lengths chain through the chunk.
      {"h264-lengths-long-first", "H264", Bytes{0, 0, 1, 0x2C, 0x65, 0x88, 0x84}.Fill(297, 0x5A),
       Bytes{0, 0, 0, 12, 0x41, 0x9A, 0x02}},
      // H.263+ (FFmpeg's h263p): PTYPE's source format 7, then PLUSPTYPE with a full update
      // (OPPTYPE) and MPPTYPE's picture type, I then P.
      {"h263-plus", "H263", Bytes{0x00, 0x00, 0x80, 0x02, 0x1C, 0x90, 0x01, 0x00},
       Bytes{0x00, 0x00, 0x80, 0x02, 0x1C, 0x90, 0x01, 0x04}},
      // Video whose header names no codec at all (neither handler nor compression), as some
      // recorders write H.264 and HEVC: the first chunk's start code and unit type say which.
      {"unnamed-h264", FourCC(0u),
       Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0x0A, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, 0x84},
       Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x02}},
      {"unnamed-h264-delimited", FourCC(0u),
       Bytes{0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0, 0x0A, 0, 0, 1, 0x65, 0x88, 0x84},
       Bytes{0, 0, 0, 1, 0x09, 0x30, 0, 0, 1, 0x41, 0x9A, 0x02}},
      {"unnamed-hevc", FourCC(0u),
       Bytes{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x26, 0x01, 0xAF},
       Bytes{0, 0, 0, 1, 0x02, 0x01, 0xD0}},
      // An MPEG-2 sequence header behind a 3-byte start code: no unit type of either.
      {"unnamed-mpeg2", FourCC(0u),
       Bytes{0, 0, 1, 0xB3, 0x02, 0x00, 0x10, 0x14, 0, 0, 1, 0x00, 0x00, 0x0F},
       Bytes{0, 0, 1, 0x00, 0x00, 0x57}},
  };
  return codecs;
}

Bytes Frame(const Bytes& start, size_t size, uint8_t fill) {
  Bytes frame = start;
  if (frame.size() < size) frame.Fill(size - frame.size(), fill);
  return frame;
}

StreamDesc Pcm() { return fixture::PcmAudioStream(1, 8000, 16); }

StreamDesc Mp3() {
  StreamDesc s;
  s.type = "auds";
  s.format = fixture::WaveFormatEx(fixture::Mp3(1, 22050));
  s.scale = 1;
  s.rate = 4000;
  s.sampleSize = 1;
  return s;
}

StreamDesc Ac3() {
  fixture::WaveFormatFields wf;
  wf.formatTag = 0x2000;
  wf.channels = 2;
  wf.samplesPerSec = 48000;
  wf.avgBytesPerSec = 24000;
  wf.blockAlign = 1;
  StreamDesc s;
  s.type = "auds";
  s.format = fixture::WaveFormatEx(wf);
  s.scale = 1;
  s.rate = 24000;
  s.sampleSize = 1;
  return s;
}

enum class Index { kNone, kIdx1, kOpenDml, kBoth };

// Video of the codec (a key frame every fourth), with audio streams interleaved, in one RIFF
// or, with segments, over AVIX RIFFs too.
BuiltAvi Recording(const CodecFrames& codec, const std::vector<StreamDesc>& audio, int frames,
                   Index index, int segments = 1) {
  AviFileBuilder b;
  const size_t video = b.AddStream(fixture::VideoStream(codec.compression, 32, 24));
  std::vector<size_t> sound;
  for (const StreamDesc& a : audio) sound.push_back(b.AddStream(a));
  for (int i = 0; i < frames; ++i) {
    if (segments > 1 && i > 0 && i % (frames / segments) == 0) b.StartSegment();
    const bool key = i % 4 == 0;
    b.AddPacket(
        video,
        Frame(key ? codec.key : codec.delta, 24 + 5 * (i % 3), static_cast<uint8_t>(0x30 + i)),
        key);
    for (size_t a : sound) b.AddPacket(a, static_cast<uint32_t>(32 + 2 * a));
  }
  if (index == Index::kIdx1 || index == Index::kBoth) b.WithIdx1();
  if (index == Index::kOpenDml || index == Index::kBoth) b.WithOpenDmlIndex(4).WithOdmlHeader();
  return b.Build();
}

// The position of the first id at or after from; the file's size without one.
size_t Find(const Bytes& bytes, const char* id, size_t from = 0) {
  for (size_t at = from; at + 4 <= bytes.size(); ++at) {
    if (bytes[at] == id[0] && bytes[at + 1] == id[1] && bytes[at + 2] == id[2] &&
        bytes[at + 3] == id[3]) {
      return at;
    }
  }
  return bytes.size();
}

Bytes Cut(const Bytes& bytes, size_t size) {
  return bytes.Slice(0, size < bytes.size() ? size : bytes.size());
}

Bytes Overwrite(Bytes bytes, size_t at, size_t count, uint8_t value) {
  for (size_t i = at; i < at + count && i < bytes.size(); ++i) bytes[i] = value;
  return bytes;
}

}  // namespace

std::vector<Seed> DamagedSeeds(const fuzzhost::HostOptions& options) {
  std::vector<Seed> seeds;
  const auto add = [&](std::string name, Bytes file) {
    seeds.push_back(Seed{"damaged-" + std::move(name), std::move(file), options});
  };
  const std::vector<CodecFrames>& codecs = Codecs();

  // Every codec without an index: the keyframes come from the bitstream alone.
  for (const CodecFrames& codec : codecs) {
    add("no-index-" + std::string(codec.name), Recording(codec, {Pcm()}, 9, Index::kNone).bytes);
  }

  const CodecFrames& mpeg4 = codecs[0];
  const CodecFrames& h264 = codecs[2];
  const CodecFrames& hevc = codecs[3];

  {
    const BuiltAvi built = Recording(mpeg4, {Pcm()}, 8, Index::kIdx1);
    const size_t idx1 = static_cast<size_t>(*built.idx1Position);
    const BuiltPacket& last = built.packets[built.packets.size() - 1];
    // The end of the recording lost: inside the last chunk, inside idx1, just after a header.
    add("torn-chunk", Cut(built.bytes, static_cast<size_t>(last.payloadPosition) + 5));
    add("torn-chunk-header", Cut(built.bytes, static_cast<size_t>(last.headerPosition) + 3));
    add("torn-idx1", Cut(built.bytes, idx1 + 8 + 16 * 5 + 7));

    // Sizes never written, or left at their values from the start of recording.
    for (const uint32_t size : {0u, 0xFFFFFFFFu, 4u}) {
      const std::string value = size == 0 ? "0" : size == 4 ? "start" : "ffffffff";
      Bytes riff = built.bytes;
      riff.PatchLe32(4, size);
      add("riff-size-" + value, riff);
      Bytes movi = built.bytes;
      movi.PatchLe32(static_cast<size_t>(built.moviPositions[0]) - 4, size);
      add("movi-size-" + value, Cut(movi, idx1));
    }
    Bytes lengths = built.bytes;
    lengths.PatchLe32(32 + 16, 0);  // avih dwTotalFrames
    for (size_t strh = Find(lengths, "strh"); strh < lengths.size();
         strh = Find(lengths, "strh", strh + 4)) {
      lengths.PatchLe32(strh + 8 + 32, 0);  // dwLength
    }
    add("zero-lengths", lengths);

    // idx1 entries past the end, at the wrong chunk, with the wrong size.
    Bytes past = built.bytes;
    past.PatchLe32(idx1 + 8 + 16 * 3 + 8, 0x7FFFFF00);
    add("idx1-past-end", past);
    Bytes wrong = built.bytes;
    wrong.PatchLe32(idx1 + 8 + 16 * 2 + 8, wrong.ReadLe32(idx1 + 8 + 16 * 4 + 8));
    wrong.PatchLe32(idx1 + 8 + 16 * 5 + 12, 3);
    wrong.PatchLe32(idx1 + 8 + 16 * 6 + 4, 0);  // a key frame's flag cleared
    add("idx1-wrong-entries", wrong);
    // An index spliced from two: one chunk named by two entries.
    Bytes twice = built.bytes;
    for (size_t b = 0; b < 16; ++b) twice[idx1 + 8 + 16 * 5 + b] = twice[idx1 + 8 + 16 * 4 + b];
    add("idx1-entry-twice", twice);

    // A bad sector (zeros) and foreign bytes inside movi, over two chunks.
    const BuiltPacket& third = built.packets[3];
    add("zero-run", Overwrite(built.bytes, static_cast<size_t>(third.headerPosition), 90, 0));
    Bytes foreign = built.bytes;
    const Bytes text = Bytes::FromString("GET /video HTTP/1.1\r\nHost: example\r\n\r\n00dc");
    for (size_t i = 0; i < text.size(); ++i) {
      foreign[static_cast<size_t>(third.headerPosition) + 2 + i] = text[i];
    }
    add("foreign-run", foreign);

    // A second file behind the first, the same file again, and trailing junk.
    const BuiltAvi other = Recording(h264, {Mp3()}, 5, Index::kIdx1);
    add("joined-file", fixture::Concat(built.bytes, other.bytes));
    add("joined-same-file", fixture::Concat(Cut(built.bytes, idx1), built.bytes));
    add("trailing-junk", fixture::Concat(built.bytes, Bytes().Fill(37, 0xEE)));
  }
  {
    // OpenDML over three RIFFs, three streams: cut inside a standard index and inside an AVIX.
    const BuiltAvi built = Recording(h264, {Mp3(), Ac3()}, 12, Index::kBoth, 3);
    const size_t ix = Find(built.bytes, "ix00", static_cast<size_t>(built.moviPositions[0]));
    add("opendml-torn-standard-index", Cut(built.bytes, ix + 8 + 24 + 8 + 3));
    const size_t avix = Find(built.bytes, "AVIX");
    add("opendml-torn-avix", Cut(built.bytes, avix + 40));
    add("opendml-no-index-after-avix",
        Cut(built.bytes, static_cast<size_t>(built.moviPositions.back()) + 60));
    Bytes zeros = Overwrite(built.bytes, avix - 8, 12, 0);
    add("opendml-avix-header-zeroed", zeros);
  }
  {
    // HEVC and two audio streams, no index, torn in the middle of a chunk.
    const BuiltAvi built = Recording(hevc, {Pcm(), Ac3()}, 10, Index::kNone);
    add("hevc-three-streams-torn", Cut(built.bytes, built.bytes.size() - 17));
  }
  return seeds;
}

}  // namespace fuzzseeds
