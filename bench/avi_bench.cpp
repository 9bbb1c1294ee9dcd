// The benchmark: the parser, loaded from avi.so as the host loads it, against libavformat and
// against the limit of the same work, on the same files in one run. Every figure is the median
// of several repetitions; the tables print figures and ratios.
//
//   avi_bench [--reps N] [--seeks N] [--measures open,demux,seek,memory] LABEL=FILE...
//
// Packets come from refhost's pooled allocator and files are read through refhost's
// read-ahead source over its file source: aviprobe's defaults, the users' path. No heap
// counter runs in this process; the memory figures come from avi_bench_memory.
//
// open:   Open (a new parser on a new source) / avformat_open_input without stream probing /
//         the limit: each index chunk's bytes read with one pread, and one pass that turns
//         every entry into a 12-byte record.
// libavformat's open and demux figures come from a process of its own (--peer-child).
// demux:  every packet through ReadPacket over the read-ahead source, over a plain pread
//         source and over the file in memory (with and without the reference host's
//         counters) / av_read_frame with and without parsing / the limits: the payload ranges
//         read with one pread each into one buffer, through the read-ahead source, and copied
//         with one memcpy each from the file in memory.
// seek:   Seek(t, 1) / av_seek_frame(t, AVSEEK_FLAG_BACKWARD), at the same random times / the
//         limit: one look per stream into an array as large as its index, each seek's looks
//         waiting for the seek before.
// memory: heap bytes in use after Open and at the peak during it, and the growth of resident
//         memory, each per index entry; measured in a fresh process per figure.

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_host.h"
#include "format/chunk_id.h"
#include "format/index_flags.h"
#include "format/legacy_index.h"
#include "format/little_endian.h"
#include "format/open_dml_index.h"
#include "heap_counter.h"
#include "index_scan.h"
#include "peer_libavformat.h"
#include "refhost/file_source.h"
#include "refhost/memory_source.h"
#include "refhost/message_sink.h"
#include "refhost/module_loader.h"
#include "refhost/pooled_allocator.h"
#include "refhost/read_ahead_source.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Options {
  int reps = 7;
  int seeks = 10000;
  bool open = true;
  bool demux = true;
  bool seek = true;
  bool memory = true;
  // Only the in-memory ReadPacket loop, for a profiler.
  bool demuxMemoryOnly = false;
  std::vector<std::pair<std::string, std::string>> files;  // label, path
};

struct Input {
  std::string label;
  std::string path;
  bench::ScannedIndex index;
};

// --- The parser through the module

refhost::LoadedModule g_module;
// Failures of the parser (an Open that fails, packets that do not match the index): the run
// then ends with status 1, so that a quick run in the test command catches them. Speed never
// decides the status.
int g_problems = 0;

bool LoadModule(std::string& error) {
  const std::string path = refhost::ProgramFolder() + refhost::ModuleFileName();
  if (!g_module.Load(path)) {
    error = g_module.Error();
    return false;
  }
  return true;
}

// A parser opened on source; null (with a note on stderr) when Open fails.
ComPtr<IContainerParser> OpenParser(IByteSource* source, IPacketAllocator* allocator) {
  ComPtr<IContainerParser> parser;
  if (FAILED(g_module.CreateParser(parser))) return nullptr;
  ComPtr<refhost::RecordingSink> sink = refhost::RecordingSink::Create();
  const HRESULT hr = parser->Open(source, 0, sink.Get(), allocator);
  if (hr != S_OK) {
    ++g_problems;
    std::fprintf(stderr, "avi_bench: Open failed with 0x%08" PRIx32, static_cast<uint32_t>(hr));
    for (const std::string& m : sink->MessagesUtf8()) std::fprintf(stderr, " %s", m.c_str());
    std::fprintf(stderr, "\n");
    return nullptr;
  }
  return parser;
}

// aviprobe's source for a file: the read-ahead window over the file source.
ComPtr<refhost::ReadAheadByteSource> OpenUsersSource(const std::string& path) {
  ComPtr<refhost::FileByteSource> file = refhost::FileByteSource::Open(path);
  if (!file) return nullptr;
  return refhost::ReadAheadByteSource::Create(file.Get());
}

// Open over the users' source; with reads, the reads of the file that Open cost.
ComPtr<IContainerParser> OpenParserOnFile(const std::string& path, IPacketAllocator* allocator,
                                          uint64_t* reads = nullptr) {
  ComPtr<refhost::ReadAheadByteSource> source = OpenUsersSource(path);
  if (!source) return nullptr;
  ComPtr<IContainerParser> parser = OpenParser(source.Get(), allocator);
  if (reads) *reads = source->InnerReads();
  return parser;
}

// Every packet through ReadPacket: the count, and the payload bytes in *bytes.
uint64_t ReadAllPackets(IContainerParser* parser, uint64_t* bytes) {
  uint64_t packets = 0;
  uint64_t total = 0;
  for (;;) {
    IPacketSample* sample = nullptr;
    if (parser->ReadPacket(0, &sample) != S_OK) break;
    total += static_cast<uint64_t>(sample->GetActualDataLength());
    sample->Release();
    ++packets;
  }
  *bytes = total;
  return packets;
}

