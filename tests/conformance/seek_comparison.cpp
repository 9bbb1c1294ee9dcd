// Backward seeks (mode 1) on the video track. For a time T inside frame u − 1, our rule takes
// the entry after the one whose span holds T, frame u, and moves back from it to the nearest
// keyframe K. K is found here from ffprobe's packet list; FFmpeg's backward seek to the start
// of frame u must land on K as well, and aviprobe's first video packet after Seek(T, 1) must
// be K.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conformance/comparisons.h"

namespace conformance {

namespace {

// Enough to reach the track's first packet: the audio entries after a seek start after T and
// its keyframe at or before T, but another video track backs off to a keyframe of its own
// and may deliver a group of pictures first.
constexpr const char* kPacketsAfterSeek = "64";

std::string Describe(const FfPacket& p) {
  return "frame " + std::to_string(p.dts.value_or(-1)) + " (size " + std::to_string(p.size) +
         ", pos " + std::to_string(p.pos.value_or(-1)) + ")";
}

}  // namespace

void CompareSeeks(const CorpusFile& file) {
  const std::optional<Json>& seeks = file.FfmpegSeeks();
  ASSERT_TRUE(seeks);
  const Json& ff = file.FfprobeDocument();
  const Json& streams = ff.at("streams");
  size_t video = 0;
  while (video < streams.size() && streams[video].at("codec_type") != "video") ++video;
  ASSERT_LT(video, streams.size());
  const Rational base = StreamTimeBase(streams[video]);
  ASSERT_EQ(seeks->at("time_base"), streams[video].at("time_base"));

  // FFmpeg numbers AVI video packets by their chunk's place in the stream, empty chunks
  // included: its dts is our entry's startUnit.
  std::vector<FfPacket> frames;
  for (const Json& packet : ff.at("packets")) {
    FfPacket p = ReadFfPacket(packet);
    if (static_cast<size_t>(p.streamIndex) != video || p.size == 0) continue;
    ASSERT_TRUE(p.dts) << packet.dump();
    frames.push_back(p);
  }
  ASSERT_FALSE(frames.empty());

  const Json& units = seeks->at("units");
  const Json& landed = seeks->at("ffprobe").at("packets");
  ASSERT_EQ(units.size(), landed.size()) << "FFmpeg found no packet after some of the seeks";
  for (size_t k = 0; k < units.size(); ++k) {
    const int64_t u = units[k].get<int64_t>();
    // Half a frame before frame u starts: inside frame u − 1, clear of rounding at its ends.
    const int64_t time = UnitsToNs(2 * u - 1, Rational{base.num, 2 * base.den}).floor;
    SCOPED_TRACE("Seek(" + std::to_string(time) + ", 1), inside frame " + std::to_string(u - 1));

    // The empty chunks that FFmpeg writes for dropped frames are never keyframes, so the
    // nearest keyframe at or before frame u is the last keyframe packet at or before it.
    const FfPacket* keyframe = nullptr;
    for (const FfPacket& f : frames) {
      if (*f.dts > u) break;
      if (f.key) keyframe = &f;
    }
    ASSERT_NE(keyframe, nullptr);

    const FfPacket ffmpeg = ReadFfPacket(landed[k]);
    EXPECT_TRUE(ffmpeg.dts == keyframe->dts && ffmpeg.pos == keyframe->pos)
        << "FFmpeg's backward seek to frame " << u << " lands on " << Describe(ffmpeg)
        << ", the rule on " << Describe(*keyframe);

    const ProbeRun run = RunProbe({"--packets", "--seek", std::to_string(time) + ":1",
                                   "--max-packets", kPacketsAfterSeek, file.AviPath()});
    ASSERT_TRUE(run.error.empty()) << run.error;
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.document.at("seek").at("hr"), "0x00000000");
    const Json* first = nullptr;
    for (const Json& packet : run.document.at("packets")) {
      if (packet.at("track") == video) {
        first = &packet;
        break;
      }
    }
    ASSERT_NE(first, nullptr) << "no video packet among the first " << kPacketsAfterSeek;
    const OurPacket ours = ReadOurPacket(*first);
    EXPECT_TRUE(WithinOneNanosecond(ours.start, UnitsToNs(*keyframe->dts, base)) &&
                ours.size == keyframe->size && ours.crc32 == keyframe->crc32 && ours.key)
        << "the first video packet starts at " << ours.start << " ns, size " << ours.size
        << (ours.key ? "" : ", no keyframe") << "; the rule's keyframe is " << Describe(*keyframe)
        << " at " << UnitsToNs(*keyframe->dts, base).floor << " ns";
  }
}

}  // namespace conformance
