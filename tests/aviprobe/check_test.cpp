// aviprobe --check: one small byte fixture per finding, named for what it shows, each with the
// findings it must give and nothing else; FFmpeg's files with nothing above info; and --plot's
// picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aviprobe/probe_fixtures.h"
#include "support/temp_file.h"
#include "support/test_media.h"

namespace probe_test {
namespace {

using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::BuiltPacket;
using fixture::Bytes;
using fixture::FourCC;

// These are the stream numbers that CheckBaseBuilder's two streams get. The fixtures below that
// build their own pair add the video stream first and the audio stream second, so the same numbers
// hold there. A fixture with one stream has it as stream 0, even when it is audio.
constexpr size_t kVideo = CheckBase::kVideo;
constexpr size_t kAudio = CheckBase::kAudio;

// Each call builds the file anew, so a fixture may patch its copy freely. Two calls give the same
// bytes, which lets a case take its bytes from one build and an expected position from another.
BuiltAvi Base() { return CheckBaseBuilder().WithIdx1().Build(); }

using Expected = ExpectedFinding;

// A case goes from bytes in memory to a file on disk, through a run of the program, to a
// comparison with the list held here. Findings are compared by index, so the order in the list is
// part of what is expected.
struct Case {
  std::string name;
  Bytes bytes;
  // In these cases the status follows from two things. A file the parser refuses gives
  // kExitOpenFailed whatever was found. One that opens gives kExitCheckFound if a finding is a
  // warning or an error, and kExitOpened if there are none or only infos.
  int exitStatus;
  // In an entry, a null stream means that the finding concerns the file as a whole, and a null
  // position that no single byte is named.
  std::vector<Expected> findings;
};

// Only the RIFF size field at byte 4 grows. The file keeps its length and its index, so the parser
// still opens it and the 4096 bytes are all that is missing.
Bytes RiffDeclaresMoreThanTheFile() {
  BuiltAvi built = Base();
  built.bytes.PatchLe32(4, built.bytes.ReadLe32(4) + 4096);
  return built.bytes;
}

// The helpers that take a BuiltAvi by reference overwrite it with the build their bytes come from.
// The caller must therefore call them first and only then read packet positions out of it.
Bytes EntryPastEnd(BuiltAvi& built) {
  built = Base();
  // The size is the last of the four 32-bit fields of an idx1 entry, at byte 12. One MiB is far
  // more than this small file holds. The offset at byte 8 is left alone, so the entry still points
  // at the right chunk header.
  built.bytes.PatchLe32(Idx1EntryAt(built, PacketNumber(built, kVideo, 7)) + 12, 0x00100000);
  return built.bytes;
}

Bytes EntryOfWrongSize(BuiltAvi& built) {
  built = Base();
  const size_t entry = Idx1EntryAt(built, PacketNumber(built, kVideo, 3));
  // Two bytes more keep the named range inside the file, because other chunks follow frame 3. The
  // entry then disagrees with its chunk without running past the end, which would be a different
  // finding.
  built.bytes.PatchLe32(entry + 12, built.bytes.ReadLe32(entry + 12) + 2);
  return built.bytes;
}

Bytes ChunkThatNoEntryNames(BuiltAvi& built) {
  AviFileBuilder builder = CheckBaseBuilder();
  // A chunk added this way goes into "movi" but gets no idx1 entry, unlike one added with
  // AddPacket. Its id is that of a video chunk, so the check can count it for stream 0.
  builder.AddMoviChunk(
      fixture::Chunk(fixture::StreamChunkId(kVideo, "dc"), fixture::Pattern(64, 9)));
  built = builder.WithIdx1().Build();
  return built.bytes;
}

// The count in the main header is raised to 3 while the file keeps its two stream lists. The
// parser refuses such a file, so the case expects kExitOpenFailed.
Bytes MainHeaderNamesThreeStreams() {
  return CheckBaseBuilder()
      .EditAvih([](fixture::AvihFields& f) { f.streams = 3; })
      .WithIdx1()
      .Build()
      .bytes;
}

Bytes VideoHeaderLengthTooLong() {
  AviFileBuilder builder;
  fixture::StreamDesc video = fixture::VideoStream("MJPG", 32, 16);
  // The length is set in the stream header alone. The index still holds three frames, and the
  // finding reports both numbers, 1000 and 3.
  video.editStrh = [](fixture::StrhFields& strh) { strh.length = 1000; };
  builder.AddStream(video);
  for (int frame = 0; frame < 3; ++frame) builder.AddPacket(kVideo, 100);
  return builder.WithIdx1().Build().bytes;
}

// Two seconds of audio in one chunk, then 50 frames of video whose header says 5 frames a
// second where 25 were meant: the parser makes the video last 10 s.
Bytes VideoRateAFifth() {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16, 1, 5));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  // At 16000 bytes a second, 32000 bytes last 2 s. The audio comes first and as one chunk, so no
  // frame is read ahead of audio that is due earlier, and the wrong rate stays the only finding.
  builder.AddPacket(kAudio, 32000);
  for (int frame = 0; frame < 50; ++frame) builder.AddPacket(kVideo, 100);
  return builder.WithIdx1().Build().bytes;
}

