#include "reliability/test_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/fourcc.h"
#include "format/little_endian.h"
#include "support/avi_builder.h"

namespace reliability {

namespace {

namespace fs = std::filesystem;
using fixture::AviFileBuilder;
using fixture::Bytes;

TestFile FromBuilt(const char* name, const fixture::BuiltAvi& built) {
  return TestFile{name, built.Vector(), built.startOffset};
}

fixture::StreamDesc Named(fixture::StreamDesc stream, const char* name) {
  stream.name = name;
  return stream;
}

// Video and PCM audio with names, every INFO tag the segment bag answers but the rating,
// and a JUNK chunk of printable text that stands for it; indexed by "idx1". The video format
// and the comment are longer than the chunk reader's buffer, so that their data is read
// from the source in blocks of its own.
TestFile LegacyWithTags() {
  fixture::BitmapInfoHeaderFields format;
  format.width = 32;
  format.height = 16;
  format.compression = "MJPG";
  format.extra = fixture::Pattern(2500, 3);
  fixture::StreamDesc video = fixture::VideoStream("MJPG", 32, 16);
  video.format = fixture::BitmapInfoHeader(format);
  AviFileBuilder builder;
  builder.AddStream(Named(video, "Video"));
  builder.AddStream(Named(fixture::PcmAudioStream(2, 8000, 16), "Audio"));
  for (uint32_t i = 0; i < 40; ++i) {
    builder.AddPacket(0, 30 + i % 7, i % 10 == 0).AddPacket(1, 4 * 320);
  }
  builder.AddInfo("INAM", "Name").AddInfo("IART", "Artist").AddInfo("ICOP", "Copyright");
  builder.AddInfo("ICMT", std::string(3000, 'c')).AddJunk(16).WithIdx1();
  fixture::BuiltAvi built = builder.Build();
  // The builder writes JUNK as zeros: give it a text, terminator included.
  const std::string text = "Encoded by rel";
  for (size_t i = 0; i + 4 <= built.bytes.size(); ++i) {
    if (built.bytes.ReadFcc(i) != fixture::FourCC("JUNK")) continue;
    for (size_t k = 0; k < text.size(); ++k) {
      built.bytes.PatchU8(i + 8 + k, static_cast<uint8_t>(text[k]));
    }
    break;
  }
  return FromBuilt("legacy_tags_junk", built);
}

// OpenDML standard indexes of 8 entries over two segments (RIFF "AVI " and "AVIX"), an
// odd start offset, and an odml header list.
TestFile OpenDmlSegments() {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("XVID", 64, 48));
  builder.AddStream(fixture::PcmAudioStream(1, 11025, 8));
  for (uint32_t i = 0; i < 60; ++i) {
    if (i == 30) builder.StartSegment();
    builder.AddPacket(0, 40 + i % 13, i % 12 == 0).AddPacket(1, 441);
  }
  return FromBuilt("opendml_segments",
                   builder.WithOpenDmlIndex(8).WithOdmlHeader().WithStartOffset(5).Build());
}

// MP3 audio whose first chunk holds no frame header and whose second starts 3 bytes before
// one, so that the open trims the stream's start; beside a video stream.
TestFile Mp3WithGarbage() {
  const fixture::StreamDesc audio =
      fixture::AudioStream(fixture::Mp3(1, 44100, 8000, 1), 1152, 44100);
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("DIVX", 32, 32));
  builder.AddStream(audio);
  const Bytes frame = Bytes{0xFF, 0xFB, 0x90, 0x64} + fixture::Pattern(60, 7);
  for (uint32_t i = 0; i < 30; ++i) {
    builder.AddPacket(0, 25 + i, i % 5 == 0);
    if (i == 0) builder.AddPacket(1, Bytes().Fill(50, 0x55));
    if (i == 1) builder.AddPacket(1, Bytes{1, 2, 3} + frame);
    if (i > 1) builder.AddPacket(1, frame);
  }
  return FromBuilt("mp3_garbage", builder.WithIdx1().Build());
}

// DivX subtitles beside video: chunks whose 27-byte header parses, one whose header has a
// comma for a full stop, and one too short to hold a header.
TestFile DivxSubtitles() {
  fixture::StreamDesc subtitles;
  subtitles.type = "txts";
  subtitles.handler = "divx";
  subtitles.twoCC = "sb";
  subtitles.rate = 1;
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("DIB ", 16, 16));
  builder.AddStream(subtitles);
  const char* const chunks[] = {"[00:00:00.040-00:00:00.400]First", "short text",
                                "[00:00:00.400-00:00:00.800]Second line",
                                "[00:00:00,800-00:00:01.000]Comma"};
  for (uint32_t i = 0; i < 32; ++i) {
    builder.AddPacket(0, 20 + i % 3, i % 8 == 0);
    if (i % 8 == 1) builder.AddPacket(1, Bytes::FromString(chunks[i / 8]));
  }
  return FromBuilt("divx_subtitles", builder.WithIdx1().Build());
}

// The data of the chunks inside [begin, end), lists and RIFFs opened.
void CollectIndexData(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end,
                      uint64_t start, std::vector<std::pair<uint64_t, uint64_t>>& out) {
  auto le32 = [&](uint64_t at) { return LoadLE32(bytes.data() + at); };
  uint64_t p = begin;
  while (p + 8 <= end) {
    const uint32_t id = le32(p);
    const uint64_t size = le32(p + 4);
    const uint64_t data = p + 8;
    const uint64_t dataEnd = std::min<uint64_t>(data + size, end);
    const char c0 = static_cast<char>(id & 0xFF);
    const char c1 = static_cast<char>((id >> 8) & 0xFF);
    if ((id == kListId || id == kRiffId) && size >= 4) {
      CollectIndexData(bytes, data + 4, dataEnd, start, out);
    } else if (id == kLegacyIndexId || id == kOpenDmlIndexId || (c0 == 'i' && c1 == 'x')) {
      out.emplace_back(data, dataEnd);
    }
    p = data + size;
    if ((p - start) & 1) ++p;
  }
}

}  // namespace

std::vector<TestFile> BuiltFiles() {
  return {LegacyWithTags(), OpenDmlSegments(), Mp3WithGarbage(), DivxSubtitles()};
}

bool MediaFolderSet() {
  const char* folder = std::getenv("AVI_TEST_MEDIA");
  return folder && *folder;
}

std::vector<TestFile> MediaFiles() {
  std::vector<TestFile> files;
  if (!MediaFolderSet()) return files;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::u8path(std::getenv("AVI_TEST_MEDIA")), error)) {
    if (entry.path().extension() != ".avi") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    TestFile file;
    file.name = entry.path().filename().u8string();
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(),
            [](const TestFile& a, const TestFile& b) { return a.name < b.name; });
  return files;
}

std::vector<std::pair<uint64_t, uint64_t>> IndexRegions(const TestFile& file) {
  std::vector<std::pair<uint64_t, uint64_t>> regions;
  CollectIndexData(file.bytes, file.start, file.bytes.size(), file.start, regions);
  return regions;
}

bool InRegions(const std::vector<std::pair<uint64_t, uint64_t>>& regions, uint64_t position) {
  for (const auto& region : regions) {
    if (position >= region.first && position < region.second) return true;
  }
  return false;
}

}  // namespace reliability
