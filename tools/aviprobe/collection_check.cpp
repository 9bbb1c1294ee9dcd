/*
 * Takes one found file through opening, a look at its first bytes, the parser and the chunk check,
 * and tells the outcome as one JSON object. CheckOneFile stops at the first step that fails and
 * lets NotChecked build a short line with a status and a reason. When the steps all succeed, the
 * parser's ProbeResult supplies the tracks and the facts that filecheck::CheckFile tests against
 * the bytes. ExitStatusOf and WorstOf work from the finished line alone, so they need neither the
 * file nor the ProbeResult.
 */
#include "aviprobe/collection_check.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "aviprobe/check_report.h"
#include "aviprobe/probe.h"
#include "aviprobe/result_codes.h"
#include "aviprobe/skim_source.h"
#include "refhost/read_ahead_source.h"

namespace aviprobe {

namespace {

constexpr int kExitClean = 0;
constexpr int kExitRefused = 1;
constexpr int kExitNotRead = 2;
constexpr int kExitFound = 4;
constexpr uint32_t kHeadBytes = 12;

Json NotChecked(const std::string& path, std::optional<uint64_t> size, const char* status,
                const std::string& reason, std::chrono::steady_clock::time_point began) {
  Json line = {{"path", path}};
  // A size that is not known is left out, so that it cannot be taken for an empty file of size 0.
  if (size) line["size"] = *size;
  line["status"] = status;
  line["reason"] = reason;
  line["time_ns"] =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
          .count();
  return line;
}

// Four printable characters as they are, anything else as hex.
std::string FourccText(uint64_t value) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first character: 0x34363248 reads as "H264".
    const char c = static_cast<char>((value >> (8 * i)) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      // One unprintable byte discards the characters gathered so far and gives the whole value in
      // hex: 1 becomes "0x00000001", which with its terminator fills the 11 bytes.
      char hex[11];
      std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(value & 0xFFFFFFFFu));
      return hex;
    }
    text += c;
  }
  return text;
}

// The codec as people name it: a video FourCC, an audio format tag, else the codec id.
std::string CodecOf(const Json& track) {
  const auto fourcc = track.find("FOURCC");
  if (fourcc != track.end() && fourcc->is_number_unsigned()) {
    return FourccText(fourcc->get<uint64_t>());
  }
  const auto id = track.find("CodecID");
  const auto format = track.find("CodecPrivate");
  if (id != track.end() && *id == "A_MS/ACM" && format != track.end() && format->is_string() &&
      format->get<std::string>().size() >= 4) {
    // WAVEFORMATEX begins with its tag, little-endian.
    const std::string hex = format->get<std::string>();
    // The two bytes change places, two hex digits each: private data that starts "5500" gives
    // "0x0055". The size test above guarantees the four digits read here.
    char tag[7];
    std::snprintf(tag, sizeof(tag), "0x%c%c%c%c", hex[2], hex[3], hex[0], hex[1]);
    std::string text = tag;
    // Only a to f are raised, so the x of the prefix stays small: "0x00ff" becomes "0x00FF".
    for (char& c : text) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }
  return id != track.end() && id->is_string() ? id->get<std::string>() : "";
}

const char* TypeName(const Json& track) {
  const auto type = track.find("Type");
  if (type == track.end() || !type->is_number_unsigned()) return "other";
  switch (type->get<uint64_t>()) {
    case 1:
      return "video";
    case 2:
      return "audio";
    case 17:
      return "subtitles";
    default:
      return "other";
  }
}

Json TracksOf(const ProbeResult& result) {
  Json tracks = Json::array();
  for (size_t t = 0; t < result.tracks.size(); ++t) {
    Json entry = {
        {"track", t}, {"type", TypeName(result.tracks[t])}, {"codec", CodecOf(result.tracks[t])}};
    // The totals may be fewer than the tracks; a track without any counts as zero packets and gets
    // no duration.
    const TrackTotals totals = t < result.totals.size() ? result.totals[t] : TrackTotals{};
    entry["packets"] = totals.packets;
    entry["bytes"] = totals.bytes;
    if (totals.packets > 0 && totals.lastStop >= totals.firstStart) {
      // The subtraction is unsigned so that a wide span cannot overflow a signed value; the test
      // above keeps it from going below zero. From 500000000 to 3000000000 ns gives 2500 ms.
      entry["duration_ms"] = static_cast<int64_t>(
          (static_cast<uint64_t>(totals.lastStop) - static_cast<uint64_t>(totals.firstStart)) /
          1000000);
    }
    tracks.push_back(std::move(entry));
  }
  return tracks;
}

}  // namespace

