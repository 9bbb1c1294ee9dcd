// Packets per track: aviprobe's list against ffprobe's, run by run.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "conformance/comparisons.h"
#include "conformance/intended_differences.h"
#include "format/avi_headers.h"
#include "support/crc32.h"

namespace conformance {

namespace {

// One track's failures are reported up to this many; the rest are counted.
constexpr int kReportedMismatches = 12;

class MismatchLog {
 public:
  void Report(const std::string& what) {
    if (++count_ <= kReportedMismatches) ADD_FAILURE() << what;
  }
  ~MismatchLog() {
    if (count_ > kReportedMismatches) {
      ADD_FAILURE() << (count_ - kReportedMismatches) << " more mismatches in this track";
    }
  }

 private:
  int count_ = 0;
};

// An MPEG audio frame begins with an 11-bit sync word.
bool IsSyncWord(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

// The bytes ours left out before the first packet of an MP3 stream (kMp3LeadTrimmed): FFmpeg
// keeps them at the front of its first packet. They are read from the file so that their
// CRC-32 joins ours, and so that the cut is seen to end on a frame's sync word and nowhere
// sooner.
struct Mp3Lead {
  int64_t length = 0;
  uint32_t crc32 = 0;
  int64_t timeOffset = 0;  // the duration of the cut bytes, which our times carry
};

Mp3Lead MeasureMp3Lead(const CorpusFile& file, const FfPacket& first, int64_t length,
                       const std::vector<uint8_t>& format) {
  Mp3Lead lead;
  lead.length = length;
  if (!first.pos) {
    ADD_FAILURE() << "ffprobe's first packet has no file position";
    return lead;
  }
  if (length > first.size) {
    ADD_FAILURE() << "ours begin " << length << " bytes into the stream, after the end of "
                  << "ffprobe's first packet (" << first.size << " bytes)";
    return lead;
  }
  // ffprobe's pos is where the packet's bytes begin: the chunk's header lies before it.
  if (*first.pos < 8) {
    ADD_FAILURE() << "ffprobe's first packet lies at " << *first.pos;
    return lead;
  }
  const std::vector<uint8_t> bytes =
      ReadFileBytes(file.AviPath(), static_cast<uint64_t>(*first.pos - 8), 8 + length + 2);
  if (bytes.size() != static_cast<size_t>(8 + length + 2) || bytes[2] != 'w' || bytes[3] != 'b') {
    ADD_FAILURE() << "no audio chunk header before ffprobe's position " << *first.pos;
    return lead;
  }
  const uint8_t* cut = bytes.data() + 8;
  lead.crc32 = Crc32(cut, static_cast<size_t>(length));
  for (int64_t p = 0; p + 1 < length; ++p) {
    if (IsSyncWord(cut + p)) {
      ADD_FAILURE() << "the bytes cut from the MP3 stream hold a sync word at " << p;
      break;
    }
  }
  EXPECT_TRUE(IsSyncWord(cut + length)) << "the MP3 stream does not begin on a sync word";
  // The corpus's stream with a lead is counted in bytes (dwSampleSize 1); one counted in
  // blocks would move by dwScale × cut ÷ nBlockAlign × 10^9 ÷ nSamplesPerSec instead.
  const uint32_t avgBytesPerSec = LoadLE32(format, 8);
  if (avgBytesPerSec == 0) {
    ADD_FAILURE() << "the MP3 format has no byte rate";
  } else {
    lead.timeOffset = length * 1000000000 / avgBytesPerSec;
  }
  return lead;
}

int64_t TotalBytes(const std::vector<OurPacket>& packets) {
  int64_t total = 0;
  for (const OurPacket& p : packets) total += p.size;
  return total;
}

int64_t TotalBytes(const std::vector<FfPacket>& packets) {
  int64_t total = 0;
  for (const FfPacket& p : packets) total += p.size;
  return total;
}

std::string Describe(const OurPacket& p, size_t index) {
  return "our packet " + std::to_string(index) + " (start " + std::to_string(p.start) + ", size " +
         std::to_string(p.size) + ")";
}

std::string Describe(const FfPacket& p, size_t index) {
  const std::optional<int64_t> t = PacketTime(p);
  return "ffprobe packet " + std::to_string(index) + " (at unit " +
         (t ? std::to_string(*t) : std::string("none")) + ", size " + std::to_string(p.size) +
         ", pos " + (p.pos ? std::to_string(*p.pos) : std::string("none")) + ")";
}

void CompareTrack(const CorpusFile& file, size_t index, const Json& track, const Json& stream,
                  const std::vector<OurPacket>& ours, const std::vector<FfPacket>& theirs) {
  const std::string type = stream.value("codec_type", "");
  const bool audio = type == "audio";
  const Rational base = StreamTimeBase(stream);
  const std::vector<uint8_t> format = ParseHex(track.value("CodecPrivate", ""));
  MismatchLog log;

  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i].size == 0) log.Report(Describe(ours[i], i) + " is empty");  // kEmptyChunks
  }
  if (ours.empty() || theirs.empty()) {
    EXPECT_EQ(ours.size(), theirs.size()) << "one side has no packets for this track";
    return;
  }

