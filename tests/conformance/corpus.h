// The conformance corpus as the comparison sees it: the folder that make-corpus.sh filled
// (AVI_CONFORMANCE_DIR), FFmpeg's documents beside each file, and aviprobe's documents for
// the same files, made by running the program that AVI_PROBE names (a command prefix, so that
// "wine /path/aviprobe.exe" runs the Windows build).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace conformance {

using Json = nlohmann::json;

struct Environment {
  std::string corpusDir;    // ends with '/'
  std::string probePrefix;  // the command that runs aviprobe, without arguments
};

// Empty members when a variable is not set.
Environment ReadEnvironment();
void SetEnvironment(const Environment& environment);
const Environment& CurrentEnvironment();

// The names in corpus.txt, in its order.
std::vector<std::string> CorpusNames(const std::string& corpusDir);

struct ProbeRun {
  int exitStatus = -1;
  Json document;  // null when standard output was not JSON
  std::string error;
};

// aviprobe --json with the arguments (the file path last), standard output parsed.
ProbeRun RunProbe(const std::vector<std::string>& args);

class CorpusFile {
 public:
  explicit CorpusFile(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  std::string AviPath() const;
  // ffprobe -show_streams -show_format -show_packets -show_data_hash CRC32.
  const Json& FfprobeDocument() const;
  // FFmpeg's backward seeks (make-corpus.sh describes the layout); absent for files
  // without video.
  const std::optional<Json>& FfmpegSeeks() const;
  // aviprobe --json --packets, run once per file and kept.
  const ProbeRun& ProbePackets() const;

 private:
  std::string name_;
  mutable std::optional<Json> ffprobe_;
  mutable bool seeksLoaded_ = false;
  mutable std::optional<Json> seeks_;
  mutable std::optional<ProbeRun> probe_;
};

// A time base, num/den seconds per unit.
struct Rational {
  int64_t num = 0;
  int64_t den = 1;
};
Rational ParseRational(const std::string& text);  // "1/25"

// Nanoseconds of units × base, rounded down, with the part of a nanosecond left over as
// remainder / base.den.
struct ExactNs {
  int64_t floor = 0;
  int64_t remainder = 0;
};
ExactNs UnitsToNs(int64_t units, Rational base);

// The stated tolerance of every time compared: our times are whole nanoseconds, computed in
// double precision and truncated, so they lie less than 1 ns from the exact value.
bool WithinOneNanosecond(int64_t ours, ExactNs exact);

// One packet as ffprobe lists it.
struct FfPacket {
  int streamIndex = -1;
  int64_t size = 0;
  uint32_t crc32 = 0;
  bool key = false;
  std::optional<int64_t> pts;
  std::optional<int64_t> dts;
  std::optional<int64_t> duration;
  std::optional<int64_t> pos;
};
FfPacket ReadFfPacket(const Json& packet);

// One packet as aviprobe lists it.
struct OurPacket {
  int64_t track = -1;
  int64_t start = 0;
  int64_t stop = 0;
  int64_t size = 0;
  uint32_t crc32 = 0;
  bool key = false;
};
OurPacket ReadOurPacket(const Json& packet);

uint32_t ParseCrc32(const std::string& text);  // "1a2b3c4d" or "CRC32:1a2b3c4d"
// The CRC-32 of two runs of bytes one after the other, from the runs' own CRCs.
uint32_t Crc32Combine(uint32_t first, uint32_t second, int64_t secondLength);

std::vector<uint8_t> ParseHex(const std::string& hex);
// Little-endian fields of a byte array; 0 where the array is too short.
uint32_t LoadLE16(const std::vector<uint8_t>& bytes, size_t at);
uint32_t LoadLE32(const std::vector<uint8_t>& bytes, size_t at);

// Bytes of a file at a position; fewer when the file ends.
std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t pos, size_t length);

}  // namespace conformance