// Two seconds of video, then two seconds of audio.
Bytes AudioAfterAllVideo(BuiltAvi& built) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  // The lead is measured between start times. Frame 49 starts at 49 * 40 = 1960 ms, and the audio
  // chunk read next starts at 0, so the video leads by 1960 ms. The finding is placed at frame 49,
  // where the lead is greatest.
  for (int frame = 0; frame < 50; ++frame) builder.AddPacket(kVideo, 100);
  builder.AddPacket(kAudio, 16000);
  builder.AddPacket(kAudio, 16000);
  built = builder.WithIdx1().Build();
  return built.bytes;
}

// The last argument of AddPacket is the keyframe flag. Here one keyframe exists but comes second,
// so the expected count is 1, against 0 in the next fixture. Both give the same code at the first
// packet.
BuiltAvi FirstFrameNotKeyframe() {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  builder.AddPacket(kVideo, 100, false);
  builder.AddPacket(kVideo, 100, true);
  return builder.WithIdx1().Build();
}

BuiltAvi NoFrameIsKeyframe() {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  builder.AddPacket(kVideo, 100, false);
  builder.AddPacket(kVideo, 100, false);
  return builder.WithIdx1().Build();
}

// Ten zero bytes, then an MPEG-1 layer III frame header (128 kbit/s, 44100 Hz).
Bytes Mp3GarbageBeforeFirstFrame(BuiltAvi& built) {
  AviFileBuilder builder;
  builder.AddStream(fixture::AudioStream(fixture::Mp3(1), 1152, 44100));
  Bytes payload;
  // A frame header begins with 0xFF, so none of the ten zeros can be taken for one. The finding
  // counts those ten bytes and is placed at the start of the payload, not at the chunk header.
  payload.Zeros(10).U8(0xFF).U8(0xFB).U8(0x90).U8(0x64).Zeros(410);
  builder.AddPacket(0, payload);
  built = builder.WithIdx1().Build();
  return built.bytes;
}

// Ten zero bytes, then frameHeader and the rest of a frame, in the one chunk of an audio
// stream whose format has the tag; a short format is a PCMWAVEFORMAT, without cbSize.
Bytes AudioBytesBeforeAFrameHeader(uint16_t formatTag, const Bytes& frameHeader,
                                   bool shortFormat = false) {
  // Each call starts from the MP3 format and changes only the tag, or cuts the structure short.
  // The cases thus differ from the MP3 fixture above in the one property that keeps the parser
  // from trimming.
  fixture::WaveFormatFields format = fixture::Mp3(1);
  format.formatTag = formatTag;
  fixture::StreamDesc audio = fixture::AudioStream(format, 1152, 44100);
  if (shortFormat) audio.format = fixture::PcmWaveFormat(format);
  AviFileBuilder builder;
  builder.AddStream(audio);
  builder.AddPacket(0, Bytes().Zeros(10) + frameHeader + Bytes().Zeros(410));
  return builder.WithIdx1().Build().bytes;
}