// --- The limits

// Each index chunk's bytes read with one pread, and each entry once turned into a 12-byte
// record.
struct Record {
  uint32_t offset;
  uint32_t sizeAndKey;
  uint32_t unit;
};

uint64_t OpenLimit(const Input& input) {
  const int fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::vector<Record>> lists(input.index.streams);
  for (auto& list : lists) list.reserve(input.index.entries);
  std::vector<uint8_t> buffer;
  uint64_t entries = 0;
  for (const bench::ByteRange& range : input.index.indexRanges) {
    if (buffer.size() < range.size) buffer.resize(range.size);
    const uint8_t* bytes = buffer.data();
    if (::pread(fd, buffer.data(), range.size, static_cast<off_t>(range.position)) !=
        static_cast<ssize_t>(range.size)) {
      ::close(fd);
      return 0;
    }
    if (!input.index.openDml) {
      for (size_t at = 0; at + LegacyIndexEntry::kSize <= range.size;
           at += LegacyIndexEntry::kSize) {
        const LegacyIndexEntry e = LegacyIndexEntry::Parse(bytes + at);
        const StreamChunkId id = ParseStreamChunkId(e.ckid);
        if (!id.numbered || id.stream >= lists.size()) continue;
        std::vector<Record>& list = lists[id.stream];
        // Bit 31 of the record is the keyframe flag, as in the parser's entries.
        list.push_back({e.dwChunkOffset + 8,
                        (e.dwChunkLength & kStandardIndexSizeMask) |
                            ((e.dwFlags & kLegacyIndexKeyframe) ? 0x80000000u : 0u),
                        static_cast<uint32_t>(list.size())});
        ++entries;
      }
    } else if (range.size >= 32 && bytes[0] == 'i' && bytes[1] == 'x') {
      // A standard index chunk ("ix##", 32 bytes of headers, then 8-byte entries of one
      // stream); a super index's data only names them and holds no entries.
      const uint32_t stream = (bytes[2] - '0') * 10u + (bytes[3] - '0');
      if (stream >= lists.size()) continue;
      std::vector<Record>& list = lists[stream];
      for (size_t at = 8 + OpenDmlIndexHeader::kSize; at + StandardIndexEntry::kSize <= range.size;
           at += StandardIndexEntry::kSize) {
        const StandardIndexEntry e = StandardIndexEntry::Parse(bytes + at);
        list.push_back(
            {e.dwOffset, e.dwSize ^ kStandardIndexNotKeyframe, static_cast<uint32_t>(list.size())});
        ++entries;
      }
    }
  }
  ::close(fd);
  return entries;
}

uint64_t DemuxLimitPread(const Input& input, std::vector<uint8_t>& buffer) {
  const int fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t bytes = 0;
  for (const bench::ByteRange& p : input.index.payloads) {
    const ssize_t got = ::pread(fd, buffer.data(), p.size, static_cast<off_t>(p.position));
    if (got > 0) bytes += static_cast<uint64_t>(got);
  }
  ::close(fd);
  return bytes;
}

// The same payload ranges through the users' read-ahead source, without a parser.
uint64_t DemuxLimitReadAhead(const Input& input, std::vector<uint8_t>& buffer) {
  ComPtr<refhost::ReadAheadByteSource> source = OpenUsersSource(input.path);
  if (!source) return 0;
  uint64_t bytes = 0;
  for (const bench::ByteRange& p : input.index.payloads) {
    ULONG length = p.size;
    if (SUCCEEDED(source->ReadAt(p.position, buffer.data(), &length))) bytes += length;
  }
  return bytes;
}

// The host's share of ReadPacket over the lean memory source: the same calls on the lean
// allocator, packet and source that ReadPacket makes for each payload (and the release of the
// packet by the loop), without the parser. What ReadPacket costs beyond this is its own.
uint64_t DemuxHostCalls(const Input& input, IPacketAllocator* allocator, IByteSource* source) {
  uint64_t bytes = 0;
  PacketProperties record;
  std::memset(&record, 0, sizeof(record));
  record.cbData = sizeof(record);
  for (const bench::ByteRange& p : input.index.payloads) {
    IPacketSample* packet = nullptr;
    if (FAILED(allocator->AllocatePacket(0, p.size, &packet)) || !packet) return 0;
    BYTE* buffer = nullptr;
    packet->GetPointer(&buffer);
    record.lActual = static_cast<LONG>(p.size);
    packet->SetProperties(sizeof(record), reinterpret_cast<const BYTE*>(&record));
    packet->SetTrackIndex(0);
    ULONG length = p.size;
    source->ReadAt(p.position, buffer, &length);
    bytes += static_cast<uint64_t>(packet->GetActualDataLength());
    packet->Release();
  }
  return bytes;
}

uint64_t DemuxLimitMemcpy(const Input& input, const std::vector<uint8_t>& image,
                          std::vector<uint8_t>& buffer) {
  uint64_t bytes = 0;
  for (const bench::ByteRange& p : input.index.payloads) {
    if (p.position + p.size > image.size()) continue;
    std::memcpy(buffer.data(), image.data() + p.position, p.size);
    bytes += p.size + buffer[p.size / 2];
  }
  return bytes;
}

