/*
 * Keeps the results of earlier runs in a text file with one JSON record per line, so that an
 * unchanged file need not be probed again. Open comes first: it loads the usable records into
 * entries_ and leaves the file open for appending. Find answers from those entries alone, so a
 * record appended during this run is seen only after the next Open. Record builds a line's text
 * and AppendRecord writes it.
 */
#include "aviprobe/collection_cache.h"

#include <initializer_list>
#include <utility>

#include "avi_version.h"

namespace aviprobe {

ResultCache::~ResultCache() {
  if (file_) std::fclose(file_);
}

bool ResultCache::Open(const std::string& file, const std::string& optionsKey, std::string& error) {
  // Set before Load, which compares each record's options with it.
  optionsKey_ = optionsKey;
  std::string text;
  if (!ReadWholeFile(file, text)) {
    error = "cannot read the cache " + file;
    return false;
  }
  Load(text);
  // A last line without its newline was cut short. The next record must start on a new line, or it
  // would be joined to the fragment and lost with it.
  needsNewline_ = !text.empty() && text.back() != '\n';
  file_ = OpenAppending(file);
  if (!file_) {
    error = "cannot write the cache " + file;
    return false;
  }
  return true;
}

namespace {

bool IsString(const Json& object, const char* name) {
  const auto member = object.find(name);
  return member != object.end() && member->is_string();
}

bool AllObjectsWith(const Json& object, const char* name,
                    std::initializer_list<const char*> texts) {
  const auto list = object.find(name);
  // A missing list fails, but an empty one passes: a file may have no findings.
  if (list == object.end() || !list->is_array()) return false;
  for (const Json& entry : *list) {
    if (!entry.is_object()) return false;
    for (const char* text : texts) {
      if (!IsString(entry, text)) return false;
    }
  }
  return true;
}

// A cached line is written as a fresh one is: every member the writers read has its type, so
// that a cache edited by hand or by another program is never trusted further.
bool WellFormed(const Json& line, const std::string& path) {
  // The line repeats the path of its key, and the two have to agree.
  if (!IsString(line, "path") || line["path"] != path || !IsString(line, "status")) return false;
  const auto size = line.find("size");
  // Size and duration may be absent, but if present they must have the type the writers expect.
  if (size != line.end() && !size->is_number_unsigned()) return false;
  const auto duration = line.find("duration_ms");
  if (duration != line.end() && !duration->is_number_integer()) return false;
  const std::string status = line["status"].get<std::string>();
  if (status == "not-avi") return IsString(line, "reason");
  if (status != "checked") return false;
  const auto open = line.find("open");
  return open != line.end() && open->is_object() && IsString(*open, "hr") &&
         IsString(line, "worst") && AllObjectsWith(line, "findings", {"code"}) &&
         AllObjectsWith(line, "tracks", {"type", "codec"});
}

}  // namespace

void ResultCache::Load(const std::string& text) {
  size_t at = 0;
  // Only lines that end: the last one, torn by a stop, is left out.
  for (size_t end = text.find('\n'); end != std::string::npos;
       at = end + 1, end = text.find('\n', at)) {
    // With exceptions off, text that doesn't parse gives a discarded value, which isn't an object
    // and is skipped below.
    const Json record =
        Json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
                    text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (!record.is_object()) continue;
    const auto key = record.find("key");
    const auto line = record.find("line");
    if (key == record.end() || line == record.end() || !key->is_object() || !line->is_object()) {
      continue;
    }
    // Path, size and time identify the file as it was; version and options identify how it was
    // probed. A record that differs in the last two is passed over, not removed from the file.
    const auto path = key->find("path");
    const auto size = key->find("size");
    const auto mtime = key->find("mtime_ns");
    if (path == key->end() || !path->is_string() || size == key->end() ||
        !size->is_number_unsigned() || mtime == key->end() || !mtime->is_number_integer() ||
        key->value("version", "") != AVI_VERSION || key->value("options", "") != optionsKey_) {
      continue;
    }
    if (!WellFormed(*line, path->get<std::string>())) continue;
    // A later line of the same path replaces an earlier one.
    entries_[path->get<std::string>()] = {size->get<uint64_t>(), mtime->get<int64_t>(), *line};
  }
}

const Json* ResultCache::Find(const std::string& path, const PathStatus& status) const {
  if (status.kind != PathKind::kFile) return nullptr;
  const auto found = entries_.find(path);
  // Both size and time have to match, so a file rewritten at the same length is still probed again
  // if its time changed.
  if (found == entries_.end() || found->second.size != status.size ||
      found->second.mtimeNs != status.mtimeNs) {
    return nullptr;
  }
  return &found->second.line;
}

// The same two statuses that WellFormed accepts; a line with another one would be refused on
// loading.
bool ResultCache::Keeps(const Json& line) {
  const std::string status = line.value("status", "");
  return status == "checked" || status == "not-avi";
}

std::string ResultCache::Record(const PathStatus& status, const Json& line) const {
  const Json record = {{"key",
                        {{"path", line.value("path", "")},
                         {"size", status.size},
                         {"mtime_ns", status.mtimeNs},
                         {"version", AVI_VERSION},
                         {"options", optionsKey_}}},
                       {"line", line}};
  // An indent of -1 keeps the record on one line, as Load needs, and the replace handler puts a
  // substitute for invalid UTF-8 where dump would otherwise throw. The final newline marks the
  // record as complete.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ResultCache::AppendRecord(const std::string& record) {
  if (!file_) return false;
  // The missing newline is supplied once, ahead of the first record written.
  std::string text = needsNewline_ ? "\n" : "";
  needsNewline_ = false;
  text += record;
  // Flushed after every record, so that a run stopped midway keeps those already written.
  return std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
}

}  // namespace aviprobe
