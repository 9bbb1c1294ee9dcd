/*
 * Builds small AVI files in memory with known contents, and runs aviprobe and turns its JSON into
 * values a test can compare. The makers add streams first, then packets in file order, and the
 * built result keeps each packet's stream, number within it and payload. ExpectedPackets derives
 * from that record what the probe should report, in the same form that PacketsOfTrack picks out of
 * the real output. PacketNumber, Idx1EntryAt and FindFcc find the packets, index entries and bytes
 * that a test wants to patch.
 */
#include "aviprobe/probe_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <algorithm>
#include <cstdio>
#include <utility>

#include <zlib.h>

namespace probe_test {

namespace {

using fixture::AviFileBuilder;
using fixture::FourCC;

}  // namespace

TaggedFile MakeTaggedFile(size_t prefix) {
  TaggedFile file;
  file.video = fixture::VideoStream("DIVX", 64, 48);
  file.video.name = "Kamera \xE2\x80\x93 links";  // an en dash: UTF-8 in "strn"
  file.audio = fixture::PcmAudioStream(2, 8000, 16);
  file.audio.name = "Ton";
  file.text.type = "txts";

  // Streams are numbered in the order they are added, so this order must agree with kVideo and
  // kAudio. The text stream gets no packets.
  AviFileBuilder builder;
  builder.AddStream(file.video);
  builder.AddStream(file.audio);
  builder.AddStream(file.text);
  for (uint32_t frame = 0; frame < TaggedFile::kFrames; ++frame) {
    const bool key = frame % 5 == 0;
    // Odd sizes too, so that pad bytes never end up in a payload unnoticed.
    builder.AddPacket(TaggedFile::kVideo, key ? 1201 + frame : 300 + 7 * frame, key);
    // Audio follows every fifth frame until kAudioChunks are written; the frames after that are
    // video only.
    if (frame % 5 == 0 && frame / 5 < TaggedFile::kAudioChunks) {
      builder.AddPacket(TaggedFile::kAudio, TaggedFile::kAudioChunkBytes);
    }
  }
  builder.AddInfo("INAM", "Probe fixture");
  builder.AddInfo("IART", "Ren\xE9");    // e acute in code page 1252
  builder.AddInfo("ICOP", "\x80 2024");  // the euro sign: 1252, not Latin-1
  // The explicit length keeps the zero byte inside the value: 4 + 1 + 3 = 8. Without it the string
  // would end at "line".
  builder.AddInfo("ICMT", std::string("line\0two", 8));
  builder.AddInfo("ISFT", "builder");
  builder.WithIdx1();
  if (prefix > 0) builder.WithStartOffset(prefix);
  file.built = builder.Build();
  return file;
}

// Leaves the index to the caller, who can still change the builder before Build. The packets run
// v0 a0 v1 v2 v3 v4 v5 a1 v6 to v9, twelve in all.
fixture::AviFileBuilder CheckBaseBuilder() {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (uint32_t frame = 0; frame < 10; ++frame) {
    builder.AddPacket(CheckBase::kVideo, 200 + frame, frame % 5 == 0);
    if (frame % 5 == 0) builder.AddPacket(CheckBase::kAudio, 3200);
  }
  return builder;
}

// Skips the 8-byte chunk header, then n entries of 16 bytes. In the base file the second audio
// chunk is packet 7, so its entry starts 8 + 112 = 120 bytes into the chunk. The file must have
// been built with an idx1, or there is no position to read.
size_t Idx1EntryAt(const fixture::BuiltAvi& built, size_t n) {
  return *built.idx1Position + 8 + 16 * n;
}

size_t PacketNumber(const fixture::BuiltAvi& built, size_t stream, size_t inStream) {
  for (size_t n = 0; n < built.packets.size(); ++n) {
    if (built.packets[n].stream == stream && built.packets[n].indexInStream == inStream) return n;
  }
  throw std::out_of_range("no such packet");
}

// Tries every byte offset, so the first match wins even if it lies inside a payload or a header
// field. Adding 4 to i, rather than subtracting it from the size, keeps inputs shorter than 4
// bytes from wrapping round.
size_t FindFcc(const fixture::Bytes& bytes, fixture::FourCC id) {
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes.ReadFcc(i) == id) return i;
  }
  throw std::out_of_range("no such FourCC");
}

// Gives null when the document has no "check", which also covers output that ProbeJson could not
// parse.
Json FindingsOf(const JsonRun& probe) {
  const auto check = probe.doc.find("check");
  if (check == probe.doc.end()) return nullptr;
  return (*check)["findings"];
}