// --- Memory, in a fresh process per figure

struct MemoryFigures {
  bool ok = false;
  int64_t heapAfter = 0;  // bytes in use after Open, above the level before it
  int64_t heapPeak = 0;   // the highest level during Open, above the level before it
  int64_t rssAfter = 0;   // resident bytes after Open, above the level before it
  int64_t rssPeak = 0;    // the highest resident level during Open, above the level before it
};

int64_t StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtoll(line.c_str() + n + 1, nullptr, 10);
    }
  }
  return 0;
}

// open calls ready() just before the Open it measures and done() right after it, while what
// it opened is still alive; it returns false when the Open fails.
using Ready = std::function<void()>;
int MeasureMemoryHere(const std::function<bool(const Ready&, const Ready&)>& open) {
  MemoryFigures f;
  int64_t heap0 = 0;
  int64_t rss0 = 0;
  const Ready ready = [&] {
    heap0 = bench::HeapBytesInUse();
    bench::ResetHeapPeak();
    // Sets the resident high-water mark back to the current level (Linux 4.0 on).
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);
      std::fclose(clear);
    }
    rss0 = StatusKilobytes("VmRSS") * 1024;
  };
  const Ready done = [&] {
    f.heapAfter = bench::HeapBytesInUse() - heap0;
    f.heapPeak = bench::HeapBytesPeak() - heap0;
    f.rssAfter = StatusKilobytes("VmRSS") * 1024 - rss0;
    f.rssPeak = StatusKilobytes("VmHWM") * 1024 - rss0;
  };
  f.ok = open(ready, done);
  std::printf("%d %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", f.ok ? 1 : 0, f.heapAfter,
              f.heapPeak, f.rssAfter, f.rssPeak);
  return f.ok ? 0 : 1;
}

int MemoryChild(const std::string& who, const std::string& path) {
  if (who == "avi") {
    std::string error;
    if (!LoadModule(error)) return 1;
    return MeasureMemoryHere([&](const Ready& ready, const Ready& done) {
      ComPtr<refhost::PooledAllocator> allocator = refhost::PooledAllocator::Create();
      ComPtr<refhost::FileByteSource> source = refhost::FileByteSource::Open(path);
      ComPtr<IContainerParser> parser;
      ComPtr<refhost::RecordingSink> sink = refhost::RecordingSink::Create();
      if (!source || FAILED(g_module.CreateParser(parser))) return false;
      ready();
      const bool ok = parser->Open(source.Get(), 0, sink.Get(), allocator.Get()) == S_OK;
      done();
      return ok;
    });
  }
  return MeasureMemoryHere([&](const Ready& ready, const Ready& done) {
    {
      // The library's one-time set-up is not the file's cost.
      bench::LavfFile warm;
      warm.Open(path, true);
    }
    bench::LavfFile file;
    ready();
    const bool ok = file.Open(path, true);
    done();
    return ok;
  });
}

MemoryFigures MeasureMemory(const std::string& who, const std::string& path) {
  MemoryFigures f;
  const std::string command = "'" + refhost::ProgramFolder() + "avi_bench_memory' --memory-child " +
                              who + " '" + path + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return f;
  int ok = 0;
  if (std::fscanf(child, "%d %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64, &ok, &f.heapAfter,
                  &f.heapPeak, &f.rssAfter, &f.rssPeak) == 5) {
    f.ok = ok == 1;
  }
  ::pclose(child);
  return f;
}

// --- libavformat's open and demux, in a process of its own: nothing of the parser's runs
// there, and no heap counter.

struct PeerFigures {
  bool ok = false;
  double open = 0;     // seconds
  double noParse = 0;  // seconds per packet
  double parse = 0;    // seconds per packet
  uint64_t packets = 0;
};

void WarmPageCache(const std::string& path);

int PeerChild(const std::string& path, int reps) {
  WarmPageCache(path);
  std::vector<double> open, noParse, parse;
  uint64_t packets = 0;
  for (int r = 0; r < reps; ++r) {
    {
      bench::LavfFile file;
      const Clock::time_point start = Clock::now();
      const bool ok = file.Open(path, true);
      const double seconds = SecondsSince(start);
      if (ok) open.push_back(seconds);
    }
    for (const bool withoutParsing : {true, false}) {
      bench::LavfFile file;
      if (!file.Open(path, withoutParsing)) continue;
      uint64_t bytes = 0;
      const Clock::time_point start = Clock::now();
      packets = file.ReadAll(&bytes);
      const double seconds = SecondsSince(start);
      if (packets) (withoutParsing ? noParse : parse).push_back(seconds / packets);
    }
  }
  std::printf("%d %.9g %.9g %.9g %" PRIu64 "\n", open.empty() ? 0 : 1, Median(open),
              Median(noParse), Median(parse), packets);
  return 0;
}

PeerFigures MeasurePeer(const std::string& path, int reps) {
  PeerFigures f;
  const std::string command = "'" + refhost::ProgramFolder() + "avi_bench' --peer-child '" + path +
                              "' " + std::to_string(reps);
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return f;
  int ok = 0;
  if (std::fscanf(child, "%d %lg %lg %lg %" SCNu64, &ok, &f.open, &f.noParse, &f.parse,
                  &f.packets) == 5) {
    f.ok = ok == 1;
  }
  ::pclose(child);
  return f;
}