// With 4 entries to a standard index, the ten video frames need more than one, so the super index
// has several entries to check. The first covers frames 0 to 3.
BuiltAvi OpenDmlFile() {
  AviFileBuilder builder = CheckBaseBuilder();
  return builder.WithOpenDmlIndex(4).WithOdmlHeader().Build();
}

// The super index of the video says its first standard index lasts 3 frames more than it does.
Bytes SuperIndexDurationOff(size_t& indexPosition) {
  BuiltAvi built = OpenDmlFile();
  const size_t indx = FindFcc(built.bytes, "indx");
  // The super index entries begin after the 8-byte chunk header and 24 bytes of index header. An
  // entry is a 64-bit offset, a 32-bit size at byte 8 and a 32-bit duration at byte 12. The first
  // "indx" in the file is the video's.
  const size_t duration = indx + 8 + 24 + 12;
  built.bytes.PatchLe32(duration, built.bytes.ReadLe32(duration) + 3);
  // The finding is placed at the standard index that the entry points to, not at the super index
  // entry that is wrong, so the offset is handed back for the expected position.
  indexPosition = built.bytes.ReadLe64(indx + 8 + 24);
  return built.bytes;
}

// The super index entry says its standard index chunk is 2 bytes longer than it is.
Bytes SuperIndexSizeOff(size_t& indexPosition, uint32_t& chunkSize) {
  BuiltAvi built = OpenDmlFile();
  const size_t indx = FindFcc(built.bytes, "indx");
  const size_t size = indx + 8 + 24 + 8;
  // The true size is read before the patch and handed back, because the expected finding names
  // both numbers: what the super index claims, chunkSize + 2, and what the chunk really has.
  chunkSize = built.bytes.ReadLe32(size);
  built.bytes.PatchLe32(size, chunkSize + 2);
  indexPosition = built.bytes.ReadLe64(indx + 8 + 24);
  return built.bytes;
}

// After the last packet, "rec " lists of one "JUNK" chunk each that declares 2 bytes where
// its list holds none: each list's walk stops at its chunk, the walk of "movi" goes on.
Bytes RecListsOfAnOverlongChunk(size_t lists, BuiltAvi& built) {
  // The lists are no packets, so built.packets.back() is still the last real packet, and
  // OverlongChunk can reckon from it.
  AviFileBuilder builder = CheckBaseBuilder();
  for (size_t i = 0; i < lists; ++i) {
    builder.AddMoviChunk(fixture::List("rec ", fixture::ChunkDeclaring("JUNK", 2, Bytes())));
  }
  built = builder.WithIdx1().Build();
  return built.bytes;
}

// Where the n-th list of RecListsOfAnOverlongChunk has its chunk.
uint64_t OverlongChunk(const BuiltAvi& built, size_t n) {
  const BuiltPacket& last = built.packets.back();
  // An odd payload is followed by a pad byte, hence the rounding up to even: 209 becomes 210. A
  // list takes 20 bytes, 12 for its own header and type and 8 for the header of the empty chunk.
  // The chunk of list 2 is thus 2 * 20 + 12 = 52 bytes after the padded payload.
  return last.payloadPosition + (last.payload.size() + 1) / 2 * 2 + 20 * n + 12;
}

Bytes BytesAfterTheRiff() {
  Bytes bytes = Base().bytes;
  // The RIFF size field is not touched, so the RIFF ends where it did and the 100 zeros lie beyond
  // it.
  bytes.Zeros(100);
  return bytes;
}

