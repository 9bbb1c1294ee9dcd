// Files written by FFmpeg, read to the end, against what ffprobe reports of their packets:
// per track, the same chunks in the same order with the same sizes, CRC-32 of the payload
// and keyframe flags.
//
// The folder comes from AVI_TEST_MEDIA (scripts/make-test-media.sh writes it). Beside each
// NAME.avi the test reads NAME.packets, the output of
//   ffprobe -v error -show_data_hash CRC32
//     -show_entries packet=stream_index,size,pos,flags,data_hash -of compact=p=0 NAME.avi
// one packet per line as "key=value" fields separated by "|".
//
// Where the parser differs from ffprobe on purpose:
// - ffprobe marks every audio packet a keyframe, whatever the index says; the parser takes
//   the index's flag. Keyframe flags are compared for video tracks only.
// - ffprobe's parsers may cut one audio chunk into several packets, all at the chunk's
//   position: they are joined by position into the chunk they came from, and each part is
//   compared with its slice of the parser's packet.
// - Empty chunks are never delivered; ffprobe does not report them either.
// - The start of an MP3 track is trimmed to its first frame header: leading chunks without
//   one may be missing and the first packet may lack the chunk's first bytes. Such cut
//   parts are not compared; everything after them is.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "delivery/delivery_harness.h"
#include "format/avi_headers.h"
#include "format/mpeg_audio_frame.h"
#include "refhost/file_source.h"
#include "refhost/message_sink.h"
#include "support/crc32.h"
#include "support/test_media.h"

namespace {

namespace fs = std::filesystem;
using delivery_test::Delivered;

TEST(Crc32, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

struct ProbePart {
  uint32_t size = 0;
  uint32_t crc = 0;
};

// One chunk as ffprobe saw it: its payload's position and the packets it gave.
struct ProbeChunk {
  uint64_t position = 0;
  bool keyframe = false;
  std::vector<ProbePart> parts;
  uint32_t Size() const {
    uint32_t n = 0;
    for (const ProbePart& p : parts) n += p.size;
    return n;
  }
};

// Per stream, in file order.
std::map<ULONG, std::vector<ProbeChunk>> ReadProbe(const fs::path& path) {
  std::map<ULONG, std::vector<ProbeChunk>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::map<std::string, std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '|')) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    const ULONG stream = static_cast<ULONG>(std::stoul(fields.at("stream_index")));
    const uint64_t position = std::stoull(fields.at("pos"));
    const std::string& hash = fields.at("data_hash");
    ProbePart part{static_cast<uint32_t>(std::stoul(fields.at("size"))),
                   static_cast<uint32_t>(std::stoul(hash.substr(hash.find(':') + 1), nullptr, 16))};
    std::vector<ProbeChunk>& chunks = out[stream];
    if (chunks.empty() || chunks.back().position != position) {
      chunks.push_back(ProbeChunk{position, fields.at("flags").find('K') != std::string::npos, {}});
    }
    chunks.back().parts.push_back(part);
  }
  return out;
}

struct OurPacket {
  uint64_t position;  // of the payload
  std::vector<uint8_t> data;
  bool keyframe;
};

void CompareFile(const fs::path& avi, const fs::path& probe) {
  const std::map<ULONG, std::vector<ProbeChunk>> expected = ReadProbe(probe);
  ASSERT_FALSE(expected.empty()) << probe;

  const OpenedPath file = OpenPath(avi.u8string());
  ASSERT_TRUE(file.source) << avi << " " << file.hr;
  ASSERT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());
  AviParser& avi_parser = file.Avi();

  std::map<ULONG, std::vector<OurPacket>> got;
  for (;;) {
    Delivered d = delivery_test::ReadOne(file.parser.Get());
    if (d.hr == S_FALSE) break;
    ASSERT_EQ(d.hr, S_OK);
    ASSERT_TRUE(d.guardIntact);
    // The payload just read ends where the next read would start.
    got[d.track].push_back(
        OurPacket{avi_parser.parsed.readAheadEnd - static_cast<uint64_t>(d.actual),
                  std::move(d.data), d.flags == 0x111});
  }

  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [track, chunks] : expected) {
    SCOPED_TRACE(::testing::Message() << "track " << track);
    const StreamInfo& info = avi_parser.parsed.streams[track];
    const bool video = info.IsType("vids");
    const bool mp3 = IsTrimmedMpegAudio(
        info.header.fccType, WaveFormatEx::Parse(info.format.Data(), info.format.Size()).wFormatTag,
        info.format.Size());
    const std::vector<OurPacket>& ours = got[track];
    ASSERT_FALSE(ours.empty());
    // Chunks the MP3 trim dropped lie before the first packet.
    size_t c = 0;
    while (mp3 && c < chunks.size() && chunks[c].position + chunks[c].Size() <= ours[0].position) {
      ++c;
    }
    ASSERT_EQ(chunks.size() - c, ours.size());
    for (size_t k = 0; k < ours.size(); ++k, ++c) {
      SCOPED_TRACE(::testing::Message() << "packet " << k);
      const ProbeChunk& chunk = chunks[c];
      const OurPacket& our = ours[k];
      const uint64_t cut = our.position - chunk.position;
      if (!mp3 || k != 0) {
        ASSERT_EQ(cut, 0u);
      }
      ASSERT_EQ(our.data.size() + cut, chunk.Size());
      if (video) {
        EXPECT_EQ(our.keyframe, chunk.keyframe);
      }
      uint64_t offset = 0;  // of the part in the chunk
      for (const ProbePart& part : chunk.parts) {
        if (offset >= cut) {
          EXPECT_EQ(Crc32(our.data.data() + (offset - cut), part.size), part.crc)
              << "part at " << offset;
        }
        offset += part.size;
      }
    }
  }
}

TEST(FfmpegMedia, PacketsMatchWhatFfprobeReports) {
  const std::string folder = testmedia::Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_TEST_MEDIA is not set";
  const testmedia::Listing media = testmedia::FilesWithListing(folder, ".packets");
  ASSERT_NE(media.aviFiles, 0u) << "no .avi files in " << folder;
  if (media.listed.empty()) {
    GTEST_SKIP() << "no .packets listings beside the files in " << folder
                 << " (ffprobe -show_data_hash CRC32 -show_entries "
                    "packet=stream_index,size,pos,flags,data_hash -of compact=p=0)";
  }
  for (const testmedia::ListedFile& file : media.listed) {
    SCOPED_TRACE(file.avi.filename().u8string());
    CompareFile(file.avi, file.listing);
  }
}

}  // namespace