// --- Output

class Table {
 public:
  explicit Table(std::vector<std::string> header) : rows_{std::move(header)} {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void Print() const {
    std::vector<size_t> widths(rows_[0].size(), 0);
    for (const auto& row : rows_) {
      for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
        widths[i] = std::max(widths[i], row[i].size());
      }
    }
    for (size_t r = 0; r < rows_.size(); ++r) {
      std::string line = "|";
      for (size_t i = 0; i < widths.size(); ++i) {
        const std::string cell = i < rows_[r].size() ? rows_[r][i] : "";
        const std::string padding(widths[i] - cell.size(), ' ');
        // Text left, figures right.
        line += " " + (i == 0 ? cell + padding : padding + cell) + " |";
      }
      std::printf("%s\n", line.c_str());
      if (r == 0) {
        std::string rule = "|";
        for (size_t i = 0; i < widths.size(); ++i) {
          rule += (i == 0 ? " :" : " ") + std::string(widths[i] - 1, '-') + (i == 0 ? " |" : ": |");
        }
        std::printf("%s\n", rule.c_str());
      }
    }
    std::printf("\n");
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// Three significant figures or so, for times and sizes of any magnitude.
std::string Figure(double value) {
  if (value <= 0) return "-";
  if (value >= 100) return Fixed(value, 0);
  if (value >= 10) return Fixed(value, 1);
  return Fixed(value, 2);
}

std::string Ratio(double numerator, double denominator) {
  if (numerator <= 0 || denominator <= 0) return "-";
  return Fixed(numerator / denominator, numerator / denominator >= 10 ? 1 : 2) + "x";
}

std::string Count(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
    digits.insert(static_cast<size_t>(i), ",");
  }
  return digits;
}

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.compare(0, 10, "model name") == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown";
}

// Reads the whole file once, so that every repetition finds it in the page cache.
void WarmPageCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<uint8_t> buffer(1 << 20);
  off_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got <= 0) break;
    at += got;
  }
  ::close(fd);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  ::close(fd);
  return bytes;
}

// The load average: other work on the machine shows in every figure.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// --- The measurements

struct OpenFigures {
  double ours = 0, lavf = 0, limit = 0;    // seconds
  uint64_t oursReads = 0, limitReads = 0;  // source calls, preads
};

OpenFigures MeasureOpen(const Input& input, int reps) {
  std::vector<double> ours, limit;
  uint64_t oursReads = 0;
  uint64_t limitReads = 0;
  limitReads = input.index.indexRanges.size();
  ComPtr<refhost::PooledAllocator> allocator = refhost::PooledAllocator::Create();
  for (int r = 0; r < reps; ++r) {
    {
      const Clock::time_point start = Clock::now();
      ComPtr<IContainerParser> parser = OpenParserOnFile(input.path, allocator.Get(), &oursReads);
      const double seconds = SecondsSince(start);
      if (parser) ours.push_back(seconds);
    }
    {
      const Clock::time_point start = Clock::now();
      const uint64_t entries = OpenLimit(input);
      const double seconds = SecondsSince(start);
      if (entries == input.index.entries) limit.push_back(seconds);
    }
  }
  return {Median(ours), 0, Median(limit), oursReads, limitReads};
}

struct DemuxFigures {
  // Seconds per packet.
  double oursPread = 0, oursReadAhead = 0, oursMemory = 0, oursLean = 0;
  double lavfNoParse = 0, lavfParse = 0;
  double limitPread = 0, limitReadAhead = 0, limitMemcpy = 0, hostCalls = 0;
  std::vector<std::string> notes;
};