const std::vector<Case>& Cases() {
  // The list is built once, on first use, and shared by the tests. References into it, such as
  // those Named returns, stay valid because the vector is const and lives until the program ends.
  static const std::vector<Case> cases = [] {
    std::vector<Case> all;
    all.push_back({"clean_interleaved_file", Base().bytes, kExitOpened, {}});
    all.push_back({"clean_opendml_file", OpenDmlFile().bytes, kExitOpened, {}});
    all.push_back({"riff_declares_more_than_the_file",
                   RiffDeclaresMoreThanTheFile(),
                   kExitCheckFound,
                   {{"truncated", "error", nullptr, 0, {{"missing_bytes", 4096}}}}});
    {
      BuiltAvi built = Base();
      // The reference points into built, which stays whole. Only the copy in bytes is cut, so
      // positions and sizes of the full file remain at hand for the expected values.
      const BuiltPacket& cut = built.packets[PacketNumber(built, kVideo, 6)];
      Bytes bytes = built.bytes;
      // Ten payload bytes stay behind the 8-byte chunk header, which makes the 18 bytes present.
      // The cut also removes the idx1 at the end of the file, so each stream has a "no-index"
      // finding too. The cut frame still counts, giving 7 video chunks, and both audio chunks lie
      // before it.
      bytes.Truncate(cut.payloadPosition + 10);
      all.push_back({"file_cut_inside_a_video_chunk",
                     bytes,
                     kExitOpenFailed,
                     {{"truncated",
                       "error",
                       nullptr,
                       cut.headerPosition,
                       {{"chunk_bytes", 8 + cut.payload.size()}, {"chunk_bytes_present", 18}}},
                      {"no-index", "error", 0, nullptr, {{"chunks", 7}}},
                      {"no-index", "error", 1, nullptr, {{"chunks", 2}}}}});
    }
    {
      // Every size claims gigabytes: the walk keeps to the file and reads nothing twice.
      BuiltAvi built = CheckBaseBuilder().Build();
      // Three nested sizes are inflated: the RIFF, the "movi" list and the first packet. With its
      // 8-byte header the packet claims 0xFFFFFFF8 bytes, which still fits in 32 bits. It swallows
      // the rest of the file, so the walk sees one video chunk and no audio, and stream 1 gets no
      // finding.
      built.bytes.PatchLe32(4, 0xFFFFFFF0u);
      built.bytes.PatchLe32(built.moviPositions[0] - 4, 0xFFFFFF00u);
      built.bytes.PatchLe32(built.packets[0].headerPosition + 4, 0xFFFFFFF0u);
      const uint64_t first = built.packets[0].headerPosition;
      all.push_back(
          {"sizes_claiming_gigabytes",
           built.bytes,
           kExitOpenFailed,
           {{"truncated",
             "error",
             nullptr,
             first,
             {{"chunk_bytes", 0xFFFFFFF8u}, {"chunk_bytes_present", built.bytes.size() - first}}},
            {"no-index",
             "error",
             0,
             nullptr,
             {{"chunks", 1}, {"bytes", built.bytes.size() - first - 8}}}}});
    }
    {
      BuiltAvi built;
      // Both counts include the 8-byte chunk header: 8 + 2 bytes are declared and 8 are left in
      // the list.
      Bytes bytes = RecListsOfAnOverlongChunk(1, built);
      all.push_back({"chunk_longer_than_its_rec_list",
                     bytes,
                     kExitCheckFound,
                     {{"bad-chunk",
                       "warning",
                       nullptr,
                       OverlongChunk(built, 0),
                       {{"declared_bytes", 10}, {"room_bytes", 8}}}}});
    }
    // The chunks are counted from "movi", since there is no index to ask. The bytes are payload
    // alone, without the chunk headers.
    all.push_back({"no_index",
                   CheckBaseBuilder().Build().bytes,
                   kExitOpenFailed,
                   {{"no-index", "error", 0, nullptr, {{"chunks", 10}, {"bytes", 2045}}},
                    {"no-index", "error", 1, nullptr, {{"chunks", 2}, {"bytes", 6400}}}}});
    {
      // Found at the entry's own byte in "idx1", the chunk it names in its counts.
      BuiltAvi built;
      Bytes bytes = EntryPastEnd(built);
      // The number in first_entry counts within the stream. Both audio chunks come before frame 7,
      // so its entry is the tenth in idx1 but number 7 for the video.
      const size_t packet = PacketNumber(built, kVideo, 7);
      all.push_back({"idx1_entry_past_the_end",
                     bytes,
                     kExitCheckFound,
                     {{"entry-past-end",
                       "error",
                       0,
                       Idx1EntryAt(built, packet),
                       {{"entries", 1},
                        {"first_entry", 7},
                        {"target", built.packets[packet].headerPosition}}}}});
    }
    {
      BuiltAvi built;
      Bytes bytes = EntryOfWrongSize(built);
      // Unlike the entry that runs past the end, this one is reported at the chunk it names, since
      // the chunk can be reached and compared.
      all.push_back({"idx1_entry_of_the_wrong_size",
                     bytes,
                     kExitCheckFound,
                     {{"entry-mismatch",
                       "error",
                       0,
                       built.packets[PacketNumber(built, kVideo, 3)].headerPosition,
                       {{"entries", 1}, {"first_entry", 3}}}}});
    }
    {
      BuiltAvi built;
      Bytes bytes = ChunkThatNoEntryNames(built);
      // The stray chunk follows the last packet.
      const BuiltPacket& last = built.packets.back();
      // The chunk begins on an even distance from the payload, behind the pad byte of an odd one.
      // Without the rounding the expected position would be a byte short whenever the last payload
      // is odd.
      const uint64_t stray = last.payloadPosition + (last.payload.size() + 1) / 2 * 2;
      all.push_back({"video_chunk_that_no_entry_names",
                     bytes,
                     kExitCheckFound,
                     {{"unindexed", "warning", 0, stray, {{"chunks", 1}, {"bytes", 64}}}}});
    }
    all.push_back(
        {"main_header_names_three_streams",
         MainHeaderNamesThreeStreams(),
         kExitOpenFailed,
         {{"stream-count", "error", nullptr, nullptr, {{"declared", 3}, {"stream_lists", 2}}}}});
    all.push_back({"video_header_length_too_long",
                   VideoHeaderLengthTooLong(),
                   kExitCheckFound,
                   {{"length-mismatch",
                     "warning",
                     0,
                     nullptr,
                     {{"header_length", 1000}, {"index_units", 3}}}}});
    // The finding belongs to the stream that is too short beside the longest one, so the audio is
    // named even though the video's header is what was changed. 50 frames at 5 a second make the
    // 10000 ms.
    all.push_back({"video_header_rate_a_fifth",
                   VideoRateAFifth(),
                   kExitCheckFound,
                   {{"durations-disagree",
                     "warning",
                     1,
                     nullptr,
                     {{"duration_ms", 2000}, {"longest_stream", 0}, {"longest_ms", 10000}}}}});
    {
      BuiltAvi built;
      Bytes bytes = AudioAfterAllVideo(built);
      all.push_back({"audio_after_all_video",
                     bytes,
                     kExitCheckFound,
                     {{"interleave",
                       "warning",
                       0,
                       built.packets[PacketNumber(built, kVideo, 49)].headerPosition,
                       {{"lead_ms", 1960}, {"behind_stream", 1}}}}});
    }
    // The bytes and the position come from two separate builds, which agree because the fixture
    // has no varying input.
    all.push_back({"first_frame_not_a_keyframe",
                   FirstFrameNotKeyframe().bytes,
                   kExitCheckFound,
                   {{"no-keyframe",
                     "warning",
                     0,
                     FirstFrameNotKeyframe().packets[0].headerPosition,
                     {{"packets", 2}, {"keyframes", 1}}}}});
    all.push_back({"no_frame_a_keyframe",
                   NoFrameIsKeyframe().bytes,
                   kExitCheckFound,
                   {{"no-keyframe",
                     "warning",
                     0,
                     NoFrameIsKeyframe().packets[0].headerPosition,
                     {{"packets", 2}, {"keyframes", 0}}}}});
    {
      BuiltAvi built;
      Bytes bytes = Mp3GarbageBeforeFirstFrame(built);
      all.push_back(
          {"mp3_bytes_before_the_first_frame",
           bytes,
           kExitOpened,
           {{"leading-bytes", "info", 0, built.packets[0].payloadPosition, {{"bytes", 10}}}}});
    }
    // Bytes before a frame header that the parser leaves, so the check says nothing of them:
    // MPEG layer 1 and 2 (tag 0x50) are not trimmed, nor is a header with MPEG-2.5's 11-bit
    // sync, nor MP3 whose format is shorter than a WAVEFORMATEX.
    const Bytes layer2Header{0xFF, 0xFD, 0x90, 0x64};
    // The twelfth bit tells these apart. 0xFF 0xE3 has eleven set bits and then a clear one, while
    // 0xFF 0xFB has twelve or more, as the usual sync needs.
    const Bytes mpeg25Header{0xFF, 0xE3, 0x90, 0x64};
    const Bytes layer3Header{0xFF, 0xFB, 0x90, 0x64};
    all.push_back({"mpeg_layer2_bytes_before_the_first_frame",
                   AudioBytesBeforeAFrameHeader(kWaveFormatMpeg, layer2Header),
                   kExitOpened,
                   {}});
    all.push_back({"mp3_bytes_before_an_mpeg25_frame_header",
                   AudioBytesBeforeAFrameHeader(kWaveFormatMpegLayer3, mpeg25Header),
                   kExitOpened,
                   {}});
    all.push_back({"mp3_of_a_short_format_bytes_before_the_first_frame",
                   AudioBytesBeforeAFrameHeader(kWaveFormatMpegLayer3, layer3Header, true),
                   kExitOpened,
                   {}});
    {
      size_t indexPosition = 0;
      Bytes bytes = SuperIndexDurationOff(indexPosition);
      // The units reported are the 4 that the standard index really holds, not the 7 that the
      // super index claims. A wrong duration is a warning, whereas a wrong size in the next case
      // is an error.
      all.push_back(
          {"super_index_duration_off_by_three",
           bytes,
           kExitCheckFound,
           {{"odml", "warning", 0, indexPosition, {{"indexes", 1}, {"index_units", 4}}}}});
    }
    {
      size_t indexPosition = 0;
      uint32_t chunkSize = 0;
      Bytes bytes = SuperIndexSizeOff(indexPosition, chunkSize);
      all.push_back(
          {"super_index_entry_two_bytes_too_long",
           bytes,
           kExitCheckFound,
           {{"odml",
             "error",
             0,
             indexPosition,
             {{"indexes", 1}, {"super_index_size", chunkSize + 2}, {"chunk_size", chunkSize}}}}});
    }
    // The position is the length of the unpadded file, which is the first byte after the RIFF. An
    // info alone leaves the exit status at kExitOpened.
    all.push_back({"bytes_after_the_riff",
                   BytesAfterTheRiff(),
                   kExitOpened,
                   {{"trailing-data", "info", nullptr, Base().bytes.size(), {{"bytes", 100}}}}});
    {
      // One finding of a code past the 32 kept: counted in a "check-limit" finding.
      BuiltAvi built;
      // 33 is the smallest number that passes the limit of 32. The first 32 are listed in file
      // order, and the one left over appears only as the count in the closing "check-limit"
      // finding.
      Bytes bytes = RecListsOfAnOverlongChunk(33, built);
      std::vector<Expected> findings;
      for (size_t n = 0; n < 32; ++n) {
        findings.push_back({"bad-chunk",
                            "warning",
                            nullptr,
                            OverlongChunk(built, n),
                            {{"declared_bytes", 10}, {"room_bytes", 8}}});
      }
      findings.push_back({"check-limit", "info", nullptr, nullptr, {{"findings", 1}}});
      all.push_back(
          {"thirty_three_chunks_longer_than_their_rec_lists", bytes, kExitCheckFound, findings});
    }
    // Nothing can be measured in a file that is no RIFF, so the one finding is placed at byte 0
    // with an empty set of counts.
    all.push_back({"not_a_riff_file",
                   Bytes::FromString("This is a text file, not a movie.\n"),
                   kExitOpenFailed,
                   {{"not-avi", "error", nullptr, 0, Json::object()}}});
    return all;
  }();
  return cases;
}

