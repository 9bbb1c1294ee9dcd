// --cache: the finished lines of earlier runs, one JSON object a line, each keyed by the file's
// path, size and modification time, aviprobe's version and the options that change a line.
// Appended and flushed as each file finishes, so that a run stopped anywhere resumes; a line
// torn by the stop is left out when the file is read again.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>

#include "aviprobe/collection_file_system.h"
#include "aviprobe/variant_value.h"

namespace aviprobe {

class ResultCache {
 public:
  ResultCache() = default;
  ~ResultCache();
  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

  // Reads what file holds for this version and these options (optionsKey), and opens it to
  // append to; false with the reason when it can be neither read nor written.
  bool Open(const std::string& file, const std::string& optionsKey, std::string& error);

  // The line of a file whose size and modification time are those it was checked at; null
  // when there is none. Safe from many threads while nothing is appended.
  const Json* Find(const std::string& path, const PathStatus& status) const;

  // Whether a line is kept: only a file that was read, whose line its bytes alone decide.
  static bool Keeps(const Json& line);

  // Appends the line of a file checked at status, and flushes it; false when that failed.
  bool Append(const PathStatus& status, const Json& line) {
    return AppendRecord(Record(status, line));
  }
  // The same in two steps: the record, made on any thread (it reads only what Open set), and
  // its append.
  std::string Record(const PathStatus& status, const Json& line) const;
  bool AppendRecord(const std::string& record);

  size_t Size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    Json line;
  };
  void Load(const std::string& text);

  std::string optionsKey_;
  std::unordered_map<std::string, Entry> entries_;
  std::FILE* file_ = nullptr;
  bool needsNewline_ = false;  // the file ends in a torn line: the next record starts anew
};

}  // namespace aviprobe