DemuxFigures MeasureDemux(const Input& input, int reps, bool memoryOnly) {
  DemuxFigures d;
  const uint64_t expected = input.index.payloads.size();
  std::vector<double> oursPread, oursReadAhead, oursMemory, oursLean, limitPread, limitReadAhead,
      limitMemcpy, hostCalls;
  uint32_t largest = 1;
  for (const bench::ByteRange& p : input.index.payloads) largest = std::max(largest, p.size);
  std::vector<uint8_t> buffer(largest);
  ComPtr<refhost::PooledAllocator> allocator = refhost::PooledAllocator::Create();
  ComPtr<refhost::MemoryByteSource> image =
      refhost::MemoryByteSource::Create(ReadWholeFile(input.path));

  const auto check = [&](const char* what, uint64_t packets, uint64_t bytes) {
    if (packets == expected && bytes == input.index.payloadBytes) return true;
    ++g_problems;
    d.notes.push_back(std::string(what) + ": " + Count(packets) + " packets of " + Count(bytes) +
                      " bytes, the index has " + Count(expected) + " of " +
                      Count(input.index.payloadBytes));
    return false;
  };
  const auto ours = [&](IByteSource* source, std::vector<double>& into, const char* what) {
    ComPtr<IContainerParser> parser = OpenParser(source, allocator.Get());
    if (!parser) return;
    uint64_t bytes = 0;
    const Clock::time_point start = Clock::now();
    const uint64_t packets = ReadAllPackets(parser.Get(), &bytes);
    const double seconds = SecondsSince(start);
    if (check(what, packets, bytes) && packets) into.push_back(seconds / packets);
  };
  for (int r = 0; r < reps; ++r) {
    ours(image.Get(), oursMemory, "ReadPacket over memory");
    {
      ComPtr<bench::LeanMemorySource> lean = bench::LeanMemorySource::Create(image->Data());
      ours(lean.Get(), oursLean, "ReadPacket over lean memory");
      if (expected) {
        const Clock::time_point start = Clock::now();
        const uint64_t bytes = DemuxHostCalls(input, allocator.Get(), lean.Get());
        hostCalls.push_back(SecondsSince(start) / expected);
        check("the host calls alone", expected, bytes);
      }
    }
    if (memoryOnly) continue;
    {
      ComPtr<refhost::FileByteSource> source = refhost::FileByteSource::Open(input.path);
      if (source) ours(source.Get(), oursPread, "ReadPacket over pread");
    }
    {
      ComPtr<refhost::ReadAheadByteSource> source = OpenUsersSource(input.path);
      if (source) ours(source.Get(), oursReadAhead, "ReadPacket over read-ahead");
    }
    if (expected) {
      Clock::time_point start = Clock::now();
      const uint64_t preadBytes = DemuxLimitPread(input, buffer);
      limitPread.push_back(SecondsSince(start) / expected);
      start = Clock::now();
      const uint64_t readAheadBytes = DemuxLimitReadAhead(input, buffer);
      limitReadAhead.push_back(SecondsSince(start) / expected);
      start = Clock::now();
      const uint64_t copied = DemuxLimitMemcpy(input, image->Data(), buffer);
      limitMemcpy.push_back(SecondsSince(start) / expected);
      if (preadBytes != input.index.payloadBytes || readAheadBytes != preadBytes || copied == 0) {
        d.notes.push_back("the limits read " + Count(preadBytes) + " and " + Count(readAheadBytes) +
                          " bytes");
      }
    }
  }
  d.oursPread = Median(oursPread);
  d.oursReadAhead = Median(oursReadAhead);
  d.oursMemory = Median(oursMemory);
  d.oursLean = Median(oursLean);
  d.limitPread = Median(limitPread);
  d.limitReadAhead = Median(limitReadAhead);
  d.limitMemcpy = Median(limitMemcpy);
  d.hostCalls = Median(hostCalls);
  return d;
}

struct SeekFigures {
  double ours = 0, lavf = 0, limit = 0;  // seconds per seek
};

SeekFigures MeasureSeek(const Input& input, int reps, int seeks) {
  constexpr int kBatch = 100;
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> uniform(0, input.index.seconds);
  std::vector<double> times(static_cast<size_t>(std::max(seeks, kBatch)));
  for (double& t : times) t = uniform(random);

  std::vector<double> ours, lavf, limit;
  // The limit: one look at the right 12-byte record of each stream, found without a search,
  // in arrays as large as the streams' indexes. A seek at a random time cannot touch less.
  std::vector<std::vector<Record>> records;
  for (uint64_t n : input.index.streamEntries) {
    records.emplace_back(std::max<uint64_t>(n, 1), Record{0, 0, 1});
  }
  uint64_t touched = 0;
  ComPtr<refhost::PooledAllocator> allocator = refhost::PooledAllocator::Create();
  ComPtr<IContainerParser> parser = OpenParserOnFile(input.path, allocator.Get());
  bench::LavfFile file;
  const bool lavfOpen = file.Open(input.path, true);
  for (int r = 0; r < reps; ++r) {
    for (size_t b = 0; b + kBatch <= times.size(); b += kBatch) {
      if (parser) {
        const Clock::time_point start = Clock::now();
        for (size_t i = b; i < b + kBatch; ++i) {
          parser->Seek(static_cast<ULONGLONG>(times[i] * 1e9), 1);
        }
        ours.push_back(SecondsSince(start) / kBatch);
      }
      if (lavfOpen) {
        const Clock::time_point start = Clock::now();
        for (size_t i = b; i < b + kBatch; ++i) file.Seek(static_cast<int64_t>(times[i] * 1e6));
        lavf.push_back(SecondsSince(start) / kBatch);
      }
      const Clock::time_point start = Clock::now();
      // Always 0, but each seek's looks wait for the seek before, as a host's seeks do; the
      // looks of one seek are free to wait for memory together.
      uint32_t carry = 0;
      for (size_t i = b; i < b + kBatch; ++i) {
        const double share = times[i] / input.index.seconds;
        uint32_t next = 0;
        for (const std::vector<Record>& list : records) {
          const size_t at = static_cast<size_t>(share * static_cast<double>(list.size() - 1));
          next += list[at + carry].unit - 1;
          ++touched;
        }
        carry = next;
      }
      limit.push_back(SecondsSince(start) / kBatch);
      touched += carry;
    }
  }
  if (touched == 0) limit.clear();
  return {Median(ours), Median(lavf), Median(limit)};
}