// A name that is not in the list throws, so a renamed case fails the test that asks for it instead
// of quietly testing nothing.
const Case& Named(const std::string& name) {
  for (const Case& c : Cases()) {
    if (c.name == name) return c;
  }
  throw std::out_of_range(name);
}

TEST(Check, EachFixtureGivesExactlyItsFindings) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const FixtureFile file(c.bytes.Vector(), c.name + ".avi");
    const JsonRun probe = ProbeJson(file.Path(), {"--check"});
    EXPECT_EQ(probe.run.exitStatus, c.exitStatus) << probe.run.err;
    const Json findings = FindingsOf(probe);
    // The assertions guard the indexing below. A failed one leaves the whole test, so the cases
    // after it are not run, and the trace names the one that stopped it.
    ASSERT_TRUE(findings.is_array()) << probe.run.out;
    ASSERT_EQ(findings.size(), c.findings.size()) << findings.dump(2);
    for (size_t i = 0; i < c.findings.size(); ++i) {
      ExpectFinding(findings[i], c.findings[i]);
    }
  }
}

TEST(Check, FindingsPastTheLimitAreCountedInOneSentence) {
  const Case& c = Named("thirty_three_chunks_longer_than_their_rec_lists");
  const FixtureFile file(c.bytes.Vector(), c.name + ".avi");
  const Json findings = FindingsOf(ProbeJson(file.Path(), {"--check"}));
  ASSERT_TRUE(findings.is_array());
  // With a single finding left over, the sentence must use the singular and name the code it
  // stands for.
  EXPECT_EQ(findings.back()["text"], "1 more finding of 'bad-chunk' is counted but not listed.");
}

