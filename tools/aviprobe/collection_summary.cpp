/*
 * Reduces each file's JSON line to a tally, adds the tallies up and writes the totals as the
 * closing text of a run. Of needs only the line, so it can run where the line is made. Add and
 * Text work on plain members without a lock, so calls on one RunSummary must not overlap. Text may
 * be asked at any point and changes nothing.
 */
#include "aviprobe/collection_summary.h"

#include <algorithm>
#include <cstdio>

#include "aviprobe/collection_check.h"
#include "aviprobe/collection_lines.h"

namespace aviprobe {

namespace {

constexpr size_t kCodesShown = 10;
constexpr size_t kNotReadShown = 10;

// Severity does not follow the number. A status not listed, 2 among them, takes the worst rank, so
// a milder one cannot hide it.
int Rank(int status) noexcept {
  switch (status) {
    case 0:
      return 0;
    case 4:
      return 1;
    case 1:
      return 2;
    default:
      return 3;
  }
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", value);
  return text;
}

}  // namespace

// On equal rank a stays, so the status seen first stands.
int WorseStatus(int a, int b) noexcept { return Rank(b) > Rank(a) ? b : a; }

std::string ByteText(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "kB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // 1500000 is divided twice and gives 1.5 MB. The second condition stops at the last unit, so
  // larger counts stay in TB.
  while (value >= 1000 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1000;
    ++unit;
  }
  return Number(value) + " " + kUnits[unit];
}

FileTally FileTally::Of(const Json& line) {
  FileTally file;
  const auto size = line.find("size");
  // A size that is missing or not an unsigned number leaves 0: the file is still counted but adds
  // no bytes.
  if (size != line.end() && size->is_number_unsigned()) file.size = size->get<uint64_t>();
  file.status = line.value("status", "");
  file.verdict = VerdictOf(line);
  file.codes = CodesOf(line);
  file.exitStatus = ExitStatusOf(line);
  if (file.status != "checked") {
    file.path = line.value("path", "");
    file.reason = line.value("reason", "");
  }
  return file;
}

void RunSummary::Add(const FileTally& file, bool fromCache) {
  ++files_;
  if (fromCache) ++fromCache_;
  bytes_ += file.size;
  ++verdicts_[file.verdict];
  // CodesOf gives each code once per file, so these counts are of files, not of findings.
  for (const std::string& code : file.codes) ++codes_[code];
  exitStatus_ = WorseStatus(exitStatus_, file.exitStatus);
  if (file.status == "not-avi") {
    ++notAviCount_;
    // The count goes on after the list is full; Text derives the rest from the two, so 13 files
    // show 10 paths and "3 more".
    if (notAviShown_.size() < kNotReadShown) notAviShown_.push_back(file.path);
  } else if (file.status != "checked") {
    ++notReadCount_;
    if (notRead_.size() < kNotReadShown) notRead_.emplace_back(file.path, file.reason);
  }
}

std::string RunSummary::Text(double seconds) const {
  std::string out = "aviprobe: " + std::to_string(files_) + (files_ == 1 ? " file, " : " files, ") +
                    ByteText(bytes_) + " in " + Seconds(seconds) + " s";
  if (seconds > 0) {
    out += ": " + Number(static_cast<double>(files_) / seconds) + " files/s, " +
           ByteText(static_cast<uint64_t>(static_cast<double>(bytes_) / seconds)) + "/s";
  }
  out += "\n";

  std::string worst;
  // A fixed list, so a severity no file had is still written, with 0. Verdicts outside it, such as
  // "not-avi", are counted in the map but reported further down.
  for (const char* verdict : {"clean", "info", "warning", "error", "refused"}) {
    const auto found = verdicts_.find(verdict);
    const uint64_t count = found == verdicts_.end() ? 0 : found->second;
    worst += (worst.empty() ? "" : ", ") + std::string(verdict) + " " + std::to_string(count);
  }
  out += "  by worst severity: " + worst + "\n";
  if (fromCache_ > 0) out += "  from the cache: " + std::to_string(fromCache_) + "\n";

  std::vector<std::pair<std::string, uint64_t>> codes(codes_.begin(), codes_.end());
  // The map hands the codes over sorted by name and a stable sort keeps that order among equal
  // counts, so the same results give the same text.
  std::stable_sort(codes.begin(), codes.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (!codes.empty()) {
    std::string list;
    for (size_t i = 0; i < codes.size() && i < kCodesShown; ++i) {
      list += (i == 0 ? "" : ", ") + codes[i].first + " " + std::to_string(codes[i].second);
    }
    out += "  most frequent codes (files): " + list + "\n";
  }
  if (notReadCount_ > 0) {
    out += "  not read: " + std::to_string(notReadCount_) + "\n";
    for (const auto& [path, reason] : notRead_) out += "    " + path + ": " + reason + "\n";
    if (notReadCount_ > notRead_.size()) {
      out += "    ... and " + std::to_string(notReadCount_ - notRead_.size()) + " more\n";
    }
  }
  if (notAviCount_ > 0) {
    out += "  not AVI: " + std::to_string(notAviCount_) + "\n";
    for (const std::string& path : notAviShown_) out += "    " + path + "\n";
    if (notAviCount_ > notAviShown_.size()) {
      out += "    ... and " + std::to_string(notAviCount_ - notAviShown_.size()) + " more\n";
    }
  }
  // These were left out of the file count; the "not AVI" files above went through Add and are part
  // of it.
  if (notAvi_ > 0 || loops_ > 0) {
    out += "  left out of folders: " + std::to_string(notAvi_) + " not AVI, " +
           std::to_string(loops_) + " links back to a folder on their path\n";
  }
  return out;
}

}  // namespace aviprobe