// Loads the parser's module and scans each file's index; false (said on stderr) when either
// fails.
bool LoadInputs(const Options& options, std::vector<Input>& inputs) {
  std::string error;
  if (!LoadModule(error)) {
    std::fprintf(stderr, "avi_bench: %s\n", error.c_str());
    return false;
  }
  for (const auto& [label, path] : options.files) {
    Input input{label, path, {}};
    if (!bench::ScanIndex(path, input.index, error)) {
      std::fprintf(stderr, "avi_bench: %s\n", error.c_str());
      return false;
    }
    inputs.push_back(std::move(input));
  }
  return true;
}

void PrintMachine(const Options& options) {
  utsname machine;
  uname(&machine);
  std::printf(
      "machine: %s, %ld logical CPUs, Linux %s; libavformat %s; heap counter %s in this "
      "process (memory figures come from avi_bench_memory)\n",
      CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), machine.release,
      bench::LibavformatVersion().c_str(), bench::HeapCounterAvailable() ? "on" : "off");
  std::printf(
      "each figure: the median of %d repetitions, warm page cache; avi.so loaded with "
      "refhost::LoadedModule; load average at the start %s\n\n",
      options.reps, LoadAverage().c_str());
}

void PrintFiles(const std::vector<Input>& inputs) {
  Table files({"file", "index", "entries", "blocks", "packets", "payload MB", "file MB"});
  for (const Input& in : inputs) {
    files.Add({in.label, in.index.openDml ? "OpenDML" : "idx1", Count(in.index.entries),
               Count(in.index.blocks), Count(in.index.payloads.size()),
               Figure(in.index.payloadBytes / 1e6), Figure(in.index.fileSize / 1e6)});
  }
  files.Print();
}

// The figures of the run, one of each kind per file.
struct RunFigures {
  explicit RunFigures(size_t files)
      : open(files), demux(files), seek(files), oursMemory(files), lavfMemory(files) {}
  std::vector<OpenFigures> open;
  std::vector<DemuxFigures> demux;
  std::vector<SeekFigures> seek;
  std::vector<MemoryFigures> oursMemory, lavfMemory;
};

void MeasureMemoryOf(const Input& input, MemoryFigures& ours, MemoryFigures& lavf) {
  ours = MeasureMemory("avi", input.path);
  if (!ours.ok) {
    ++g_problems;
    std::fprintf(stderr, "avi_bench: the memory figures of %s could not be taken\n",
                 input.label.c_str());
  }
  lavf = MeasureMemory("lavf", input.path);
}

// libavformat's open and demux figures, from a process of its own.
void MeasurePeerOf(const Options& options, const Input& input, OpenFigures& open,
                   DemuxFigures& demux) {
  const PeerFigures peer = MeasurePeer(input.path, options.reps);
  open.lavf = peer.open;
  demux.lavfNoParse = peer.noParse;
  demux.lavfParse = peer.parse;
  const uint64_t expected = input.index.payloads.size();
  if (options.demux && !options.demuxMemoryOnly && peer.packets != expected) {
    demux.notes.push_back("av_read_frame gave " + Count(peer.packets) + " packets, the index has " +
                          Count(expected));
  }
}

void MeasureFile(const Options& options, const Input& input, size_t i, RunFigures& figures) {
  std::fprintf(stderr, "avi_bench: %s\n", input.label.c_str());
  WarmPageCache(input.path);
  if (options.memory) MeasureMemoryOf(input, figures.oursMemory[i], figures.lavfMemory[i]);
  if (options.open) figures.open[i] = MeasureOpen(input, options.reps);
  if (options.demux) figures.demux[i] = MeasureDemux(input, options.reps, options.demuxMemoryOnly);
  if (options.open || (options.demux && !options.demuxMemoryOnly)) {
    MeasurePeerOf(options, input, figures.open[i], figures.demux[i]);
  }
  if (options.seek) figures.seek[i] = MeasureSeek(input, options.reps, options.seeks);
}

void PrintOpen(const std::vector<Input>& inputs, const std::vector<OpenFigures>& open) {
  std::printf("open (ms), over aviprobe's source; avi reads: the reads of the file\n\n");
  Table t({"file", "entries", "avi.so", "libavformat", "limit", "lavf / avi", "avi / limit",
           "avi ns/entry", "avi reads", "limit reads"});
  for (size_t i = 0; i < inputs.size(); ++i) {
    const OpenFigures& f = open[i];
    t.Add({inputs[i].label, Count(inputs[i].index.entries), Figure(f.ours * 1e3),
           Figure(f.lavf * 1e3), Figure(f.limit * 1e3), Ratio(f.lavf, f.ours),
           Ratio(f.ours, f.limit), Figure(f.ours * 1e9 / inputs[i].index.entries),
           Count(f.oursReads), Count(f.limitReads)});
  }
  t.Print();
}