TEST(Check, HumanReportListsEachFindingAfterTheUsualReport) {
  const Case& c = Named("riff_declares_more_than_the_file");
  const FixtureFile file(c.bytes.Vector());
  const ProgramRun run = RunAviprobe({"--check", file.Path()});
  EXPECT_EQ(run.exitStatus, kExitCheckFound);
  const size_t check = run.out.find("\nCheck\n");
  ASSERT_NE(check, std::string::npos) << run.out;
  // If "Track 0" were missing, find would give npos, the largest value there is, and this
  // comparison would fail as it should. The search below starts at the heading, so a match in the
  // usual report does not count.
  EXPECT_LT(run.out.find("Track 0"), check);
  EXPECT_NE(run.out.find("  error   truncated", check), std::string::npos) << run.out;
}

TEST(Check, WithoutCheckTheDocumentHasNoCheckMember) {
  const FixtureFile file(Base().Vector());
  // The member must be absent, not merely null or empty, so that a reader can tell a check that
  // was not run from one that found nothing.
  EXPECT_FALSE(ProbeJson(file.Path()).doc.contains("check"));
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  // The path is UTF-8 and has to be converted for Windows, and binary mode keeps line ends as they
  // are. A file that cannot be opened gives an empty vector, so callers test the size before they
  // use the bytes.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Check, FfmpegFilesHaveNothingAboveInfo) {
  const std::string folder = testmedia::Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_TEST_MEDIA is not set";
  const testmedia::Listing media = testmedia::FilesWithListing(folder, ".packets");
  // A folder that is set but holds no listed file fails here. Otherwise the loop would run zero
  // times and the test would pass without looking at anything.
  ASSERT_FALSE(media.listed.empty());
  for (const testmedia::ListedFile& file : media.listed) {
    SCOPED_TRACE(file.avi.u8string());
    const JsonRun probe = ProbeJson(file.avi.u8string(), {"--check", "--hash", "none"});
    EXPECT_EQ(probe.run.exitStatus, kExitOpened) << probe.run.err;
    for (const Json& finding : FindingsOf(probe))
      EXPECT_EQ(finding["severity"], "info") << finding.dump();
  }
}

