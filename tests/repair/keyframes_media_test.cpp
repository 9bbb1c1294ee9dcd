// The keyframe rules on real encoder output: for one short AVI per codec, written by FFmpeg
// (and a few by MEncoder and GStreamer) with scripts/make-codec-media.sh into the folder
// AVI_CODEC_MEDIA names, what the bitstream says of every chunk is the flag its writer put in
// the file's own idx1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filecheck/block_reader.h"
#include "filecheck/file_walk.h"
#include "format/fourcc.h"
#include "refhost/file_source.h"
#include "repair/keyframes.h"

namespace {

using repair::KeyRule;

struct CodecFile {
  const char* name;  // NAME.avi in the folder
  const char* videoCodec;
  KeyRule rule;
  const char* audioCodec;  // "" for a file without audio
  // GStreamer flags no audio chunk a keyframe; the rule makes each one (as the parser and
  // FFmpeg take audio), so there only the video is compared with the writer's flags.
  bool writerFlagsAudio = true;
};

void PrintTo(const CodecFile& file, std::ostream* out) { *out << file.name; }

// The files the script writes; a codec whose encoder the machine's FFmpeg lacks is left out
// there and skipped here.
const CodecFile kFiles[] = {
    {"mpeg4", "MPEG-4 Part 2", KeyRule::kMpeg4Part2, "PCM"},
    {"mpeg4_bframes", "MPEG-4 Part 2", KeyRule::kMpeg4Part2, "MP3"},
    {"mpeg4_divx", "MPEG-4 Part 2", KeyRule::kMpeg4Part2, "AC-3"},
    {"xvid", "MPEG-4 Part 2", KeyRule::kMpeg4Part2, "MP3"},
    {"h264", "H.264", KeyRule::kH264, "AC-3"},
    {"h264_open_gop", "H.264", KeyRule::kH264, "PCM"},
    {"h264_intra_refresh", "H.264", KeyRule::kH264, "AC-3"},
    {"h264_lengths", "H.264", KeyRule::kH264, "AAC"},
    {"hevc", "HEVC", KeyRule::kHevc, "MP3"},
    {"hevc_lengths", "HEVC", KeyRule::kHevc, "AAC"},
    {"mpeg2", "MPEG-2 video", KeyRule::kMpegVideo, "AC-3"},
    {"mpeg1", "MPEG-1 video", KeyRule::kMpegVideo, "PCM"},
    {"msmpeg4v3", "MS-MPEG-4 v3", KeyRule::kMsMpeg4, "MP3"},
    {"msmpeg4v2", "MS-MPEG-4 v2", KeyRule::kMsMpeg4, "PCM"},
    {"vp8", "VP8", KeyRule::kVp8, "AC-3"},
    {"h263", "H.263", KeyRule::kH263, "PCM"},
    {"h263p", "H.263", KeyRule::kH263, "MP3"},
    {"ffv1", "FFV1", KeyRule::kFfv1, "MP3"},
    {"ffv1_g10", "FFV1", KeyRule::kFfv1, "PCM"},
    {"ffv1_v3", "FFV1", KeyRule::kFfv1, "PCM"},
    {"mjpeg", "MJPEG", KeyRule::kEveryChunk, "PCM"},
    {"dv", "DV", KeyRule::kEveryChunk, ""},
    {"huffyuv", "HuffYUV", KeyRule::kEveryChunk, "AC-3"},
    {"rawvideo", "uncompressed", KeyRule::kEveryChunk, "PCM"},
    // MEncoder: Xvid's packed B-frames, and x264; GStreamer: VP8 without audio, MJPEG.
    {"mencoder_xvid_packed", "MPEG-4 Part 2", KeyRule::kMpeg4Part2, "PCM"},
    {"mencoder_x264", "H.264", KeyRule::kH264, "PCM"},
    {"gst_vp8", "VP8", KeyRule::kVp8, ""},
    {"gst_mjpeg", "MJPEG", KeyRule::kEveryChunk, "MP3", false},
};

class CodecMedia : public testing::TestWithParam<CodecFile> {};

TEST_P(CodecMedia, BitstreamGivesTheEncodersFlags) {
  const char* folder = std::getenv("AVI_CODEC_MEDIA");
  if (folder == nullptr || *folder == 0) {
    GTEST_SKIP() << "AVI_CODEC_MEDIA is not set (scripts/make-codec-media.sh writes it)";
  }
  const CodecFile& file = GetParam();
  const std::filesystem::path path =
      std::filesystem::u8path(folder) / (std::string(file.name) + ".avi");
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << path.u8string() << " was not made: this FFmpeg lacks its encoder";
  }