void PrintDemux(const std::vector<Input>& inputs, const std::vector<DemuxFigures>& demux) {
  std::printf(
      "demux (ns per packet): avi read-ahead is the users' path (aviprobe's source and "
      "allocator); avi lean memory is the parser over the file in memory without counters\n\n");
  Table t({"file", "avi pread", "avi read-ahead", "avi memory", "avi lean memory", "lavf no parse",
           "lavf parse", "limit pread", "limit read-ahead", "limit memcpy", "host calls",
           "lavf np / avi ra", "avi ra / limit pread", "avi ra / limit ra", "avi lean - memcpy",
           "avi lean - host calls"});
  for (size_t i = 0; i < inputs.size(); ++i) {
    const DemuxFigures& f = demux[i];
    t.Add({inputs[i].label, Figure(f.oursPread * 1e9), Figure(f.oursReadAhead * 1e9),
           Figure(f.oursMemory * 1e9), Figure(f.oursLean * 1e9), Figure(f.lavfNoParse * 1e9),
           Figure(f.lavfParse * 1e9), Figure(f.limitPread * 1e9), Figure(f.limitReadAhead * 1e9),
           Figure(f.limitMemcpy * 1e9), Figure(f.hostCalls * 1e9),
           Ratio(f.lavfNoParse, f.oursReadAhead), Ratio(f.oursReadAhead, f.limitPread),
           Ratio(f.oursReadAhead, f.limitReadAhead), Figure((f.oursLean - f.limitMemcpy) * 1e9),
           Figure((f.oursLean - f.hostCalls) * 1e9)});
  }
  t.Print();
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (const std::string& note : demux[i].notes) {
      std::printf("note, %s: %s\n", inputs[i].label.c_str(), note.c_str());
    }
  }
}

void PrintSeek(const std::vector<Input>& inputs, const std::vector<SeekFigures>& seek, int seeks) {
  std::printf("seek, mode 1 / AVSEEK_FLAG_BACKWARD, %d random times (ns per seek)\n\n", seeks);
  Table t({"file", "blocks", "avi.so", "libavformat", "limit", "lavf / avi", "avi / limit"});
  for (size_t i = 0; i < inputs.size(); ++i) {
    t.Add({inputs[i].label, Count(inputs[i].index.blocks), Figure(seek[i].ours * 1e9),
           Figure(seek[i].lavf * 1e9), Figure(seek[i].limit * 1e9),
           Ratio(seek[i].lavf, seek[i].ours), Ratio(seek[i].ours, seek[i].limit)});
  }
  t.Print();
}

void PrintMemory(const std::vector<Input>& inputs, const RunFigures& figures) {
  std::printf("memory after Open (bytes per index entry; heap by usable size, RSS growth)\n\n");
  Table t({"file", "avi heap", "lavf heap", "avi heap peak", "lavf heap peak", "avi RSS peak",
           "lavf RSS peak", "lavf / avi heap"});
  for (size_t i = 0; i < inputs.size(); ++i) {
    const double n = static_cast<double>(inputs[i].index.entries);
    const MemoryFigures& o = figures.oursMemory[i];
    const MemoryFigures& l = figures.lavfMemory[i];
    t.Add({inputs[i].label, o.ok ? Figure(o.heapAfter / n) : "-",
           l.ok ? Figure(l.heapAfter / n) : "-", o.ok ? Figure(o.heapPeak / n) : "-",
           l.ok ? Figure(l.heapPeak / n) : "-", o.ok ? Figure(o.rssPeak / n) : "-",
           l.ok ? Figure(l.rssPeak / n) : "-",
           o.ok && l.ok ? Ratio(static_cast<double>(l.heapAfter), o.heapAfter) : "-"});
  }
  t.Print();
}

// The goals are set for files of a million entries; smaller ones only show the scaling.
constexpr uint64_t kGoalEntries = 1000000;

void PrintGoal(const char* what, bool met, const std::string& detail) {
  std::printf("- %-6s %s: %s\n", met ? "met" : "MISSED", what, detail.c_str());
}

// Open against libavformat on idx1, and against the limit on both indexes.
constexpr double kOpenIdx1VsLavf = 10.0;     // open on idx1 at least 10x faster than libavformat
constexpr double kOpenIdx1VsLimit = 1.3;     // open on idx1 within 1.3x of the limit
constexpr double kOpenOpenDmlVsLimit = 1.5;  // open on OpenDML within 1.5x of the limit

void PrintOpenGoal(const Input& input, const OpenFigures& open) {
  const bool idx1 = !input.index.openDml;
  const double bound = idx1 ? kOpenIdx1VsLimit : kOpenOpenDmlVsLimit;
  const bool fast = !idx1 || open.lavf >= kOpenIdx1VsLavf * open.ours;
  PrintGoal(("open " + input.label).c_str(), fast && open.ours <= bound * open.limit,
            Ratio(open.lavf, open.ours) + " faster than libavformat" +
                (idx1 ? " (goal " + Fixed(kOpenIdx1VsLavf, 0) + "x), " : ", ") +
                Ratio(open.ours, open.limit) + " of the limit (goal " + Fixed(bound, 1) + "x)");
}

// Demux against libavformat, against the limit of the same reads, and the parser's own cost.
constexpr double kDemuxVsLavfNoParse = 4.0;     // at least 4x faster than av_read_frame unparsed
constexpr double kDemuxVsReadAheadLimit = 2.0;  // within 2x of the read-ahead limit
constexpr double kDemuxOwnNs = 59.0;            // the parser's own cost 59 ns per packet or less

