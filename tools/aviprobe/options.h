// aviprobe's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aviprobe {

struct SeekRequest {
  uint64_t time = 0;  // nanoseconds
  uint32_t mode = 0;
};

// How the file is read: through a read-ahead window (the default), or one read of the file
// per call of the parser.
enum class SourceKind { kReadAhead, kPlain };

// --check over many files at once: the options of a collection run (collection_run.h).
struct CollectionOptions {
  std::vector<std::string> files;  // every FILE argument, UTF-8: files or folders
  std::string filesFrom;           // --files-from: a list of paths, "-" standard input
  unsigned jobs = 0;               // --jobs; 0: one per core
  bool unordered = false;          // --unordered: lines as files finish
  bool jsonLines = false;          // --json-lines
  std::string csv;                 // --csv: the file to write; empty: none
  std::string cache;               // --cache: the file of finished lines; empty: none
  // Hidden, for tests: after this many lines the run stops as Ctrl-C stops it.
  std::optional<uint64_t> stopAfter;
};

struct Options {
  SourceKind source = SourceKind::kReadAhead;
  bool json = false;
  bool packets = false;
  bool summary = false;
  bool avoidSeeks = false;
  bool check = false;         // --check, or --plot, which draws the findings
  bool payloadChecks = true;  // false for --check=structure: what the chunks hold is not read
  std::string plot;           // --plot: the SVG file to write; empty: none
  std::optional<bool> crc32;  // --hash; unset: the default
  uint64_t offset = 0;
  std::optional<SeekRequest> seek;
  std::optional<uint64_t> maxPackets;
  std::string file;  // UTF-8
  // Set when the run checks a collection (several files, a folder, a list or one of the
  // options of a collection); file is then unused.
  std::optional<CollectionOptions> collection;

  // The packet loop runs for --packets (and --summary, which reports on it), for --check,
  // which compares the streams' durations as delivered, and always for the human report,
  // whose track summary counts packets.
  bool ReadsPackets() const noexcept { return packets || summary || check || !json; }
  // Each packet listed, rather than only counted.
  bool ListsPackets() const noexcept { return packets && !summary; }
  // --hash decides; without it packets are hashed when they are asked for.
  bool HashesPackets() const noexcept { return crc32.value_or(packets || summary); }
  // --check wants of each packet its times, size, flags and track, not its bytes, unless they
  // are hashed: the check reads the chunks it tests for itself.
  bool SkimsPayloads() const noexcept { return check && !HashesPackets(); }
};

struct ParsedCommandLine {
  // Set when the program should end at once with this status: help (0) or a usage error (2).
  std::optional<int> exitStatus;
  Options options;
};

// args[0] is the program. Help goes to standard output, a usage error to standard error as
// one line.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace aviprobe