// A missing stream or position reads as null, so an expectation of null means the finding must not
// name one. Only the counts listed in want are compared; further ones in got pass unnoticed.
void ExpectFinding(const Json& got, const ExpectedFinding& want) {
  EXPECT_EQ(got["code"], want.code) << got.dump();
  EXPECT_EQ(got["severity"], want.severity) << got.dump();
  EXPECT_EQ(got.value("stream", Json()), want.stream) << got.dump();
  EXPECT_EQ(got.value("position", Json()), want.position) << got.dump();
  for (const auto& [name, value] : want.counts.items()) {
    EXPECT_EQ(got["counts"].value(name, Json()), value) << name << " in " << got.dump();
  }
  const std::string text = got["text"].get<std::string>();
  EXPECT_FALSE(text.empty()) << got.dump();
  EXPECT_NE(text.find(want.textHas), std::string::npos) << got.dump();
}

fixture::BuiltAvi MakePlainFile() {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (int frame = 0; frame < 3; ++frame) builder.AddPacket(0, 100 + frame);
  builder.WithIdx1();
  return builder.Build();
}

SubtitleFile MakeSubtitleFile() {
  SubtitleFile file;
  fixture::StreamDesc subtitles;
  subtitles.type = "txts";
  subtitles.handler = "divx";
  subtitles.twoCC = "sb";  // as DivX writes them
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("DIVX", 32, 16));
  builder.AddStream(subtitles);
  for (uint32_t frame = 0; frame < 5; ++frame) {
    builder.AddPacket(0, 50 + frame);
    if (frame % 2 == 1) {
      // Frames 1 and 3 give n = 0 and 1, so the two subtitles follow the second and fourth frames.
      const size_t n = frame / 2;
      builder.AddPacket(SubtitleFile::kSubtitles,
                        fixture::Bytes::FromString(std::string(SubtitleFile::kHeaders[n]) +
                                                   SubtitleFile::kTexts[n]));
    }
  }
  builder.WithIdx1();
  file.built = builder.Build();
  return file;
}

FarIndexBaseFile MakeFarIndexBaseFile() {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (int frame = 0; frame < 3; ++frame) builder.AddPacket(0, 100 + frame);
  builder.WithOpenDmlIndex(1);
  FarIndexBaseFile file;
  file.built = builder.Build();
  const std::vector<uint8_t>& bytes = file.built.Vector();
  const uint8_t id[] = {'i', 'x', '0', '0'};
  auto at = bytes.begin();
  for (int n = 0; n < 2; ++n) {
    // The second round starts 4 bytes on, or it would find the first index again. The patch
    // therefore lands in the second index and leaves the first as built.
    at = std::search(n == 0 ? at : at + 4, bytes.end(), id, id + 4);
    EXPECT_NE(at, bytes.end()) << "standard index " << n << " not found";
    if (at == bytes.end()) return file;
  }
  // The standard index's data follows its 8-byte header; qwBaseOffset is at 12 in it.
  file.built.bytes.PatchLe64(static_cast<size_t>(at - bytes.begin()) + 8 + 12,
                             FarIndexBaseFile::kFarBase);
  return file;
}

// A parse failure is recorded against the test but does not throw; doc then stays null. The exit
// status is not judged here and remains in run for the caller.
JsonRun ProbeJson(const std::string& path, std::vector<std::string> args) {
  args.insert(args.begin(), "--json");
  args.push_back(path);
  JsonRun result;
  result.run = RunAviprobe(args);
  try {
    result.doc = Json::parse(result.run.out);
  } catch (const Json::exception& error) {
    ADD_FAILURE() << "standard output is not one JSON document (" << error.what() << "):\n"
                  << result.run.out << "\nstandard error:\n"
                  << result.run.err;
  }
  return result;
}

std::vector<Json> PacketsOfTrack(const Json& doc, uint64_t track) {
  std::vector<Json> packets;
  for (const Json& packet : doc.value("packets", Json::array())) {
    // A packet without a "track" reads as the largest 64-bit number, so it is not mistaken for
    // track 0.
    if (packet.value("track", ~uint64_t{0}) == track) packets.push_back(packet);
  }
  return packets;
}

// Times assume equal packets without gaps: with a duration of 40, the packet with index 2 runs
// from 80 to 120.
std::vector<Json> ExpectedPackets(const fixture::BuiltAvi& built, size_t stream, int64_t duration) {
  std::vector<Json> packets;
  for (const fixture::BuiltPacket& p : built.PacketsOf(stream)) {
    const int64_t start = static_cast<int64_t>(p.indexInStream) * duration;
    packets.push_back({{"track", stream},
                       {"start", start},
                       {"stop", start + duration},
                       {"size", p.payload.size()},
                       {"alloc", p.payload.size()},
                       {"key", p.keyframe},
                       {"crc32", Crc32Hex(p.payload)}});
  }
  return packets;
}

std::string Crc32Hex(const fixture::Bytes& bytes) {
  const uLong crc = crc32(0L, bytes.data(), static_cast<uInt>(bytes.size()));
  // Eight digits and the terminating zero. Leading zeros are kept, so an empty payload gives
  // "00000000".
  char text[9];
  std::snprintf(text, sizeof(text), "%08lx", static_cast<unsigned long>(crc));
  return text;
}

std::string Hex(const fixture::Bytes& bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", unsigned{b});
    text += digits;
  }
  return text;
}

}  // namespace probe_test