void PrintDemuxGoal(const Input& input, const DemuxFigures& f) {
  // The parser's own cost: ReadPacket over the lean memory source less the same calls on
  // the same allocator and source without the parser.
  const double own = (f.oursLean - f.hostCalls) * 1e9;
  PrintGoal(("demux " + input.label).c_str(),
            f.lavfNoParse >= kDemuxVsLavfNoParse * f.oursReadAhead &&
                f.oursReadAhead <= kDemuxVsReadAheadLimit * f.limitReadAhead && own <= kDemuxOwnNs,
            Ratio(f.lavfNoParse, f.oursReadAhead) +
                " faster than av_read_frame without parsing (goal " +
                Fixed(kDemuxVsLavfNoParse, 0) + "x), " + Ratio(f.oursReadAhead, f.limitReadAhead) +
                " of the read-ahead limit (goal " + Fixed(kDemuxVsReadAheadLimit, 0) + "x), " +
                Figure(own) + " ns per packet of the parser's own over memory (goal " +
                Fixed(kDemuxOwnNs, 0) + " or less)");
}

constexpr double kSeekNs = 500.0;  // a seek takes less than 500 ns

void PrintSeekGoal(const Input& input, const SeekFigures& seek) {
  PrintGoal(("seek " + input.label).c_str(), seek.ours * 1e9 < kSeekNs,
            Figure(seek.ours * 1e9) + " ns (goal < " + Fixed(kSeekNs, 0) + ")");
}

constexpr double kHeapPerEntry = 13.0;      // 13 heap bytes per entry or less after Open
constexpr double kHeapPeakPerEntry = 26.0;  // 26 or less at the peak during Open

void PrintMemoryGoal(const Input& input, const MemoryFigures& ours) {
  const double n = static_cast<double>(input.index.entries);
  PrintGoal(("memory " + input.label).c_str(),
            ours.heapAfter / n <= kHeapPerEntry && ours.heapPeak / n <= kHeapPeakPerEntry,
            Figure(ours.heapAfter / n) + " heap bytes per entry (goal " + Fixed(kHeapPerEntry, 0) +
                "), peak " + Figure(ours.heapPeak / n) + " (goal " + Fixed(kHeapPeakPerEntry, 0) +
                ")");
}

void PrintGoals(const Options& options, const std::vector<Input>& inputs,
                const RunFigures& figures) {
  std::printf("load average at the end %s\n\ngoals, for the files of 10^6 entries\n\n",
              LoadAverage().c_str());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].index.entries < kGoalEntries) continue;
    if (options.open && figures.open[i].ours > 0) PrintOpenGoal(inputs[i], figures.open[i]);
    if (options.demux && figures.demux[i].oursReadAhead > 0) {
      PrintDemuxGoal(inputs[i], figures.demux[i]);
    }
    if (options.seek && figures.seek[i].ours > 0) PrintSeekGoal(inputs[i], figures.seek[i]);
    if (options.memory && figures.oursMemory[i].ok && figures.oursMemory[i].heapAfter > 0) {
      PrintMemoryGoal(inputs[i], figures.oursMemory[i]);
    }
  }
}

int Run(const Options& options) {
  std::vector<Input> inputs;
  if (!LoadInputs(options, inputs)) return 1;
  PrintMachine(options);
  PrintFiles(inputs);

  RunFigures figures(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) MeasureFile(options, inputs[i], i, figures);

  if (options.open) PrintOpen(inputs, figures.open);
  if (options.demux) PrintDemux(inputs, figures.demux);
  if (options.seek) PrintSeek(inputs, figures.seek, options.seeks);
  if (options.memory) PrintMemory(inputs, figures);
  PrintGoals(options, inputs, figures);
  std::printf("\n");
  if (g_problems) std::printf("problems: %d (see the notes)\n", g_problems);
  return g_problems ? 1 : 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: avi_bench [--reps N] [--seeks N] [--measures open,demux,seek,memory] "
               "LABEL=FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--memory-child") == 0)
    return MemoryChild(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--peer-child") == 0)
    return PeerChild(argv[2], std::max(1, std::atoi(argv[3])));
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--reps" || arg == "--seeks" || arg == "--measures") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--reps") {
        options.reps = std::max(1, std::atoi(value.c_str()));
      } else if (arg == "--seeks") {
        options.seeks = std::max(100, std::atoi(value.c_str()));
      } else {
        options.open = options.demux = options.seek = options.memory = false;
        std::stringstream list(value);
        std::string name;
        while (std::getline(list, name, ',')) {
          if (name == "open") {
            options.open = true;
          } else if (name == "demux") {
            options.demux = true;
          } else if (name == "demux-memory") {
            options.demux = options.demuxMemoryOnly = true;
          } else if (name == "seek") {
            options.seek = true;
          } else if (name == "memory") {
            options.memory = true;
          } else {
            return Usage();
          }
        }
      }
    } else if (arg.find('=') != std::string::npos && arg[0] != '-') {
      const size_t eq = arg.find('=');
      options.files.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    } else {
      return Usage();
    }
  }
  if (options.files.empty()) return Usage();
  return Run(options);
}