  Mp3Lead lead;
  const int64_t missing = TotalBytes(theirs) - TotalBytes(ours);
  if (audio && LoadLE16(format, 0) == kWaveFormatMpegLayer3 && missing > 0) {
    lead = MeasureMp3Lead(file, theirs.front(), missing, format);  // kMp3LeadTrimmed
  }

  // Runs: both sides from the same byte of the track's stream to the next byte at which
  // both have a packet boundary. Ours begin lead.length bytes in.
  size_t i = 0;
  size_t j = 0;
  int64_t reframedRuns = 0;
  while (i < ours.size() && j < theirs.size()) {
    const size_t i0 = i;
    const size_t j0 = j;
    int64_t ourEnd = (i0 == 0 ? lead.length : 0) + ours[i++].size;
    int64_t theirEnd = theirs[j++].size;
    while (ourEnd != theirEnd) {
      if (ourEnd < theirEnd && i < ours.size()) {
        ourEnd += ours[i++].size;
      } else if (theirEnd < ourEnd && j < theirs.size()) {
        theirEnd += theirs[j++].size;
      } else {
        break;
      }
    }
    const std::string where = Describe(ours[i0], i0) + " against " + Describe(theirs[j0], j0);
    if (ourEnd != theirEnd) {
      log.Report(where + ": the streams end at different bytes (ours " + std::to_string(ourEnd) +
                 " beyond the run's start, ffprobe's " + std::to_string(theirEnd) + ")");
      return;
    }
    const bool joined = i - i0 > 1 || j - j0 > 1;
    if (joined && !audio) {
      log.Report(where + ": " + std::to_string(i - i0) + " of ours span " + std::to_string(j - j0) +
                 " of ffprobe's in a video track");
      continue;
    }
    if (joined) ++reframedRuns;  // kAudioReframed
    // One chunk cut into pieces: the pieces lie inside the chunk, in order.
    if (i - i0 == 1 && j - j0 > 1 && theirs[j0].pos) {
      for (size_t k = j0 + 1; k < j; ++k) {
        if (theirs[k].pos && (*theirs[k].pos <= *theirs[j0].pos ||
                              *theirs[k].pos >= *theirs[j0].pos + ours[i0].size)) {
          log.Report(Describe(theirs[k], k) + " lies outside the chunk of " + where);
        }
      }
    }

    uint32_t ourCrc = i0 == 0 ? lead.crc32 : 0;
    for (size_t k = i0; k < i; ++k) ourCrc = Crc32Combine(ourCrc, ours[k].crc32, ours[k].size);
    uint32_t theirCrc = 0;
    for (size_t k = j0; k < j; ++k) {
      theirCrc = Crc32Combine(theirCrc, theirs[k].crc32, theirs[k].size);
    }
    if (ourCrc != theirCrc) log.Report(where + ": the CRC-32 differs");

    // kAudioKeyframes: an audio chunk that the index does not mark may be a keyframe to
    // ffprobe.
    const bool toleratedKey = audio && theirs[j0].key && !ours[i0].key;
    if (ours[i0].key != theirs[j0].key && !toleratedKey) {
      log.Report(where + ": ours say keyframe " + (ours[i0].key ? "yes" : "no"));
    }

    // Every time of an MP3 stream with a lead carries timeOffset (kMp3LeadTrimmed).
    const std::optional<int64_t> start = PacketTime(theirs[j0]);  // kDecodeOrderTimes
    if (!start) {
      log.Report(where + ": ffprobe gives the packet no time");
    } else if (!WithinOneNanosecond(ours[i0].start - lead.timeOffset, UnitsToNs(*start, base))) {
      log.Report(where + ": start " + std::to_string(ours[i0].start) + " ns, ffprobe's " +
                 std::to_string(UnitsToNs(*start, base).floor) + " ns" +
                 (lead.timeOffset ? " + timeOffset " + std::to_string(lead.timeOffset) : ""));
    }
    // The run ends where the duration of ffprobe's last packet in it ends. FFmpeg's parser
    // gives a packet the duration of its frame alone, so for the packet that carries an MP3
    // lead (kMp3LeadTrimmed) the end is where ffprobe's next packet starts.
    std::optional<int64_t> end;
    std::string endName;
    const FfPacket& last = theirs[j - 1];
    if (i0 == 0 && lead.length > 0 && j < theirs.size()) {
      end = PacketTime(theirs[j]);
      endName = "the start of " + Describe(theirs[j], j);
    } else if (const std::optional<int64_t> lastStart = PacketTime(last);
               lastStart && last.duration) {
      end = *lastStart + *last.duration;
      endName = "the end of " + Describe(last, j - 1);
    }
    if (end && !WithinOneNanosecond(ours[i - 1].stop - lead.timeOffset, UnitsToNs(*end, base))) {
      log.Report(Describe(ours[i - 1], i - 1) + ": stop " + std::to_string(ours[i - 1].stop) +
                 " ns, " + endName + " " + std::to_string(UnitsToNs(*end, base).floor) + " ns");
    }
  }
  if (i < ours.size() || j < theirs.size()) {
    log.Report("packets left over: ours " + std::to_string(ours.size() - i) + ", ffprobe's " +
               std::to_string(theirs.size() - j));
  }
  if (reframedRuns > 0) {
    std::printf("  %s track %zu: %lld runs joined (%s)\n", file.Name().c_str(), index,
                static_cast<long long>(reframedRuns), kAudioReframed.name);
  }
  if (lead.length > 0) {
    std::printf("  %s track %zu: %lld bytes before the first MP3 frame header (%s)\n",
                file.Name().c_str(), index, static_cast<long long>(lead.length),
                kMp3LeadTrimmed.name);
  }
}

}  // namespace

