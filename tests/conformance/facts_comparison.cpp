// What the parser says about the tracks and the file, against -show_streams and -show_format.

#include <gtest/gtest.h>

#include <string>

#include "conformance/comparisons.h"
#include "conformance/intended_differences.h"
#include "format/avi_headers.h"

namespace conformance {

namespace {

const Json& OurDocument(const CorpusFile& file) {
  const ProbeRun& run = file.ProbePackets();
  if (!run.error.empty()) throw std::runtime_error(run.error);
  return run.document;
}

// A property the track must answer, or null (which compares unequal to every number).
Json Property(const Json& track, const char* name) {
  const auto it = track.find(name);
  return it == track.end() ? Json() : *it;
}

int64_t StreamNumber(const Json& stream, const char* name) {
  const auto it = stream.find(name);
  if (it == stream.end()) throw std::runtime_error(std::string("ffprobe gives no ") + name);
  return FfprobeNumber(*it);
}

uint32_t CodecTag(const Json& stream) {
  return static_cast<uint32_t>(std::stoul(stream.at("codec_tag").get<std::string>(), nullptr, 16));
}

}  // namespace

void CompareTracks(const CorpusFile& file) {
  const Json& tracks = OurDocument(file).at("tracks");
  const Json& streams = file.FfprobeDocument().at("streams");
  ASSERT_EQ(tracks.size(), streams.size());
  for (size_t t = 0; t < tracks.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    const Json& track = tracks[t];
    const Json& stream = streams[t];
    const std::string type = stream.at("codec_type").get<std::string>();
    if (type == "video") {
      EXPECT_EQ(Property(track, "Type"), 1);
      EXPECT_EQ(Property(track, "CodecID"), "V_MS/VFW/FOURCC");
      EXPECT_EQ(Property(track, "Video.PixelWidth"), StreamNumber(stream, "width"));
      EXPECT_EQ(Property(track, "Video.PixelHeight"), StreamNumber(stream, "height"));
      EXPECT_EQ(Property(track, "FOURCC"), CodecTag(stream));
      // One frame of the stream's time base, truncated to whole nanoseconds.
      EXPECT_EQ(Property(track, "DefaultDuration"), UnitsToNs(1, StreamTimeBase(stream)).floor);
    } else if (type == "audio") {
      EXPECT_EQ(Property(track, "Type"), 2);
      EXPECT_EQ(Property(track, "CodecID"), "A_MS/ACM");
      EXPECT_EQ(Property(track, "Audio.Channels"), StreamNumber(stream, "channels"));
      EXPECT_EQ(Property(track, "Audio.SamplingFreq"), StreamNumber(stream, "sample_rate"));
      // ffprobe's bits_per_sample is the codec's fixed sample size: 0 for compressed codecs,
      // whatever wBitsPerSample the file stores.
      if (const int64_t bits = StreamNumber(stream, "bits_per_sample"); bits != 0) {
        EXPECT_EQ(Property(track, "Audio.BitDepth"), bits);
      }
      // CodecPrivate is the stream's WAVEFORMATEX as stored. FFmpeg's codec tag is its
      // wFormatTag and its extra data the cbSize bytes after it, except that for a
      // WAVEFORMATEXTENSIBLE the tag comes from the SubFormat and the 22 bytes that describe
      // it are no extra data.
      const std::vector<uint8_t> format = ParseHex(track.value("CodecPrivate", ""));
      ASSERT_GE(format.size(), WaveFormatEx::kSize);
      const WaveFormatEx wave = WaveFormatEx::Parse(format.data(), WaveFormatEx::kSize);
      uint32_t tag = wave.wFormatTag;
      int64_t extraBytes = wave.cbSize;
      if (tag == kWaveFormatExtensible && format.size() >= WaveFormatExtensible::kSize) {
        tag = WaveFormatExtensible::Parse(format.data()).subFormatTag;
        extraBytes -= WaveFormatExtensible::kSize - WaveFormatEx::kSize;
      }
      EXPECT_EQ(tag, CodecTag(stream));
      const auto extra = stream.find("extradata_size");
      EXPECT_EQ(extraBytes, extra == stream.end() ? 0 : FfprobeNumber(*extra));
    } else {
      ADD_FAILURE() << "the corpus holds no " << type << " tracks; compare them here first";
    }
    // The "strn" chunk, which FFmpeg reads as the stream's title.
    const Json streamTags = stream.value("tags", Json::object());
    if (streamTags.contains("title")) {
      EXPECT_EQ(Property(track, "Name"), streamTags.at("title"));
    } else {
      EXPECT_FALSE(track.contains("Name")) << track.dump();
    }
  }
}

void CompareSegment(const CorpusFile& file) {
  const Json& ours = OurDocument(file);
  ASSERT_EQ(ours.at("open").at("hr"), "0x00000000");
  EXPECT_TRUE(ours.at("open").at("messages").empty()) << ours.at("open").dump();
  const Json& segment = ours.at("segment");
  const Json& ff = file.FfprobeDocument();

  // Each file is one AVI file, its OpenDML extension RIFFs included.
  EXPECT_EQ(Property(segment, "SegmentTop"), FfprobeNumber(ff.at("format").at("size")));

  // kDurationByIndex: the end of the last packet of the track that ends last.
  const Json& streams = ff.at("streams");
  std::vector<std::optional<FfPacket>> lastPackets(streams.size());
  for (const Json& packet : ff.at("packets")) {
    FfPacket p = ReadFfPacket(packet);
    if (p.size > 0) lastPackets.at(static_cast<size_t>(p.streamIndex)) = p;
  }
  std::optional<ExactNs> longest;
  for (size_t t = 0; t < streams.size(); ++t) {
    ASSERT_TRUE(lastPackets[t]) << "track " << t << " has no packets";
    const std::optional<int64_t> start = PacketTime(*lastPackets[t]);
    ASSERT_TRUE(start && lastPackets[t]->duration) << "track " << t << ": last packet untimed";
    const ExactNs end = UnitsToNs(*start + *lastPackets[t]->duration, StreamTimeBase(streams[t]));
    if (!longest || end.floor > longest->floor) longest = end;
  }
  const Json duration = Property(segment, "Duration");
  ASSERT_TRUE(duration.is_number_integer()) << segment.dump();
  EXPECT_TRUE(WithinOneNanosecond(duration.get<int64_t>(), *longest))
      << "Duration " << duration << " ns, the end of the longest track " << longest->floor << " ns";
}

void CompareTags(const CorpusFile& file) {
  const Json& segment = OurDocument(file).at("segment");
  const Json& format = file.FfprobeDocument().at("format");
  const Json tags = format.value("tags", Json::object());
  // FFmpeg's names for the INFO chunks INAM, IART, ICOP, ICMT and ISFT.
  const struct {
    const char* ffmpeg;
    const char* ours;
  } names[] = {{"title", "Tags.Name"},
               {"artist", "Tags.Author"},
               {"copyright", "Tags.Copyright"},
               {"comment", "Tags.Description"},
               {"software", "Tags.Rating"}};
  for (const auto& name : names) {
    SCOPED_TRACE(name.ours);
    if (tags.contains(name.ffmpeg)) {
      const std::string text = tags.at(name.ffmpeg).get<std::string>();
      EXPECT_EQ(Property(segment, name.ours), text + '\0');  // kTagsKeepTheirZero
    } else if (name.ffmpeg == std::string("software") && segment.contains(name.ours)) {
      EXPECT_EQ(Property(segment, name.ours), "");  // kRatingFromJunk
    } else {
      EXPECT_FALSE(segment.contains(name.ours)) << segment.dump();
    }
  }
}

}  // namespace conformance
