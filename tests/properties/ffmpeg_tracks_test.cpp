// Files written by FFmpeg: each track describes what ffprobe reports of its stream, the
// codec type, picture size, channels, sampling rate and codec tag.
//
// The folder comes from AVI_TEST_MEDIA (scripts/make-test-media.sh writes it). Beside each
// NAME.avi the test reads NAME.streams, the output of
//   ffprobe -v error -show_streams -of compact=p=0 NAME.avi
// one stream per line as "key=value" fields separated by "|".
//
// ffprobe's codec_tag of a video stream is the BITMAPINFOHEADER's biCompression while the
// track's "FOURCC" is the stream header's handler; FFmpeg writes the same code into both,
// so for its files they agree. An audio stream's codec_tag is the WAVEFORMATEX's
// wFormatTag, the first two bytes of "CodecPrivate".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/little_endian.h"
#include "properties/property_support.h"
#include "refhost/file_source.h"
#include "support/test_media.h"

namespace {

namespace fs = std::filesystem;
using props::Answer;

using Fields = std::map<std::string, std::string>;

// The streams in the order of their index.
std::vector<Fields> ReadStreams(const fs::path& path) {
  std::map<unsigned long, Fields> byIndex;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Fields fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '|')) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    if (fields.count("index")) byIndex[std::stoul(fields["index"])] = fields;
  }
  std::vector<Fields> out;
  for (auto& entry : byIndex) out.push_back(entry.second);
  return out;
}

uint32_t Number(const Fields& fields, const std::string& key) {
  // codec_tag is written in hexadecimal with its "0x".
  return static_cast<uint32_t>(std::stoul(fields.at(key), nullptr, 0));
}

void CompareFile(const fs::path& avi, const fs::path& listing) {
  const std::vector<Fields> streams = ReadStreams(listing);
  ASSERT_FALSE(streams.empty()) << listing;

  const OpenedPath file = OpenPath(avi.u8string());
  ASSERT_TRUE(file.source) << avi << " " << file.hr;
  ASSERT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());

  ComPtr<IEnumUnknown> tracks = props::TracksOf(file.parser.Get());
  ASSERT_TRUE(tracks);
  std::vector<IUnknown*> elements(streams.size() + 1, nullptr);
  ULONG fetched = 0;
  // One more than ffprobe reports, to show that there is no other track.
  EXPECT_EQ(tracks->Next(static_cast<ULONG>(elements.size()), elements.data(), &fetched), S_FALSE);
  std::vector<ComPtr<IPropertyBag>> bags;
  for (ULONG i = 0; i < fetched; ++i) {
    bags.push_back(props::AsBag(elements[i]));
    elements[i]->Release();
  }
  ASSERT_EQ(bags.size(), streams.size());

  for (size_t i = 0; i < streams.size(); ++i) {
    const Fields& stream = streams[i];
    const std::string type = stream.at("codec_type");
    SCOPED_TRACE("stream " + std::to_string(i) + ", " + type);
    const ComPtr<IPropertyBag>& track = bags[i];
    ASSERT_TRUE(track);
    if (type == "video") {
      EXPECT_TRUE(props::Answers(track.Get(), WSTR("Type"), Answer::UI4(1)));
      EXPECT_TRUE(props::Answers(track.Get(), WSTR("CodecID"), Answer::Utf8("V_MS/VFW/FOURCC")));
      EXPECT_TRUE(props::Answers(track.Get(), WSTR("Video.PixelWidth"),
                                 Answer::UI4(Number(stream, "width"))));
      EXPECT_TRUE(props::Answers(track.Get(), WSTR("Video.PixelHeight"),
                                 Answer::UI4(Number(stream, "height"))));
      EXPECT_TRUE(
          props::Answers(track.Get(), WSTR("FOURCC"), Answer::UI4(Number(stream, "codec_tag"))));
    } else if (type == "audio") {
      EXPECT_TRUE(props::Answers(track.Get(), WSTR("Type"), Answer::UI4(2)));
      EXPECT_TRUE(props::Answers(track.Get(), WSTR("CodecID"), Answer::Utf8("A_MS/ACM")));
      EXPECT_TRUE(props::Answers(track.Get(), WSTR("Audio.Channels"),
                                 Answer::UI4(Number(stream, "channels"))));
      EXPECT_TRUE(props::Answers(track.Get(), WSTR("Audio.SamplingFreq"),
                                 Answer::UI4(Number(stream, "sample_rate"))));
      props::Variant format;
      ASSERT_EQ(track->Read(WSTR("CodecPrivate"), format.Get(), nullptr), S_OK);
      ASSERT_EQ(format.Type(), VT_ARRAY | VT_UI1);
      void* data = nullptr;
      ASSERT_EQ(SafeArrayAccessData(format->parray, &data), S_OK);
      const uint8_t* bytes = static_cast<const uint8_t*>(data);
      const uint32_t formatTag = LoadLE16(bytes);  // wFormatTag
      SafeArrayUnaccessData(format->parray);
      EXPECT_EQ(formatTag, Number(stream, "codec_tag"));
    } else if (type == "subtitle") {
      EXPECT_TRUE(props::Answers(track.Get(), WSTR("Type"), Answer::UI4(17)));
    } else {
      ADD_FAILURE() << "a stream type the files were not made with";
    }
  }
}

TEST(FfmpegTracks, DescribeWhatFfprobeReports) {
  const std::string folder = testmedia::Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_TEST_MEDIA is not set";
  const testmedia::Listing media = testmedia::FilesWithListing(folder, ".streams");
  ASSERT_NE(media.aviFiles, 0u) << "no .avi files in " << folder;
  if (media.listed.empty()) {
    GTEST_SKIP() << "no .streams listings beside the files in " << folder
                 << " (ffprobe -v error -show_streams -of compact=p=0)";
  }
  for (const testmedia::ListedFile& file : media.listed) {
    SCOPED_TRACE(file.avi.filename().u8string());
    CompareFile(file.avi, file.listing);
  }
}

}  // namespace