TEST(Check, TruncatedCopyOfAnFfmpegFileSaysWhereItEndsAndWhatMoviStillHolds) {
  const std::string folder = testmedia::Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_TEST_MEDIA is not set";
  std::vector<uint8_t> bytes = ReadAll(folder + "/mpeg4_mp3.avi");
  // This also catches a file that could not be read, which would come back empty.
  ASSERT_GT(bytes.size(), 10000u);
  const size_t kept = bytes.size() / 2;
  // Taking the difference rather than half again keeps the sum right for an odd length: of 10001
  // bytes, 5000 are kept and 5001 are missing.
  const size_t missing = bytes.size() - kept;
  bytes.resize(kept);
  const FixtureFile file(bytes, "mpeg4_mp3_first_half.avi");
  const JsonRun probe = ProbeJson(file.Path(), {"--check", "--hash", "none"});
  EXPECT_EQ(probe.run.exitStatus, kExitOpenFailed);
  const Json findings = FindingsOf(probe);
  ASSERT_GE(findings.size(), 3u) << findings.dump(2);
  EXPECT_EQ(findings[0]["code"], "truncated");
  EXPECT_EQ(findings[0]["counts"]["missing_bytes"], missing);
  // The index was in the half that is gone, so both streams lack one. The chunks still in "movi"
  // are counted all the same.
  EXPECT_EQ(findings[1]["code"], "no-index");
  EXPECT_EQ(findings[1]["stream"], 0);
  EXPECT_GT(findings[1]["counts"]["chunks"].get<uint64_t>(), 10u);
  EXPECT_EQ(findings[2]["code"], "no-index");
  EXPECT_EQ(findings[2]["stream"], 1);
}