Json CheckOneFile(const refhost::LoadedModule& module, const Options& options,
                  const FoundFile& file, const PathStatus& status) {
  const auto began = std::chrono::steady_clock::now();
  if (!file.problem.empty()) return NotChecked(file.path, {}, "unreadable", file.problem, began);
  // Only a file met while walking a folder can have vanished. A missing path that the user named
  // falls through to the next test and is unreadable, with the reason "no such file".
  if (status.kind == PathKind::kMissing && file.walked) {
    return NotChecked(file.path, {}, "vanished", "it is no longer there", began);
  }
  if (status.kind != PathKind::kFile) {
    // StatusOf leaves the reason empty for a folder, so the words come from here.
    return NotChecked(file.path, {}, "unreadable",
                      status.kind == PathKind::kFolder ? "a folder" : status.reason, began);
  }
  ComPtr<refhost::FileByteSource> source = OpenSource(file.path, nullptr);
  if (!source) return NotChecked(file.path, status.size, "unreadable", "cannot be opened", began);
  // From here on the size is that of the opened source, not the one in status, which was taken
  // earlier.
  const uint64_t size = source->Size();
  uint8_t head[kHeadBytes] = {};
  // Goes in as the count wanted and is then used as the count read. With fewer than 12 bytes
  // LooksLikeAvi answers false.
  ULONG got = kHeadBytes;
  if (FAILED(source->ReadAt(options.offset, head, &got))) {
    return NotChecked(file.path, size, "unreadable", "cannot be read", began);
  }
  if (!LooksLikeAvi(std::vector<uint8_t>(head, head + got))) {
    return NotChecked(file.path, size, "not-avi", "it does not begin with RIFF and AVI ", began);
  }
  ComPtr<IByteSource> reader;
  if (options.source == SourceKind::kPlain) {
    reader.Assign(source.Get());
  } else {
    reader.Assign(refhost::ReadAheadByteSource::Create(source.Get()).Get());
    if (!reader) return NotChecked(file.path, size, "failed", "out of memory", began);
  }

  // The parser's packets are skimmed, as for one file: the check reads the chunks it tests.
  ComPtr<SkimSource> skim;
  if (options.SkimsPayloads()) {
    skim = SkimSource::Create(reader.Get(), size);
    if (!skim) return NotChecked(file.path, size, "failed", "out of memory", began);
  }
  ProbeResult result;
  std::string error;
  // The skimming source is passed twice, as the bytes to parse and as itself; without skimming the
  // parser reads from reader and the last argument is null.
  if (!RunProbe(module, skim ? static_cast<IByteSource*>(skim.Get()) : reader.Get(), options,
                result, &error, skim.Get())) {
    return NotChecked(file.path, size, "failed", "no parser: " + error, began);
  }
  const filecheck::CheckResult check = filecheck::CheckFile(
      reader.Get(), size, options.offset, FactsOf(result, options), options.payloadChecks);

  Json line = {{"path", file.path}, {"size", size}, {"status", "checked"}};
  line["open"] = {{"hr", HexResult(result.openHr)}, {"messages", result.messages}};
  const auto duration = result.segment.find("Duration");
  // A duration that is absent, negative or not an integer leaves duration_ms out of the line.
  if (duration != result.segment.end() && duration->is_number_integer() &&
      duration->get<int64_t>() >= 0) {
    line["duration_ms"] = duration->get<int64_t>() / 1000000;
  }
  line["tracks"] = TracksOf(result);
  // No worst severity means no finding at all, told as "clean".
  line["worst"] = check.worst ? filecheck::SeverityName(*check.worst) : "clean";
  line["findings"] = CheckJson(check)["findings"];
  if (!result.problems.empty()) line["problems"] = result.problems;
  line["time_ns"] =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
          .count();
  return line;
}

std::string WorstOf(const Json& line) {
  const auto worst = line.find("worst");
  return worst != line.end() && worst->is_string() ? worst->get<std::string>() : "";
}

int ExitStatusOf(const Json& line) {
  const std::string status = line.value("status", "");
  if (status == "not-avi") return kExitRefused;
  // The statuses NotChecked gives, other than "not-avi", all end here: unreadable, vanished and
  // failed.
  if (status != "checked") return kExitNotRead;
  const auto open = line.find("open");
  // The line holds the open result as text, so it is compared as text. This comes before the
  // findings: a file the parser refused gives 1 even when its worst is "error".
  if (open == line.end() || !open->is_object() || open->value("hr", "") != HexResult(S_OK)) {
    return kExitRefused;
  }
  const std::string worst = WorstOf(line);
  // "info" does not raise the exit status.
  return worst == "warning" || worst == "error" ? kExitFound : kExitClean;
}

}  // namespace aviprobe
