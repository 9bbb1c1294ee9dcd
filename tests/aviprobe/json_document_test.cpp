// aviprobe --json on fixture files: that the document reports what the parser answered, under
// the names, types and presence rules other tools rely on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avi_version.h"
#include "aviprobe/probe_fixtures.h"

namespace probe_test {
namespace {

using namespace std::string_literals;

// Runs the probe on small generated AVI files and one sample file, then compares parts of the JSON
// it prints with values worked out from the fixture builder. The tagged file is built once and
// written to disk once, and many tests share it; a test that needs other bytes writes its own
// file. Each test passes the options whose effect it checks, since members such as packets, seek
// and summary depend on them. Objects are mostly compared whole, so an unexpected extra property
// fails a test just as a missing one does. Times are in nanoseconds throughout.
constexpr int64_t kFrameNs = 40000000;        // 25 frames a second
constexpr int64_t kAudioChunkNs = 100000000;  // 3200 bytes at 32000 bytes a second
// Results are compared as the text in the document, a 0x prefix and eight digits, so a plain
// number or a shorter form would fail.
constexpr const char* kOpened = "0x00000000";
// A success code by the HRESULT convention, as its top bit is clear; kFailed has that bit set.
// Running out of packets is thus told apart from an error.
constexpr const char* kEndOfPackets = "0x00000001";
constexpr const char* kFailed = "0x80004005";

// Built on the first call and kept until the program ends, so references and pointers into it stay
// good across tests. Callers must get it as const because they share it.
const TaggedFile& Tagged() {
  static const TaggedFile file = MakeTaggedFile();
  return file;
}

// The initializer calls Tagged(), so the built file exists before its copy on disk and is
// destroyed after it.
const FixtureFile& TaggedOnDisk() {
  static const FixtureFile file(Tagged().built.Vector());
  return file;
}

// The tracks are listed in stream order, and each holds only the properties that apply to it:
// DefaultDuration, for example, stands on the video track alone. CodecPrivate is taken from the
// fixture's own format bytes, so it follows a change there. The bytes E2 80 93 in the first name
// are one en dash in UTF-8.
Json ExpectedTracks(const TaggedFile& file) {
  return Json::array({
      {{"Type", 1},
       {"CodecID", "V_MS/VFW/FOURCC"},
       {"FOURCC", fixture::FourCC("DIVX").value},
       {"Video.PixelWidth", 64},
       {"Video.PixelHeight", 48},
       {"DefaultDuration", kFrameNs},
       {"CodecPrivate", Hex(file.video.format)},
       {"Name", "Kamera \xE2\x80\x93 links"}},
      {{"Type", 2},
       {"CodecID", "A_MS/ACM"},
       {"Audio.Channels", 2},
       {"Audio.SamplingFreq", 8000},
       {"Audio.BitDepth", 16},
       {"CodecPrivate", Hex(file.audio.format)},
       {"Name", "Ton"}},
      // An empty byte array is the empty string, not a missing property.
      {{"Type", 17}, {"CodecID", "S_TEXT/ASCII"}, {"CodecPrivate", ""}},
  });
}

TEST(JsonDocument, SegmentHoldsExactlyThePropertiesTheParserAnswers) {
  const FixtureFile plain(MakePlainFile().Vector());
  // Builds the fixture a second time just for its length, which relies on MakePlainFile giving the
  // same bytes on each call.
  const uint64_t plainSize = MakePlainFile().bytes.size();
  struct Case {
    const char* name;
    // Points at a path owned by a fixture file that outlives this table.
    const std::string* path;
    // Tag values need the s suffix: a plain literal would be cut at its first zero. "line\0two\0"s
    // has nine characters, where the plain one would give four.
    Json segment;
  } cases[] = {
      {"tagged",
       &TaggedOnDisk().Path(),
       {{"Duration", 15 * kFrameNs},
        {"SegmentTop", Tagged().built.bytes.size()},
        {"Subs.NoFastSwitch", true},
        // Every character the BSTR holds: the tag's terminating zero, a zero inside, and
        // code page 1252 turned into UTF-8.
        {"Tags.Name", "Probe fixture\0"s},
        {"Tags.Author", "Ren\xC3\xA9\0"s},
        {"Tags.Copyright", "\xE2\x82\xAC 2024\0"s},
        {"Tags.Description", "line\0two\0"s},
        {"Tags.Rating", "builder\0"s}}},
      // Tags the file lacks are absent, not empty.
      {"untagged",
       &plain.Path(),
       {{"Duration", 3 * kFrameNs}, {"SegmentTop", plainSize}, {"Subs.NoFastSwitch", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonRun probe = ProbeJson(*c.path);
    EXPECT_EQ(probe.run.exitStatus, 0) << probe.run.err;
    // An open without complaints still carries messages, as an empty array.
    EXPECT_EQ(probe.doc.at("open"), Json({{"hr", kOpened}, {"messages", Json::array()}}));
    EXPECT_EQ(probe.doc.at("segment"), c.segment);
  }
}

TEST(JsonDocument, FirstMemberIsTheReleaseVersion) {
  const JsonRun probe = ProbeJson(TaggedOnDisk().Path());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. It looks at the raw text because line breaks and indentation are lost once the document
  // is parsed.
  EXPECT_EQ(probe.run.out.rfind("{\n  \"version\": \"" AVI_VERSION "\",\n", 0), 0u)
      << probe.run.out.substr(0, 40);
}

TEST(JsonDocument, TracksHoldEveryPropertyOfEachTrackInOrder) {
  const JsonRun probe = ProbeJson(TaggedOnDisk().Path());
  EXPECT_EQ(probe.doc.at("tracks"), ExpectedTracks(Tagged()));
  // Without --packets, --seek or --summary the document stops after the tracks.
  for (const char* absent : {"seek", "packets", "end", "summary"}) {
    EXPECT_FALSE(probe.doc.contains(absent)) << absent;
  }
  // Timings differ from run to run, so only their presence and type can be checked.
  EXPECT_TRUE(probe.doc.at("timing").at("open_ns").is_number_integer());
  EXPECT_FALSE(probe.doc.at("timing").contains("packets_ns"));
}

TEST(JsonDocument, PacketsCarryTimesSizesKeyframesAndPayloadCrc) {
  const JsonRun probe = ProbeJson(TaggedOnDisk().Path(), {"--packets"});
  EXPECT_EQ(probe.run.exitStatus, 0) << probe.run.err;
  EXPECT_EQ(PacketsOfTrack(probe.doc, TaggedFile::kVideo),
            ExpectedPackets(Tagged().built, TaggedFile::kVideo, kFrameNs));
  EXPECT_EQ(PacketsOfTrack(probe.doc, TaggedFile::kAudio),
            ExpectedPackets(Tagged().built, TaggedFile::kAudio, kAudioChunkNs));
  // The two comparisons above look at one track each. The total shows that no packet of another
  // track, such as the text track, is in the list.
  EXPECT_EQ(probe.doc.at("packets").size(), TaggedFile::kFrames + TaggedFile::kAudioChunks);
  EXPECT_EQ(probe.doc.at("end"), kEndOfPackets);
  EXPECT_TRUE(probe.doc.at("timing").at("packets_ns").is_number_integer());
}

// A read far past the end of the file is a short read through either source on both systems,
// so the second packet fails alike (E_FAIL, as for any payload the file does not hold); the
// documents of both builds are compared byte for byte (same_json_on_both_targets.sh).
TEST(JsonDocument, AnIndexBaseFarPastTheEndFailsTheSecondPacketAlikeThroughEitherSource) {
  const FarIndexBaseFile file = MakeFarIndexBaseFile();
  const FixtureFile onDisk(file.built.Vector());
  for (const char* source : {"read-ahead", "plain"}) {
    SCOPED_TRACE(source);
    const JsonRun probe = ProbeJson(onDisk.Path(), {"--packets", "--source", source});
    // Must hold before going on: after a failed open the document has no packets member, and at()
    // would throw.
    ASSERT_EQ(probe.doc.at("open"), Json({{"hr", kOpened}, {"messages", Json::array()}}))
        << probe.run.err;
    const std::vector<Json> expected = ExpectedPackets(file.built, 0, kFrameNs);
    // The packet read before the failure stays in the list. Json::array is spelled out because
    // braces around a single Json value may be taken as a copy of it, not as a list of one.
    ASSERT_EQ(probe.doc.at("packets"), Json::array({expected.at(0)}));
    EXPECT_EQ(probe.doc.at("end"), kFailed);
  }
}

TEST(JsonDocument, SizeAndCrcCoverWhatWasDeliveredNotWhatWasAllocated) {
  const FixtureFile file(MakeSubtitleFile().built.Vector());
  const JsonRun probe = ProbeJson(file.Path(), {"--packets"});
  // Each buffer is 27 bytes larger than the text delivered: 32 are allocated for "Hello", but size
  // is 5 and the CRC covers those 5 bytes alone. The first text runs from 0.1 s to 0.3 s, the
  // second from 62.4 s to 63.05 s.
  const Json expected = Json::array({
      {{"track", 1},
       {"start", 100000000},
       {"stop", 300000000},
       {"size", 5},
       {"alloc", 27 + 5},
       {"key", true},
       {"crc32", Crc32Hex(fixture::Bytes::FromString("Hello"))}},
      {{"track", 1},
       {"start", 62400000000},
       {"stop", 63050000000},
       {"size", 6},
       {"alloc", 27 + 6},
       {"key", true},
       {"crc32", Crc32Hex(fixture::Bytes::FromString("World!"))}},
  });
  EXPECT_EQ(Json(PacketsOfTrack(probe.doc, SubtitleFile::kSubtitles)), expected);
  // A property the parser refuses is absent: DivX subtitles have no CodecPrivate.
  EXPECT_EQ(probe.doc.at("tracks").at(1), Json({{"Type", 17}, {"CodecID", "S_DIVX"}}));
}

TEST(JsonDocument, HashNoneListsThePacketsWithoutCrc) {
  const JsonRun hashed = ProbeJson(TaggedOnDisk().Path(), {"--packets"});
  const JsonRun unhashed = ProbeJson(TaggedOnDisk().Path(), {"--packets", "--hash", "none"});
  // The loop indexes both lists by the hashed one's length, so a shorter unhashed list has to stop
  // the test here.
  ASSERT_EQ(unhashed.doc.at("packets").size(), hashed.doc.at("packets").size());
  for (size_t i = 0; i < hashed.doc.at("packets").size(); ++i) {
    // A copy, so that erasing the CRC leaves the hashed document as it was. All other members must
    // be equal in both runs.
    Json expected = hashed.doc.at("packets").at(i);
    expected.erase("crc32");
    EXPECT_EQ(unhashed.doc.at("packets").at(i), expected) << "packet " << i;
  }
}

TEST(JsonDocument, MaxPacketsEndsTheListWithoutAnEndResult) {
  const JsonRun all = ProbeJson(TaggedOnDisk().Path(), {"--packets"});
  const size_t total = all.doc.at("packets").size();
  struct Case {
    size_t limit;
    size_t listed;
    // With the limit equal to total, the loop stops after the last packet without asking for
    // another, so no end is seen. One more lets it ask again and get the end. A limit of 0 means
    // no packets, not unlimited.
    bool ended;  // the loop ran into the parser's end before the limit
  } cases[] = {{0, 0, false}, {3, 3, false}, {total, total, false}, {total + 1, total, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("--max-packets " + std::to_string(c.limit));
    const JsonRun probe =
        ProbeJson(TaggedOnDisk().Path(), {"--packets", "--max-packets", std::to_string(c.limit)});
    EXPECT_EQ(probe.run.exitStatus, 0);
    // For a limit of 0 the range is empty and gives an empty array, so packets must be present
    // even then.
    const Json expected(all.doc.at("packets").begin(), all.doc.at("packets").begin() + c.listed);
    EXPECT_EQ(probe.doc.at("packets"), expected);
    EXPECT_EQ(probe.doc.contains("end"), c.ended);
    if (c.ended) {
      EXPECT_EQ(probe.doc.at("end"), kEndOfPackets);
    }
  }
}

TEST(JsonDocument, SummaryTotalsEachTrackThatDeliveredPackets) {
  const TaggedFile& file = Tagged();
  // Joins a stream's payloads in order, because the summary's CRC-32 runs over all of a track's
  // bytes and is not made from the CRCs of single packets.
  auto concatenated = [&](size_t stream) {
    fixture::Bytes all;
    for (const fixture::BuiltPacket& p : file.built.PacketsOf(stream)) all.Raw(p.payload);
    return all;
  };
  const fixture::Bytes video = concatenated(TaggedFile::kVideo);
  const fixture::Bytes audio = concatenated(TaggedFile::kAudio);
  // Three keyframes of 15 frames; the text track delivered nothing and is left out.
  Json expected = Json::array({
      {{"track", 0},
       {"packets", TaggedFile::kFrames},
       {"bytes", video.size()},
       {"keyframes", 3},
       {"first_start", 0},
       {"last_stop", TaggedFile::kFrames * kFrameNs},
       {"crc32", Crc32Hex(video)}},
      {{"track", 1},
       {"packets", TaggedFile::kAudioChunks},
       {"bytes", audio.size()},
       {"keyframes", TaggedFile::kAudioChunks},
       {"first_start", 0},
       {"last_stop", TaggedFile::kAudioChunks * kAudioChunkNs},
       {"crc32", Crc32Hex(audio)}},
  });
  {
    SCOPED_TRACE("--summary");
    const JsonRun probe = ProbeJson(TaggedOnDisk().Path(), {"--packets", "--summary"});
    EXPECT_EQ(probe.doc.at("summary"), expected);
    // The summary takes the place of the packet list, while the end result is still reported.
    EXPECT_FALSE(probe.doc.contains("packets"));
    EXPECT_EQ(probe.doc.at("end"), kEndOfPackets);
  }
  {
    SCOPED_TRACE("--summary --hash none");
    // Changes expected in place, so this block has to come after the one that compares the CRCs.
    for (Json& track : expected) track.erase("crc32");
    const JsonRun probe =
        ProbeJson(TaggedOnDisk().Path(), {"--packets", "--summary", "--hash", "none"});
    EXPECT_EQ(probe.doc.at("summary"), expected);
  }
}

TEST(JsonDocument, SeekGoesToTheKeyframeItsModeAsksFor) {
  // 260 ms lies inside frame 6; the keyframes are frames 0, 5 and 10.
  struct Case {
    // Time and mode, parted by a colon. At 40 ms a frame, 260 ms is 6.5 frames in: mode 1 goes
    // back to frame 5 at 200 ms, mode 2 on to frame 10 at 400 ms.
    const char* seek;
    uint32_t mode;
    int64_t firstVideoStart;
  } cases[] = {{"260000000:1", 1, 5 * kFrameNs}, {"260000000:2", 2, 10 * kFrameNs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seek);
    const JsonRun probe = ProbeJson(TaggedOnDisk().Path(), {"--packets", "--seek", c.seek});
    EXPECT_EQ(probe.doc.at("seek"), Json({{"time", 260000000}, {"mode", c.mode}, {"hr", kOpened}}));
    const std::vector<Json> video = PacketsOfTrack(probe.doc, TaggedFile::kVideo);
    // front() and back() on an empty vector are undefined, so the test must stop here if no video
    // came.
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front().at("start"), c.firstVideoStart);
    EXPECT_EQ(video.front().at("key"), true);
    // Reading goes on to the end of the file after the seek, to 600 ms.
    EXPECT_EQ(video.back().at("stop"), TaggedFile::kFrames * kFrameNs);
  }
}

TEST(JsonDocument, SeekWithoutModeIsModeZeroAndReadsNothingWithoutPackets) {
  const JsonRun probe = ProbeJson(TaggedOnDisk().Path(), {"--seek", "260000000"});
  EXPECT_EQ(probe.doc.at("seek"), Json({{"time", 260000000}, {"mode", 0}, {"hr", kOpened}}));
  EXPECT_FALSE(probe.doc.contains("packets"));
  EXPECT_FALSE(probe.doc.contains("end"));
}

TEST(JsonDocument, OffsetOpensAFileEmbeddedAfterOtherBytes) {
  constexpr size_t kPrefix = 1000;
  const FixtureFile embedded(MakeTaggedFile(kPrefix).built.Vector());
  const JsonRun alone = ProbeJson(TaggedOnDisk().Path(), {"--packets"});

  const JsonRun probe =
      ProbeJson(embedded.Path(), {"--packets", "--offset", std::to_string(kPrefix)});
  EXPECT_EQ(probe.run.exitStatus, 0) << probe.run.err;
  EXPECT_EQ(probe.doc.at("tracks"), alone.doc.at("tracks"));
  EXPECT_EQ(probe.doc.at("packets"), alone.doc.at("packets"));
  Json segment = alone.doc.at("segment");
  // SegmentTop counts from the start of the whole file, so it grows by the prefix. It is the one
  // segment property that may differ; packet times, sizes and CRCs do not move.
  segment.at("SegmentTop") = segment.at("SegmentTop").get<uint64_t>() + kPrefix;
  EXPECT_EQ(probe.doc.at("segment"), segment);
}

TEST(JsonDocument, FailedOpenShowsWhatTheParserStillAnswersAndReadsNoPackets) {
  const FixtureFile embedded(MakeTaggedFile(1000).built.Vector());
  struct Case {
    const char* name;
    std::string path;
    // Not const, since the loop below appends the seek and packet options to each case's own.
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"AVI data after a prefix, without --offset",
       embedded.Path(),
       {},
       "AVI: Top level chunk is not 'RIFF' or 'JUNK'."},
      {"--avoid-seeks",
       TaggedOnDisk().Path(),
       {"--avoid-seeks"},
       "AVI: AVI Parser requires a seekable source."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seek and packets are asked for, and must still not happen.
    c.args.insert(c.args.end(), {"--packets", "--seek", "0"});
    const JsonRun probe = ProbeJson(c.path, c.args);
    EXPECT_EQ(probe.run.exitStatus, 1);
    EXPECT_EQ(probe.doc.at("open"), Json({{"hr", kFailed}, {"messages", {c.message}}}));
    EXPECT_TRUE(probe.doc.at("segment").is_object());
    // This property is answered even when no file could be opened.
    EXPECT_EQ(probe.doc.at("segment").at("Subs.NoFastSwitch"), true);
    // An empty array, not a missing member, so a reader can loop over the tracks without asking
    // whether the open succeeded.
    EXPECT_EQ(probe.doc.at("tracks"), Json::array());
    for (const char* absent : {"seek", "packets", "end", "summary"}) {
      EXPECT_FALSE(probe.doc.contains(absent)) << absent;
    }
    EXPECT_FALSE(probe.doc.at("timing").contains("packets_ns"));
  }
}

TEST(JsonDocument, SampleFileMatchesWhatFfmpegReads) {
#ifdef _WIN32
  // The build machine's path reaches Wine through drive Z:.
  const std::string sample = std::string("Z:") + AVIPROBE_SAMPLE_FILE;
#else
  const std::string sample = AVIPROBE_SAMPLE_FILE;
#endif
  // Given without --packets here, so --summary has to read the packets by itself.
  const JsonRun probe = ProbeJson(sample, {"--summary"});
  EXPECT_EQ(probe.run.exitStatus, 0) << probe.run.err;
  EXPECT_EQ(probe.doc.at("segment").at("Tags.Name"), "Test pattern\0"s);
  const Json& tracks = probe.doc.at("tracks");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks.at(0).at("FOURCC"), fixture::FourCC("FMP4").value);
  EXPECT_EQ(tracks.at(0).at("Video.PixelWidth"), 160);
  EXPECT_EQ(tracks.at(0).at("Video.PixelHeight"), 120);
  EXPECT_EQ(tracks.at(1).at("Audio.SamplingFreq"), 22050);
  EXPECT_EQ(tracks.at(1).at("Audio.Channels"), 1);
  // wFormatTag 0x0055: MPEG layer 3.
  EXPECT_EQ(tracks.at(1).at("CodecPrivate").get<std::string>().substr(0, 4), "5500");
  // ffprobe -count_packets: 100 video packets (a keyframe every 25) and 156 audio frames;
  // ffmpeg -map 0:v (0:a) -c copy -f hash -hash crc32: the CRC-32 of each stream's packets.
  const Json& summary = probe.doc.at("summary");
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary.at(0).at("packets"), 100);
  EXPECT_EQ(summary.at(0).at("keyframes"), 4);
  EXPECT_EQ(summary.at(0).at("crc32"), "8ba8bdf8");
  EXPECT_EQ(summary.at(1).at("packets"), 156);
  EXPECT_EQ(summary.at(1).at("crc32"), "bde507ca");
}

}  // namespace
}  // namespace probe_test