#ifndef _WIN32
// A PNG's IHDR: width and height are big-endian at 16 and 20.
uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  // The bytes are widened to unsigned 32 bits before the shift. As plain ints, a first byte of
  // 0x80 or more would be shifted into the sign bit. The caller must make sure that four bytes are
  // there.
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}
#endif

// The cases cover a file that opens and one that the parser refuses, for which a picture must be
// written too. No --check is given, yet the status expected is the one the check gives, so --plot
// has to run the check by itself.
TEST(Check, PlotWritesAnSvgThatParsesAndRendersAtItsSize) {
  for (const char* name : {"riff_declares_more_than_the_file", "file_cut_inside_a_video_chunk",
                           "audio_after_all_video"}) {
    const Case& c = Named(name);
    SCOPED_TRACE(c.name);
    // The name holds spaces, an ampersand and a letter of two bytes in UTF-8. A bare ampersand
    // copied into the picture would make it invalid XML, and the file name has to survive being
    // passed on as well.
    const FixtureFile file(c.bytes.Vector(), "plot & \xC3\xBC " + c.name + ".avi");
    const std::string svg = file.Path() + ".svg";
    const ProgramRun run = RunAviprobe({"--json", "--plot", svg, file.Path()});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    const std::vector<uint8_t> text = ReadAll(svg);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(std::string(text.begin(), text.begin() + 5), "<?xml");
#ifdef _WIN32
    std::filesystem::remove(std::filesystem::u8path(svg));
#else
    // xmllint parses it; rsvg-convert draws it.
    const std::string png = file.Path() + ".png";
    // The single quotes keep the shell from splitting the path at its spaces and from reading the
    // ampersand as an operator.
    EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0);
    EXPECT_EQ(std::system(("rsvg-convert -o '" + png + "' '" + svg + "'").c_str()), 0);
    const std::vector<uint8_t> image = ReadAll(png);
    // The width and height end at byte 24: 8 bytes of signature, 8 of chunk length and type, then
    // two fields of 4 bytes each.
    ASSERT_GE(image.size(), 24u);
    EXPECT_EQ(BigEndian32(image, 16), 960u);
    EXPECT_EQ(BigEndian32(image, 20), 640u);
    std::remove(svg.c_str());
    std::remove(png.c_str());
#endif
  }
}

}  // namespace
}  // namespace probe_test
