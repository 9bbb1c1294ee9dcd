// Writes the benchmark's input files: one video and one PCM audio stream interleaved, small
// payloads, indexed either by a legacy "idx1" or by OpenDML super indexes that name one
// standard index per run of entries of a stream. The payloads are streamed to disk, so a
// million entries take about a second; the header structures come from the tests' builder.
//
//   avi_bench_gen idx1 ENTRIES OUT
//   avi_bench_gen odml ENTRIES ENTRIES_PER_STANDARD_INDEX OUT

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/avi_builder.h"

namespace {

using fixture::Bytes;
using fixture::FourCC;

// Video: 25 frames a second, a keyframe every 25, 40 to 160 bytes. Audio: 8-bit mono PCM at
// 2000 Hz in 80-byte chunks, 40 ms each, so both streams advance together and the order in
// time is the order in the file.
constexpr uint32_t kFramesPerSecond = 25;
constexpr uint32_t kKeyframeInterval = 25;
constexpr uint32_t kAudioRate = 2000;
constexpr uint32_t kAudioChunk = kAudioRate / kFramesPerSecond;
constexpr size_t kNoiseSize = 1 << 16;

// Mixes the frame number into a size that looks random but is the same on every run. The remainder
// is 0 to 120, hence 40 to 160 bytes; frame 0 gets 40.
uint32_t VideoSize(uint64_t frame) {
  uint64_t x = frame * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return 40 + static_cast<uint32_t>(x % 121);
}

// Appends through Put and overwrites through Patch. Patch moves the file pointer without restoring
// it or changing position, so every Put must come before the first Patch. A write or seek error
// ends the process.
struct Writer {
  FILE* file = nullptr;
  uint64_t position = 0;