void ComparePackets(const CorpusFile& file) {
  const ProbeRun& run = file.ProbePackets();
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.exitStatus, 0);
  const Json& ours = run.document;
  ASSERT_EQ(ours.at("open").at("hr"), "0x00000000") << ours.at("open").dump();
  EXPECT_EQ(ours.value("end", ""), "0x00000001");

  const Json& ff = file.FfprobeDocument();
  const Json& streams = ff.at("streams");
  const Json& tracks = ours.at("tracks");
  ASSERT_EQ(tracks.size(), streams.size());

  std::vector<std::vector<OurPacket>> ourTracks(tracks.size());
  for (const Json& packet : ours.at("packets")) {
    const OurPacket p = ReadOurPacket(packet);
    ASSERT_TRUE(p.track >= 0 && static_cast<size_t>(p.track) < tracks.size()) << packet.dump();
    ourTracks[static_cast<size_t>(p.track)].push_back(p);
  }
  std::vector<std::vector<FfPacket>> theirTracks(streams.size());
  for (const Json& packet : ff.at("packets")) {
    const FfPacket p = ReadFfPacket(packet);
    ASSERT_TRUE(p.streamIndex >= 0 && static_cast<size_t>(p.streamIndex) < streams.size());
    if (p.size == 0) continue;  // kEmptyChunks
    theirTracks[static_cast<size_t>(p.streamIndex)].push_back(p);
  }
  for (size_t t = 0; t < tracks.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t) + " (" + streams[t].value("codec_name", "") + ")");
    CompareTrack(file, t, tracks[t], streams[t], ourTracks[t], theirTracks[t]);
  }
}

int64_t FfprobeNumber(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::stoll(value.get<std::string>());
}

Rational StreamTimeBase(const Json& stream) {
  return ParseRational(stream.at("time_base").get<std::string>());
}

std::optional<int64_t> PacketTime(const FfPacket& packet) {
  return packet.pts ? packet.pts : packet.dts;
}

}  // namespace conformance
