/*
 * Stands between the probe and the file check: FactsOf turns what the parser delivered into the
 * check's input, and CheckJson and CheckText turn the findings into the two forms of report.
 * CheckFoundTrouble condenses them to a yes or no. Nothing here keeps state between calls.
 */
#include "aviprobe/check_report.h"

#include <algorithm>

namespace aviprobe {

filecheck::ParserFacts FactsOf(const ProbeResult& result, const Options& options) {
  filecheck::ParserFacts facts;
  facts.openHr = result.openHr;
  for (const std::string& message : result.messages) {
    facts.openMessage += (facts.openMessage.empty() ? "" : " ") + message;
  }
  // Totals are comparable only after a full read: the packets were read with no seek before them,
  // and the end came as S_FALSE rather than as an error.
  facts.opened = result.openHr == S_OK && result.packetsRead && !options.seek && result.end &&
                 *result.end == S_FALSE;
  // The result and messages of opening are still passed on, with no tracks.
  if (!facts.opened) return facts;
  for (size_t t = 0; t < result.totals.size(); ++t) {
    filecheck::TrackFacts track;
    // There may be fewer track descriptions than totals; such a track keeps its default type.
    if (t < result.tracks.size()) {
      const auto type = result.tracks[t].find("Type");
      if (type != result.tracks[t].end() && type->is_number_unsigned()) {
        track.type = type->get<uint64_t>();
      }
    }
    track.packets = result.totals[t].packets;
    track.firstStart = result.totals[t].firstStart;
    track.lastStop = result.totals[t].lastStop;
    facts.tracks.push_back(track);
  }
  return facts;
}

Json CheckJson(const filecheck::CheckResult& check) {
  Json findings = Json::array();
  for (const filecheck::Finding& finding : check.findings) {
    Json entry = {{"code", finding.code}, {"severity", filecheck::SeverityName(finding.severity)}};
    // Stream and position are left out when unset, but counts is there even when empty.
    if (finding.stream) entry["stream"] = *finding.stream;
    if (finding.position) entry["position"] = *finding.position;
    Json counts = Json::object();
    for (const auto& [name, value] : finding.counts) counts[name] = value;
    entry["counts"] = counts;
    entry["text"] = finding.text;
    findings.push_back(std::move(entry));
  }
  return {{"findings", findings}};
}

std::string CheckText(const filecheck::CheckResult& check) {
  std::string out = "\nCheck\n";
  if (check.findings.empty()) return out + "  No findings.\n";
  for (const filecheck::Finding& finding : check.findings) {
    std::string head = "  ";
    head += filecheck::SeverityName(finding.severity);
    // Pads to column 10 but by at least one space: a six-letter severity ends at 8 and gets two,
    // and a nine-letter one ends at 11 and gets one.
    head.resize(std::max<size_t>(head.size() + 1, 10), ' ');
    head += finding.code;
    head.resize(std::max<size_t>(head.size() + 1, 30), ' ');
    out += head + finding.text + "\n";
  }
  return out;
}

std::string BaseName(const std::string& path) {
#ifdef _WIN32
  const size_t folder = path.find_last_of("/\\:");
#else
  const size_t folder = path.rfind('/');
#endif
  // For "dir/a.avi" the slash is at 3 and the name starts at 4.
  return folder == std::string::npos ? path : path.substr(folder + 1);
}

bool CheckFoundTrouble(const ProbeResult& result, const filecheck::CheckResult& check) {
  // Findings that are only informational don't count.
  return result.openHr == S_OK && check.worst && *check.worst != filecheck::Severity::kInfo;
}

}  // namespace aviprobe
