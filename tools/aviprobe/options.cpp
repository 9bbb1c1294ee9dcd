#include "aviprobe/options.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "avi_version.h"

namespace aviprobe {

namespace {

// Plain decimal digits only: no sign, no hex or octal prefixes, nothing after the number.
bool ParseDecimal(const std::string& text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (number > (limit - digit) / 10) return false;
    number = number * 10 + digit;
  }
  value = number;
  return true;
}

struct UsageError {
  std::string what;
};

uint64_t Decimal(const std::string& option, const std::string& text, uint64_t limit) {
  uint64_t value = 0;
  if (!ParseDecimal(text, limit, value)) {
    throw UsageError{option + ": '" + text + "' is not a decimal number from 0 to " +
                     std::to_string(limit)};
  }
  return value;
}

SeekRequest ParseSeek(const std::string& text) {
  SeekRequest seek;
  const size_t colon = text.find(':');
  seek.time = Decimal("--seek", text.substr(0, colon), UINT64_MAX);
  if (colon != std::string::npos) {
    seek.mode = static_cast<uint32_t>(Decimal("--seek", text.substr(colon + 1), UINT32_MAX));
  }
  return seek;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  CLI::App app(
      "Loads the AVI parser module as the host application does and shows what it "
      "answers for FILE.",
      "aviprobe");
  // "/path" is a file on every target, never a Windows-style option.
  app.allow_windows_style_options(false);
  std::string hash;
  std::string offset;
  std::string seek;
  std::string maxPackets;
  std::string source;
  app.add_flag("--json", options.json, "One JSON document on standard output");
  app.add_flag("--packets", options.packets, "Read every packet and list it");
  CLI::Option* hashOption =
      app.add_option("--hash", hash,
                     "CRC-32 of each packet's payload (default with --packets: crc32)")
          ->type_name("crc32|none");
  CLI::Option* offsetOption =
      app.add_option("--offset", offset, "The AVI data begins at byte N of the file")
          ->type_name("N");
  CLI::Option* seekOption =
      app.add_option("--seek", seek,
                     "Seek to NS nanoseconds (MODE 0, 1 back or 2 forward to a "
                     "keyframe) before reading packets")
          ->type_name("NS[:MODE]");
  CLI::Option* maxPacketsOption =
      app.add_option("--max-packets", maxPackets, "Read at most N packets")->type_name("N");
  app.add_flag("--summary", options.summary,
               "Read the packets but report totals per track instead of each packet");
  CLI::Option* sourceOption =
      app.add_option("--source", source,
                     "How the file is read: through a read-ahead window (default) or with one "
                     "read per call of the parser")
          ->type_name("read-ahead|plain");
  app.add_flag("--avoid-seeks", options.avoidSeeks,
               "Tell the parser the source cannot seek (AvoidSeeks) before Open");
  // A flag that takes a value only as "--check=structure", so that "--check FILE" still
  // names the file.
  std::string checkLevel;
  CLI::Option* checkOption =
      app.add_flag("--check", checkLevel,
                   "After the report, list what is wrong with the file: findings with a code, "
                   "a severity, the stream and byte position. =structure skips the checks of "
                   "what the chunks hold")
          ->type_name("[=full|structure]");
  app.add_option("--plot", options.plot,
                 "Write an SVG picture of the file: packets' positions against time, bitrate, "
                 "keyframes and findings (implies --check)")
      ->type_name("FILE.svg");
  app.add_option("FILE", options.file, "The file to probe")->required();
  app.set_version_flag("--version", "aviprobe " AVI_VERSION, "Show the version and exit");
  app.footer(
      "Without --json the report is for reading; it counts the packets of every track, which\n"
      "--packets lists. --summary implies --packets.\n"
      "Exit status: 0 Open answered S_OK, 1 it did not, 2 usage error or unreadable file,\n"
      "3 (debug builds) the module still had live objects at the end, 4 Open answered S_OK\n"
      "but --check found a warning or an error.");

  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    if (hashOption->count() > 0) {
      if (hash != "crc32" && hash != "none") {
        throw UsageError{"--hash: '" + hash + "' is neither crc32 nor none"};
      }
      options.crc32 = hash == "crc32";
    }
    if (sourceOption->count() > 0) {
      if (source != "read-ahead" && source != "plain") {
        throw UsageError{"--source: '" + source + "' is neither read-ahead nor plain"};
      }
      options.source = source == "plain" ? SourceKind::kPlain : SourceKind::kReadAhead;
    }
    if (checkOption->count() > 0) {
      if (checkLevel == "true") checkLevel = "full";  // what the flag holds without a value
      if (checkLevel != "full" && checkLevel != "structure") {
        throw UsageError{"--check: '" + checkLevel + "' is neither full nor structure"};
      }
      options.check = true;
      options.payloadChecks = checkLevel == "full";
    }
    if (offsetOption->count() > 0) options.offset = Decimal("--offset", offset, UINT64_MAX);
    if (seekOption->count() > 0) options.seek = ParseSeek(seek);
    if (!options.plot.empty()) options.check = true;
    if (maxPacketsOption->count() > 0) {
      options.maxPackets = Decimal("--max-packets", maxPackets, UINT64_MAX);
    }
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    parsed.exitStatus = 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
    parsed.exitStatus = 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << "aviprobe: " << error.what() << " (see aviprobe --help)\n";
    parsed.exitStatus = 2;
  } catch (const UsageError& error) {
    std::cerr << "aviprobe: " << error.what << "\n";
    parsed.exitStatus = 2;
  }
  return parsed;
}

}  // namespace aviprobe