  void Put(const void* data, size_t count) {
    if (std::fwrite(data, 1, count, file) != count) {
      std::perror("avi_bench_gen: write");
      std::exit(1);
    }
    position += count;
  }
  void Put(const Bytes& bytes) { Put(bytes.data(), bytes.size()); }
  void Patch(uint64_t at, const Bytes& bytes) {
    if (fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0) {
      std::perror("avi_bench_gen: seek");
      std::exit(1);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      std::perror("avi_bench_gen: write");
      std::exit(1);
    }
  }
  void PatchLe32(uint64_t at, uint32_t value) { Patch(at, Bytes().Le32(value)); }
};

struct StreamPlan {
  FourCC chunkId;
  uint64_t entries = 0;
  // OpenDML: the run being collected and the standard indexes written so far.
  std::vector<fixture::StandardIndexEntry> run;
  // Position of the chunk header of the run's first entry; the run's offsets count from it.
  uint64_t runBase = 0;
  // Length of the run in stream units: frames for video, bytes for audio.
  uint32_t runUnits = 0;
  std::vector<fixture::SuperIndexEntry> written;
  uint64_t indxDataPosition = 0;  // where the super index's data sits in the file
};

// Fills the table up to slots with default entries, so the placeholder written before the payloads
// and the final version hold the same number of entries. written must not outgrow slots, or resize
// would drop entries.
fixture::SuperIndexFields SuperIndexOf(const StreamPlan& plan, size_t slots) {
  fixture::SuperIndexFields fields;
  fields.chunkId = plan.chunkId;
  fields.entries = plan.written;
  fields.entries.resize(slots);
  return fields;
}

// Compares at every byte offset instead of walking chunks, and ends the process when the id is
// absent.
size_t FindFourCC(const Bytes& bytes, FourCC id, size_t from) {
  for (size_t i = from; i + 4 <= bytes.size(); ++i) {
    if (bytes.ReadLe32(i) == id.value) return i;
  }
  std::fprintf(stderr, "avi_bench_gen: no %s in the header\n", id.ToString().c_str());
  std::exit(1);
}

int Generate(bool openDml, uint64_t entries, uint32_t perIndex, const char* path) {
  // With two entries each stream gets at least one.
  if (entries < 2) {
    std::fprintf(stderr, "avi_bench_gen: at least two entries\n");
    return 2;
  }
  StreamPlan plans[2];
  plans[0].chunkId = fixture::StreamChunkId(0, "dc");
  plans[1].chunkId = fixture::StreamChunkId(1, "wb");
  // Entries alternate and start with video, so an odd count favours it: 5 gives 3 video and 2
  // audio.
  plans[0].entries = (entries + 1) / 2;
  plans[1].entries = entries / 2;
  size_t slots[2] = {0, 0};
  // Rounds up to make room for a partial last run: 5 entries at 2 per index need 3 slots.
  for (int s = 0; s < 2; ++s) slots[s] = (plans[s].entries + perIndex - 1) / perIndex;

  // --- The header list, with room for the super indexes, which are filled in at the end.
  fixture::AvihFields avih;
  avih.microSecPerFrame = 1000000 / kFramesPerSecond;
  avih.flags = fixture::kAvifHasIndex | fixture::kAvifIsInterleaved;
  avih.totalFrames = static_cast<uint32_t>(plans[0].entries);
  avih.streams = 2;
  avih.width = 160;
  avih.height = 120;

  fixture::StrhFields video;
  video.type = "vids";
  video.handler = "MJPG";
  video.scale = 1;
  video.rate = kFramesPerSecond;
  video.length = static_cast<uint32_t>(plans[0].entries);
  video.suggestedBufferSize = 160;
  fixture::BitmapInfoHeaderFields bih;
  bih.width = 160;
  bih.height = 120;
  bih.compression = "MJPG";

  const fixture::WaveFormatFields pcm = fixture::Pcm(1, kAudioRate, 8);
  fixture::StrhFields audio;
  audio.type = "auds";
  audio.scale = pcm.blockAlign;
  audio.rate = pcm.avgBytesPerSec;
  audio.sampleSize = pcm.blockAlign;
  audio.length = static_cast<uint32_t>(plans[1].entries * kAudioChunk);
  audio.suggestedBufferSize = kAudioChunk;

  std::optional<Bytes> indx[2];
  if (openDml) {
    // Nothing has been written yet, so these super indexes only reserve space in the header.
    for (int s = 0; s < 2; ++s) indx[s] = fixture::SuperIndex(SuperIndexOf(plans[s], slots[s]));
  }
  Bytes hdrl =
      openDml
          ? fixture::Hdrl(
                fixture::Avih(avih),
                fixture::Strl(fixture::Strh(video), fixture::BitmapInfoHeader(bih), {}, indx[0]),
                fixture::Strl(fixture::Strh(audio), fixture::WaveFormatEx(pcm), {}, indx[1]),
                fixture::OdmlList(avih.totalFrames))
          : fixture::Hdrl(fixture::Avih(avih),
                          fixture::Strl(fixture::Strh(video), fixture::BitmapInfoHeader(bih)),
                          fixture::Strl(fixture::Strh(audio), fixture::WaveFormatEx(pcm)));

  Writer out;
  out.file = std::fopen(path, "wb");
  if (!out.file) {
    std::perror(path);
    return 1;
  }
  // The stream uses this buffer until fclose, so it must outlive all writes; setvbuf has to come
  // before the first one.
  static char buffer[1 << 20];
  std::setvbuf(out.file, buffer, _IOFBF, sizeof(buffer));

  // The RIFF size is unknown until the end and is patched then, as is the size of the "movi" list.
  out.Put(Bytes().Fcc("RIFF").Le32(0).Fcc("AVI "));
  if (openDml) {
    const size_t first = FindFourCC(hdrl, "indx", 0);
    // Starts past the first match. Video's stream list comes first, so the first "indx" is video's
    // and the second audio's; adding 8 skips the chunk's id and size.
    const size_t second = FindFourCC(hdrl, "indx", first + 4);
    plans[0].indxDataPosition = out.position + first + 8;
    plans[1].indxDataPosition = out.position + second + 8;
  }
  out.Put(hdrl);
  const uint64_t moviList = out.position;
  out.Put(Bytes().Fcc("LIST").Le32(0).Fcc("movi"));
  // Position of the "movi" type, from which "idx1" offsets count.
  const uint64_t moviBase = moviList + 8;

  // Twice kNoiseSize, so a payload of up to 160 bytes starting anywhere in the first half stays
  // inside. The fixed seed makes the bytes the same on every run.
  std::vector<uint8_t> noise(kNoiseSize * 2);
  uint32_t state = 0x2545F491u;
  for (uint8_t& b : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state >> 24);
  }

  // Writes the collected run as a standard index chunk at the current position and clears it for
  // the next. An empty run writes nothing, so the final flush adds no index when the last run was
  // exactly full.
  const auto writeStandardIndex = [&](int s) {
    StreamPlan& plan = plans[s];
    if (plan.run.empty()) return;
    fixture::StandardIndexFields fields;
    fields.chunkId = plan.chunkId;
    fields.baseOffset = plan.runBase;
    fields.entries = plan.run;
    const Bytes chunk = fixture::Chunk(fixture::IndexChunkId(static_cast<size_t>(s)),
                                       fixture::StandardIndex(fields));
    // Must come before Put, while out.position is still the start of this chunk.
    plan.written.push_back({out.position, static_cast<uint32_t>(chunk.size()), plan.runUnits});
    out.Put(chunk);
    plan.run.clear();
    plan.runUnits = 0;
  };

