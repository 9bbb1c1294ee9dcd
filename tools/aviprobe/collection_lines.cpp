/*
 * Turns the JSON object of one file into text: a JSON line, a readable line or a CSV row. The
 * readable line and the CSV row both take their one-word result from VerdictOf, which asks
 * ExitStatusOf and WorstOf, and their finding codes from CodesOf. Members are looked up with a
 * fallback, so the line of a file that was not checked gives empty fields.
 */
#include "aviprobe/collection_lines.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "aviprobe/collection_check.h"

namespace aviprobe {

namespace {

constexpr size_t kVerdictWidth = 11;

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
  return out;
}

std::string Text(const Json& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string JsonLine(const Json& line) {
  // Without the replace handler, dump throws on a string that is not valid UTF-8, which a path may
  // be.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string VerdictOf(const Json& line) {
  const std::string status = line.value("status", "");
  if (status != "checked") return status;
  // "not-avi" also has exit status 1 but has returned above, so here 1 means that the parser
  // refused the file.
  if (ExitStatusOf(line) == 1) return "refused";
  return WorstOf(line);
}

std::vector<std::string> CodesOf(const Json& line) {
  std::vector<std::string> codes;
  const auto findings = line.find("findings");
  if (findings == line.end() || !findings->is_array()) return codes;
  for (const Json& finding : *findings) {
    const std::string code = finding.value("code", "");
    // Each code is kept once, in the order first met.
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return codes;
}

std::string ReadableLine(const Json& line) {
  std::string out = VerdictOf(line);
  // Pads to 11 columns but leaves at least one space: "clean" gets six, "unreadable" just one.
  out.resize(std::max(out.size() + 1, kVerdictWidth), ' ');
  out += Text(line.value("path", Json("")));
  const std::string reason = line.value("reason", "");
  const std::vector<std::string> codes = CodesOf(line);
  if (!reason.empty()) {
    out += "  (" + reason + ")";
  } else if (!codes.empty()) {
    out += "  (" + Joined(codes, ", ") + ")";
  }
  return out + "\n";
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    // A quote inside the field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CsvHeader() { return "path,worst,codes,duration_s,streams,size\r\n"; }

std::string CsvRow(const Json& line) {
  std::string duration;
  const auto ms = line.find("duration_ms");
  if (ms != line.end() && ms->is_number_integer()) {
    const int64_t value = ms->get<int64_t>();
    char text[32];
    // The remainder is padded to three digits: 5007 ms gives "5.007", not "5.7".
    std::snprintf(text, sizeof(text), "%lld.%03lld", static_cast<long long>(value / 1000),
                  static_cast<long long>(value % 1000));
    duration = text;
  }
  std::vector<std::string> streams;
  const auto tracks = line.find("tracks");
  if (tracks != line.end() && tracks->is_array()) {
    for (const Json& track : *tracks) {
      streams.push_back(track.value("type", "") + " " + track.value("codec", ""));
    }
  }
  const auto size = line.find("size");
  const std::string sizeText =
      size != line.end() && size->is_number_unsigned() ? std::to_string(size->get<uint64_t>()) : "";
  const std::string path = Text(line.value("path", Json("")));
  return CsvField(path) + "," + CsvField(VerdictOf(line)) + "," +
         CsvField(Joined(CodesOf(line), " ")) + "," + duration + "," +
         CsvField(Joined(streams, "; ")) + "," + sizeText + "\r\n";
}

}  // namespace aviprobe