  HRESULT error = S_OK;
  ComPtr<refhost::FileByteSource> source = refhost::FileByteSource::Open(path.u8string(), &error);
  ASSERT_TRUE(source) << path.u8string() << ": " << error;
  filecheck::BlockReader reader(source.Get(), source->Size());
  const filecheck::FileLayout layout = filecheck::WalkFile(reader, 0);
  ASSERT_TRUE(layout.hasIdx1) << "FFmpeg writes an idx1 below 1 GiB";
  ASSERT_FALSE(layout.index.empty());

  // The flag FFmpeg wrote for each chunk, by the chunk's position.
  std::map<uint64_t, bool> written;
  for (const filecheck::IndexEntry& entry : layout.index) {
    if (entry.media) written[entry.position] = entry.key;
  }

  bool sawVideo = false, sawAudio = false;
  for (uint32_t s = 0; s < layout.streams.size(); ++s) {
    const filecheck::StreamHeader& stream = layout.streams[s];
    const repair::CodecRule rule =
        repair::RuleFor(stream.type, stream.handler, stream.compression, stream.formatTag);
    const bool video = stream.type == kVideoStreamType;
    if (video) {
      sawVideo = true;
      EXPECT_EQ(std::string(rule.codec), file.videoCodec) << "stream " << s;
      EXPECT_EQ(rule.rule, file.rule) << "stream " << s;
    } else {
      sawAudio = true;
      EXPECT_EQ(stream.type, kAudioStreamType) << "stream " << s;
      EXPECT_EQ(std::string(rule.codec), file.audioCodec) << "stream " << s;
      EXPECT_EQ(rule.rule, KeyRule::kEveryChunk) << "stream " << s;
    }

    uint64_t chunk = 0, keys = 0, nonKeys = 0;
    std::ostringstream wrong;
    int wrongShown = 0;
    std::vector<uint8_t> data(rule.bytesNeeded);
    for (const filecheck::ChunkAt& at : layout.moviChunks) {
      if (at.stream != s) continue;
      const uint32_t count = at.size < rule.bytesNeeded ? at.size : rule.bytesNeeded;
      ASSERT_TRUE(count == 0 || reader.Read(at.position + 8, data.data(), count))
          << "chunk at " << at.position;
      const bool key = repair::IsKeyframe(rule.rule, data.data(), count, chunk);
      const auto flag = written.find(at.position);
      ASSERT_NE(flag, written.end()) << "no index entry for the chunk at " << at.position;
      const bool expected = video || file.writerFlagsAudio ? flag->second : at.size > 0;
      (expected ? keys : nonKeys) += 1;
      if (key != expected && wrongShown++ < 8) {
        wrong << "\n  chunk " << chunk << " at " << at.position << " (" << at.size
              << " bytes): the bitstream says " << (key ? "key" : "not key") << ", the writer "
              << (expected ? "key" : "not key");
      }
      ++chunk;
    }
    EXPECT_EQ(wrongShown, 0) << "stream " << s << " (" << rule.codec << "), " << wrongShown
                             << " of " << chunk << " chunks disagree:" << wrong.str();
    // The file must be able to show a wrong rule: keyframes after the first, and for the
    // codecs that predict, frames that are not keyframes.
    EXPECT_GT(keys, 1u) << "stream " << s;
    if (video && rule.rule != KeyRule::kEveryChunk) {
      EXPECT_GT(nonKeys, 0u) << "stream " << s;
    }
  }
  EXPECT_TRUE(sawVideo);
  EXPECT_EQ(sawAudio, *file.audioCodec != 0);
}

INSTANTIATE_TEST_SUITE_P(Files, CodecMedia, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<CodecFile>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