  std::vector<fixture::Idx1Entry> idx1;
  if (!openDml) idx1.reserve(entries);
  uint64_t counts[2] = {0, 0};
  const uint8_t pad = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    const int s = static_cast<int>(i % 2);
    StreamPlan& plan = plans[s];
    const uint64_t n = counts[s]++;
    const uint32_t size = s == 0 ? VideoSize(n) : kAudioChunk;
    // Every audio chunk is a keyframe; video has them at frames 0, 25, 50 and so on.
    const bool keyframe = s == 1 || n % kKeyframeInterval == 0;
    const uint64_t header = out.position;
    // Chunk offsets and RIFF sizes are 32-bit, so generation stops just short of 4 GiB.
    if (header + 8 + size > 0xFFFFFF00u) {
      std::fprintf(stderr, "avi_bench_gen: too many entries for one RIFF\n");
      return 2;
    }
    out.Put(Bytes().Fcc(plan.chunkId).Le32(size));
    // The start moves 131 bytes per entry and wraps at kNoiseSize: entry 500 starts at 65500,
    // entry 501 at 95.
    out.Put(noise.data() + (i * 131) % kNoiseSize, size);
    if (size % 2) out.Put(&pad, 1);
    if (openDml) {
      if (plan.run.empty()) plan.runBase = header;
      // Offset of the payload from the run's base, so the first is 8. If a 41-byte frame's header
      // is at 1000 and one audio chunk follows, the next video header is at 1138 and its entry
      // holds 146.
      plan.run.push_back({static_cast<uint32_t>(header + 8 - plan.runBase), size, keyframe});
      plan.runUnits += s == 0 ? 1 : size;
      // A full run is written at once, so its index follows the chunk that completed it.
      if (plan.run.size() == perIndex) writeStandardIndex(s);
    } else {
      // Points at the chunk header, so the first entry holds 4. The size leaves out header and pad
      // byte.
      idx1.push_back({plan.chunkId, keyframe ? fixture::kAviifKeyframe : 0u,
                      static_cast<uint32_t>(header - moviBase), size});
    }
  }
  // Flushes the partial runs before moviEnd is taken, so that these indexes still lie inside the
  // "movi" list.
  for (int s = 0; s < 2; ++s) writeStandardIndex(s);
  const uint64_t moviEnd = out.position;
  if (!openDml) out.Put(fixture::Idx1(idx1));
  const uint64_t riffEnd = out.position;
  // The "idx1" chunk came after the loop's own limit check, so the total is checked again before
  // it is cut to 32 bits.
  if (riffEnd > 0xFFFFFFF0u) {
    std::fprintf(stderr, "avi_bench_gen: too many entries for one RIFF\n");
    return 2;
  }

  // Both sizes leave out the 8 bytes of their own id and size fields.
  out.PatchLe32(4, static_cast<uint32_t>(riffEnd - 8));
  out.PatchLe32(moviList + 4, static_cast<uint32_t>(moviEnd - moviList - 8));
  if (openDml) {
    for (int s = 0; s < 2; ++s) {
      // written is now complete; with the same slot count this overwrites the space reserved in
      // the header.
      out.Patch(plans[s].indxDataPosition, fixture::SuperIndex(SuperIndexOf(plans[s], slots[s])));
    }
  }
  // Closing flushes what is still buffered, so a write error such as a full disk may show only
  // here.
  if (std::fclose(out.file) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "idx1" && argc == 4) {
    // The 1 only keeps the slot division valid; nothing else uses it for "idx1".
    return Generate(false, std::strtoull(argv[2], nullptr, 10), 1, argv[3]);
  }
  if (kind == "odml" && argc == 5) {
    const unsigned long perIndex = std::strtoul(argv[3], nullptr, 10);
    // Zero would divide by zero in the slot count.
    if (perIndex == 0 || perIndex > 1000000) {
      std::fprintf(stderr, "avi_bench_gen: entries per standard index from 1 to 1000000\n");
      return 2;
    }
    return Generate(true, std::strtoull(argv[2], nullptr, 10), static_cast<uint32_t>(perIndex),
                    argv[4]);
  }
  std::fprintf(stderr,
               "usage: avi_bench_gen idx1 ENTRIES OUT\n"
               "       avi_bench_gen odml ENTRIES ENTRIES_PER_STANDARD_INDEX OUT\n");
  return 2;
}
