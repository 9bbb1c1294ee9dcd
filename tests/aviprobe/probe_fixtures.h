// The files aviprobe's tests probe, and what a correct run reports about them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aviprobe/run_aviprobe.h"
#include "support/avi_builder.h"

namespace probe_test {

using Json = nlohmann::json;

// aviprobe's exit statuses (tools/aviprobe/README.md).
constexpr int kExitOpened = 0;
constexpr int kExitOpenFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCheckFound = 4;

// The check's base file. Video 'MJPG' at 25 frames a second, 10 frames of 200 + n bytes,
// keyframes at 0 and 5; PCM audio, mono, 16 bits at 8000 Hz, a chunk of 0.2 s after frames 0
// and 5: interleaved as a player wants it. In file order: v0 a0 v1 v2 v3 v4 v5 a1 v6 v7 v8 v9.
// No index yet: each test adds the one it needs.
struct CheckBase {
  static constexpr size_t kVideo = 0;
  static constexpr size_t kAudio = 1;
};
fixture::AviFileBuilder CheckBaseBuilder();

// The byte of the idx1 entry of the file's packet number n (idx1 lists them in file order).
size_t Idx1EntryAt(const fixture::BuiltAvi& built, size_t n);
// The number, in file order, of a stream's packet.
size_t PacketNumber(const fixture::BuiltAvi& built, size_t stream, size_t inStream);
// The first byte where id stands; throws when it is nowhere.
size_t FindFcc(const fixture::Bytes& bytes, fixture::FourCC id);

// Video 'DIVX' 64 x 48 at 25 frames a second: 15 frames, keyframes at 0, 5 and 10. PCM audio,
// 2 channels of 16 bits at 8000 Hz, in 3 chunks of 0.1 s. A text stream with an empty format
// and no packets. INFO tags in code page 1252, one with a zero byte inside.
struct TaggedFile {
  static constexpr size_t kVideo = 0;
  static constexpr size_t kAudio = 1;
  static constexpr size_t kText = 2;
  static constexpr uint32_t kFrames = 15;
  static constexpr uint32_t kAudioChunks = 3;
  static constexpr uint32_t kAudioChunkBytes = 3200;

  fixture::StreamDesc video;
  fixture::StreamDesc audio;
  fixture::StreamDesc text;
  fixture::BuiltAvi built;
};

// prefix bytes of 0xA5 before the RIFF header, 0 for none.
TaggedFile MakeTaggedFile(size_t prefix = 0);
// One video stream of 3 frames and no tags.
fixture::BuiltAvi MakePlainFile();
// 5 video frames and a DivX subtitle stream of 2 chunks, each a 27-byte timed header and
// its text: the parser delivers the text alone, in a packet allocated for the whole chunk.
struct SubtitleFile {
  static constexpr size_t kSubtitles = 1;
  static constexpr const char* kTexts[2] = {"Hello", "World!"};
  static constexpr const char* kHeaders[2] = {"[00:00:00.100-00:00:00.300]",
                                              "[00:01:02.400-00:01:03.050]"};
  fixture::BuiltAvi built;
};
SubtitleFile MakeSubtitleFile();
// Video 'MJPG' 32 x 16 of 3 frames under an OpenDML index of one entry per standard index,
// the second standard index's base moved to near 2^54: far past the end of any file, so the
// second packet's read delivers nothing.
struct FarIndexBaseFile {
  static constexpr uint64_t kFarBase = (uint64_t{1} << 54) + 0x1234;
  fixture::BuiltAvi built;
};
FarIndexBaseFile MakeFarIndexBaseFile();

// Runs aviprobe --json with args and the file, and parses standard output.
struct JsonRun {
  ProgramRun run;
  Json doc;
};
JsonRun ProbeJson(const std::string& path, std::vector<std::string> args = {});

// A finding a fixture must give: its code and severity, its stream and position (null: none),
// the counts that must hold these values, and a part of its sentence ("": any).
struct ExpectedFinding {
  std::string code;
  std::string severity;
  Json stream;
  Json position;
  Json counts;
  std::string textHas = {};
};

// The findings of aviprobe's --json --check document; null when it has no "check".
Json FindingsOf(const JsonRun& probe);
// got against every field of want; a finding's sentence is never empty.
void ExpectFinding(const Json& got, const ExpectedFinding& want);

// The packets of one track from a document's "packets", in delivery order.
std::vector<Json> PacketsOfTrack(const Json& doc, uint64_t track);

// What a correct run lists for one stream's packets, each lasting duration nanoseconds from
// the stream's start: the payload's size and CRC-32, and the keyframe flags the file was
// built with.
std::vector<Json> ExpectedPackets(const fixture::BuiltAvi& built, size_t stream, int64_t duration);

std::string Crc32Hex(const fixture::Bytes& bytes);
std::string Hex(const fixture::Bytes& bytes);

}  // namespace probe_test
