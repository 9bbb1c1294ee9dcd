/*
 * Gathers what the comparisons work on: the settings from the environment, the reference JSON
 * stored beside each corpus file, and the output of the probe command, which runs through the
 * shell. SetEnvironment has to come before RunProbe and before the CorpusFile methods that build
 * paths, because they read one process-wide Environment. A CorpusFile loads each document on first
 * use and keeps it for later calls. The remaining functions turn JSON packets into plain structs
 * and do the integer time, checksum and byte work that the comparisons rest on.
 */
#include "conformance/corpus.h"

#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "format/little_endian.h"

namespace conformance {

namespace {

Environment& StoredEnvironment() {
  static Environment environment;
  return environment;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parser errors are rethrown with the path, so a failure tells which document is malformed; a file
// that cannot be opened already names itself.
Json ParseFile(const std::string& path) {
  try {
    return Json::parse(ReadWholeFile(path));
  } catch (const Json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

// One argument for /bin/sh, whatever it holds.
std::string ShellQuote(const std::string& arg) {
  std::string out = "'";
  for (const char c : arg) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// ffprobe writes numbers that the container stores as strings ("size", "pos"), and leaves
// out what it does not know.
std::optional<int64_t> OptionalNumber(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    if (text.empty() || text == "N/A") return std::nullopt;
    return std::stoll(text);
  }
  // Floating-point numbers, booleans, arrays and objects end here rather than being rounded or
  // ignored.
  throw std::runtime_error(std::string("unexpected value for ") + key + ": " + it->dump());
}

}  // namespace

Environment ReadEnvironment() {
  Environment environment;
  // A variable set to an empty string counts as unset. The slash is added because paths are later
  // built by plain concatenation.
  if (const char* dir = std::getenv("AVI_CONFORMANCE_DIR"); dir && *dir) {
    environment.corpusDir = dir;
    if (environment.corpusDir.back() != '/') environment.corpusDir += '/';
  }
  if (const char* probe = std::getenv("AVI_PROBE"); probe && *probe) {
    environment.probePrefix = probe;
  }
  return environment;
}

void SetEnvironment(const Environment& environment) { StoredEnvironment() = environment; }

const Environment& CurrentEnvironment() { return StoredEnvironment(); }

std::vector<std::string> CorpusNames(const std::string& corpusDir) {
  std::ifstream in(corpusDir + "corpus.txt");
  if (!in) throw std::runtime_error("no corpus.txt in " + corpusDir);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

ProbeRun RunProbe(const std::vector<std::string>& args) {
  // The prefix stays unquoted so that the shell can split it into a program and its arguments;
  // only the arguments appended below are quoted.
  std::string command = CurrentEnvironment().probePrefix + " --json";
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  ProbeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    run.error = "cannot run: " + command;
    return run;
  }
  std::string out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  // A probe ended by a signal has no exit code and gets -1, the same value as one that never
  // started.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  try {
    // Output is parsed whatever the exit status, so an empty error does not mean the probe
    // succeeded; callers check exitStatus separately.
    run.document = Json::parse(out);
  } catch (const Json::exception& e) {
    run.error = command + ": standard output is not JSON (" + e.what() + ")";
  }
  return run;
}

std::string CorpusFile::AviPath() const { return CurrentEnvironment().corpusDir + name_ + ".avi"; }

const Json& CorpusFile::FfprobeDocument() const {
  if (!ffprobe_) ffprobe_ = ParseFile(CurrentEnvironment().corpusDir + name_ + ".ffprobe.json");
  return *ffprobe_;
}

const std::optional<Json>& CorpusFile::FfmpegSeeks() const {
  // An empty seeks_ can also mean that the file does not exist, so a separate flag records that
  // the lookup was done.
  if (!seeksLoaded_) {
    const std::string path = CurrentEnvironment().corpusDir + name_ + ".ffseek.json";
    if (std::ifstream(path)) seeks_ = ParseFile(path);
    seeksLoaded_ = true;
  }
  return seeks_;
}

const ProbeRun& CorpusFile::ProbePackets() const {
  // A failed run is kept too, so its error is returned again without another start.
  if (!probe_) probe_ = RunProbe({"--packets", AviPath()});
  return *probe_;
}

Rational ParseRational(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) throw std::runtime_error("not a fraction: " + text);
  Rational r{std::stoll(text.substr(0, slash)), std::stoll(text.substr(slash + 1))};
  // UnitsToNs divides by den, so zero must be stopped here.
  if (r.num <= 0 || r.den <= 0) throw std::runtime_error("not a time base: " + text);
  return r;
}

ExactNs UnitsToNs(int64_t units, Rational base) {
  // units × num × 10^9 / den without overflow for the corpus's magnitudes: the remainder of
  // the first division is below den, and den × 10^9 fits.
  const int64_t a = units * base.num;
  const int64_t q = a / base.den;
  const int64_t r = a % base.den;
  ExactNs exact;
  // For 1 unit of 1001/30000, q is 0 and r is 1001, which gives floor 33366666 and remainder
  // 20000.
  exact.floor = q * 1000000000 + r * 1000000000 / base.den;
  exact.remainder = r * 1000000000 % base.den;
  return exact;
}

bool WithinOneNanosecond(int64_t ours, ExactNs exact) {
  const int64_t diff = ours - exact.floor;
  // ours == floor(exact), or the next nanosecond when the exact value is not whole.
  return diff == 0 || (diff == 1 && exact.remainder != 0);
}

FfPacket ReadFfPacket(const Json& packet) {
  FfPacket p;
  p.streamIndex = packet.at("stream_index").get<int>();
  // A missing size becomes 0, which the packet comparisons treat as an empty chunk and skip.
  p.size = OptionalNumber(packet, "size").value_or(0);
  p.crc32 = ParseCrc32(packet.value("data_hash", std::string("CRC32:00000000")));
  p.key = packet.value("flags", std::string()).find('K') != std::string::npos;
  p.pts = OptionalNumber(packet, "pts");
  p.dts = OptionalNumber(packet, "dts");
  p.duration = OptionalNumber(packet, "duration");
  p.pos = OptionalNumber(packet, "pos");
  return p;
}

OurPacket ReadOurPacket(const Json& packet) {
  OurPacket p;
  p.track = packet.at("track").get<int64_t>();
  p.start = packet.at("start").get<int64_t>();
  p.stop = packet.at("stop").get<int64_t>();
  p.size = packet.at("size").get<int64_t>();
  p.crc32 = ParseCrc32(packet.at("crc32").get<std::string>());
  p.key = packet.at("key").get<bool>();
  return p;
}

uint32_t ParseCrc32(const std::string& text) {
  const size_t colon = text.find(':');
  const std::string hex = colon == std::string::npos ? text : text.substr(colon + 1);
  return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, int64_t secondLength) {
  // A first CRC of 0 stands for no bytes and yields the second unchanged, so a running checksum
  // can start from 0.
  return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

std::vector<uint8_t> ParseHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

uint32_t LoadLE16(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 2 > bytes.size()) return 0;
  // The leading :: is needed because this namespace's own overloads hide the global function.
  return ::LoadLE16(bytes.data() + at);
}

uint32_t LoadLE32(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return ::LoadLE32(bytes.data() + at);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t pos, size_t length) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(length);
  in.seekg(static_cast<std::streamoff>(pos));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  // A short read puts the stream in a failed state, and gcount then tells how many bytes arrived.
  // A file that cannot be opened gives an empty vector, not an exception.
  bytes.resize(in ? length : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace conformance
