/*
 * Writes the result of one probe as a JSON object for reading, two spaces to a level. Most values
 * are dumped by the JSON library and shifted one level in, while the packet list is formatted
 * straight into a string. JsonReport collects the members as finished text and then joins them. A
 * member whose step did not take place is left out, not written as null.
 */
#include "aviprobe/json_report.h"

#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "avi_version.h"
#include "aviprobe/result_codes.h"

namespace aviprobe {

namespace {

// Eight digits with leading zeros, so 31 gives "0000001f"; the ninth byte holds the terminator.
std::string Crc32Hex(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08" PRIx32, crc);
  return text;
}

// A member's value as it stands one level down: every line after the first indented.
std::string Nested(const Json& value) {
  // With the replace handler, text that is not UTF-8 gets a replacement character; the library's
  // default would throw and lose the whole report.
  const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    out += c;
    // A line break inside a string is dumped as an escape, so a raw one is only layout and the
    // indent alters no value.
    if (c == '\n') out += "  ";
  }
  return out;
}

// Numbers and fixed words only, so nothing needs escaping.
void AppendPacket(std::string& out, const PacketRecord& packet, bool hashed) {
  char line[256];
  int n = 0;
  if (packet.hasTrack) {
    n = std::snprintf(line, sizeof(line), "{\"track\": %" PRIu32 ", ", uint32_t{packet.track});
  } else {
    n = std::snprintf(line, sizeof(line), "{");
  }
  // snprintf returns the length the text needs, not what it stored, so the buffer must hold the
  // longest record; 256 bytes leave room for full-width 64-bit times.
  out.append(line, static_cast<size_t>(n));
  n = std::snprintf(line, sizeof(line),
                    "\"start\": %" PRId64 ", \"stop\": %" PRId64 ", \"size\": %" PRId32
                    ", \"alloc\": %" PRIu32 ", \"key\": %s",
                    packet.start, packet.stop, int32_t{packet.size}, uint32_t{packet.alloc},
                    packet.key ? "true" : "false");
  out.append(line, static_cast<size_t>(n));
  if (hashed) out += ", \"crc32\": \"" + Crc32Hex(packet.crc32) + "\"";
  out += "}";
}

std::string PacketList(const ProbeResult& result, bool hashed) {
  if (result.packets.empty()) return "[]";
  std::string out = "[";
  // An estimate of the bytes per packet that saves regrowing; a longer record only makes the
  // string grow.
  out.reserve(result.packets.size() * 120);
  for (size_t i = 0; i < result.packets.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    AppendPacket(out, result.packets[i], hashed);
  }
  out += "\n  ]";
  return out;
}

Json Summary(const ProbeResult& result, bool hashed) {
  Json summary = Json::array();
  for (size_t track = 0; track < result.totals.size(); ++track) {
    const TrackTotals& totals = result.totals[track];
    // Entries carry their track index, so skipping is harmless to the rest: packets on tracks 0
    // and 2 give two entries, numbered 0 and 2.
    if (totals.packets == 0) continue;
    Json entry = {{"track", track},
                  {"packets", totals.packets},
                  {"bytes", totals.bytes},
                  {"keyframes", totals.keyframes},
                  {"first_start", totals.firstStart},
                  {"last_stop", totals.lastStop}};
    if (hashed) entry["crc32"] = Crc32Hex(totals.crc32);
    summary.push_back(std::move(entry));
  }
  return summary;
}

}  // namespace

std::string JsonReport(const ProbeResult& result, const Options& options) {
  const bool hashed = options.HashesPackets();
  // The report shows the members in the order they are added here.
  std::vector<std::pair<const char*, std::string>> members;
  members.emplace_back("version", Nested(AVI_VERSION));
  members.emplace_back("open",
                       Nested({{"hr", HexResult(result.openHr)}, {"messages", result.messages}}));
  members.emplace_back("segment", Nested(result.segment));
  members.emplace_back("tracks", Nested(Json(result.tracks)));
  // The time and mode come from the options, so a result with seekHr must be passed with the
  // options that hold its seek.
  if (result.seekHr) {
    members.emplace_back("seek", Nested({{"time", options.seek->time},
                                         {"mode", options.seek->mode},
                                         {"hr", HexResult(*result.seekHr)}}));
  }
  if (result.packetsRead) {
    if (options.ListsPackets()) members.emplace_back("packets", PacketList(result, hashed));
    if (result.end) members.emplace_back("end", Nested(HexResult(*result.end)));
    if (options.summary) members.emplace_back("summary", Nested(Summary(result, hashed)));
  }
  if (result.check) members.emplace_back("check", Nested(*result.check));
  Json timing = {{"open_ns", result.openNs}};
  if (result.packetsRead) timing["packets_ns"] = result.packetsNs;
  members.emplace_back("timing", Nested(timing));

  std::string out = "{";
  // The comma goes before each member but the first, so one left out leaves no stray separator.
  // The names are fixed words and need no escaping.
  for (size_t i = 0; i < members.size(); ++i) {
    out += i == 0 ? "\n  \"" : ",\n  \"";
    out += members[i].first;
    out += "\": ";
    out += members[i].second;
  }
  out += "\n}\n";
  return out;
}

}  // namespace aviprobe
