/*
 * Turns the argument list into the Options that the rest of the program runs on, or into an exit
 * status that ends it at once. CLI11 first fills flags and strings. The strings that carry numbers
 * or keywords are then converted here, and only after that are the options checked against each
 * other, because those checks need the final values. The last step decides between a single file
 * and a collection, which fill different members of the result. Failures on the way are thrown,
 * and the handlers at the end of ParseCommandLine turn them into a message and a status.
 */
#include "aviprobe/options.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "avi_version.h"
#include "aviprobe/collection_file_system.h"

namespace aviprobe {

namespace {

// Plain decimal digits only: no sign, no hex or octal prefixes, nothing after the number.
bool ParseDecimal(const std::string& text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so number * 10 + digit can neither pass limit nor wrap around.
    // With limit 256, the text "257" reaches number 25 and digit 7: (256 - 7) / 10 is 24, and 25
    // is greater, so it is refused. "256" gives (256 - 6) / 10 = 25 and passes. limit must be at
    // least 9, or limit - digit would wrap; every caller's limit is far above that.
    if (number > (limit - digit) / 10) return false;
    number = number * 10 + digit;
  }
  // Written only on success, so a refused text leaves the caller's value as it was.
  value = number;
  return true;
}

// Thrown for what CLI11 cannot judge itself. It is unrelated to the library's exceptions and has
// its own handler in ParseCommandLine, so it must be thrown inside that try block.
struct UsageError {
  std::string what;
};

// The option's name is passed in only for the message. The limit is inclusive, and a caller that
// narrows the result relies on it to make the cast lossless.
uint64_t Decimal(const std::string& option, const std::string& text, uint64_t limit) {
  uint64_t value = 0;
  if (!ParseDecimal(text, limit, value)) {
    throw UsageError{option + ": '" + text + "' is not a decimal number from 0 to " +
                     std::to_string(limit)};
  }
  return value;
}

// "5000:1" gives time 5000 and mode 1; "5000" alone keeps mode 0, since substr with npos takes the
// whole text. Only the first colon splits, so "5000:" and "5000:1:2" are refused by Decimal for
// their mode part. Any 32-bit mode is accepted here and goes on to the parser's Seek as it is.
SeekRequest ParseSeek(const std::string& text) {
  SeekRequest seek;
  const size_t colon = text.find(':');
  seek.time = Decimal("--seek", text.substr(0, colon), UINT64_MAX);
  if (colon != std::string::npos) {
    seek.mode = static_cast<uint32_t>(Decimal("--seek", text.substr(colon + 1), UINT32_MAX));
  }
  return seek;
}

// More threads than this gain nothing on any machine the tool runs on.
constexpr uint64_t kMostJobs = 256;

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
  // These strings hold the raw text of options converted after parsing. CLI11 keeps references to
  // them, so they must live until app.parse has returned.
  std::string hash;
  std::string offset;
  std::string seek;
  std::string maxPackets;
  std::string source;
  app.add_flag("--json", options.json, "One JSON document on standard output");
  app.add_flag("--packets", options.packets, "Read every packet and list it");
  // The returned pointer is kept for its count(), which tells an option that was not given from
  // one given with any value, even an empty one.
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
  // Collects every FILE, even a lone one, because whether the run is a collection is known only
  // after parsing.
  CollectionOptions collection;
  std::string jobs;
  std::string stopAfter;
  app.add_option("FILE", collection.files,
                 "The file to probe; with --check also several files and folders, walked for "
                 "AVI files")
      ->type_name("FILE|FOLDER");
  CLI::Option* filesFromOption =
      app.add_option("--files-from", collection.filesFrom,
                     "--check: also the files and folders LIST names, one a line (UTF-8); - "
                     "reads standard input")
          ->type_name("LIST");
  CLI::Option* jobsOption =
      app.add_option("--jobs", jobs, "--check: files checked at once (default: one per core)")
          ->type_name("N");
  CLI::Option* unorderedOption = app.add_flag(
      "--unordered", collection.unordered,
      "--check of several files: write each file's result as it finishes, not in the order "
      "the files were found");
  CLI::Option* jsonLinesOption = app.add_flag(
      "--json-lines", collection.jsonLines,
      "--check: one JSON object per file on standard output, one a line, instead of a line "
      "for reading");
  CLI::Option* csvOption =
      app.add_option("--csv", collection.csv, "--check: also write one row per file to FILE")
          ->type_name("FILE");
  CLI::Option* cacheOption =
      app.add_option("--cache", collection.cache,
                     "--check: keep each file's result in FILE, and take it from there for a "
                     "file whose size and modification time are unchanged")
          ->type_name("FILE");
  // The empty group keeps the option out of the help text.
  CLI::Option* stopAfterOption = app.add_option("--stop-after", stopAfter)->group("");
  app.set_version_flag("--version", "aviprobe " AVI_VERSION, "Show the version and exit");
  app.footer(
      "Without --json the report is for reading; it counts the packets of every track, which\n"
      "--packets lists. --summary implies --packets.\n"
      "Exit status: 0 Open answered S_OK, 1 it did not, 2 usage error or unreadable file,\n"
      "3 (debug builds) the module still had live objects at the end, 4 Open answered S_OK\n"
      "but --check found a warning or an error.\n"
      "Several FILEs, a folder, --files-from or another option of a collection check each file\n"
      "on its own (tools/aviprobe/README.md); the run's status is the worst of 0, 4, 1 and 2,\n"
      "in that order, and 130 when Ctrl-C stopped it.");

  // The pointers refer to the strings in args, which outlive the parse. args[0] goes along because
  // the library expects the program's name first.
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    if (hashOption->count() > 0) {
      if (hash != "crc32" && hash != "none") {
        throw UsageError{"--hash: '" + hash + "' is neither crc32 nor none"};
      }
      // Assigned only when --hash was given; otherwise crc32 stays unset and HashesPackets chooses
      // by the packet options.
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
    // Has to come before the tests of options.check below, so that --plot alone counts as a check.
    // payloadChecks then keeps its default, the full check.
    if (!options.plot.empty()) options.check = true;
    if (maxPacketsOption->count() > 0) {
      options.maxPackets = Decimal("--max-packets", maxPackets, UINT64_MAX);
    }
    if (jobsOption->count() > 0) {
      collection.jobs = static_cast<unsigned>(Decimal("--jobs", jobs, kMostJobs));
      // Decimal lets 0 through, but in CollectionOptions 0 means one job per core, which is chosen
      // by leaving --jobs out.
      if (collection.jobs == 0) throw UsageError{"--jobs: at least one job is needed"};
    }
    if (stopAfterOption->count() > 0) {
      collection.stopAfter = Decimal("--stop-after", stopAfter, UINT64_MAX);
    }
    // Does two jobs: non-null means that a collection option was given, and its text names the
    // first such option, in the order of this table, for the message below.
    const char* collectionOption = nullptr;
    for (const auto& [option, name] :
         {std::pair{filesFromOption, "--files-from"}, std::pair{jobsOption, "--jobs"},
          std::pair{unorderedOption, "--unordered"}, std::pair{jsonLinesOption, "--json-lines"},
          std::pair{csvOption, "--csv"}, std::pair{cacheOption, "--cache"},
          std::pair{stopAfterOption, "--stop-after"}}) {
      if (option->count() > 0 && !collectionOption) collectionOption = name;
    }
    // Past this line, files can be empty only if a collection option was given. The folder test
    // and the single-file branch below rely on that when they take files[0].
    if (collection.files.empty() && !collectionOption) throw UsageError{"FILE is required"};
    const bool several = collection.files.size() > 1;
    if (several && !options.check) throw UsageError{"several FILEs need --check"};
    if (collectionOption && !options.check) {
      throw UsageError{std::string(collectionOption) + " needs --check"};
    }
    // A folder alone is a collection too; a file alone keeps the report of one file.
    if (collectionOption || several || (options.check && IsFolder(collection.files[0]))) {
      // Options that make sense only for one file's report. --plot is refused here although it
      // switched the check on above. --hash, --offset, --source and --avoid-seeks are not in the
      // table and pass.
      for (const auto& [given, name] :
           {std::pair{options.json, "--json (--json-lines writes one object per file)"},
            std::pair{options.packets, "--packets"}, std::pair{options.summary, "--summary"},
            std::pair{!options.plot.empty(), "--plot"},
            std::pair{options.seek.has_value(), "--seek"},
            std::pair{options.maxPackets.has_value(), "--max-packets"}}) {
        if (given) throw UsageError{std::string(name) + " checks one file only"};
      }
      // Catches a line such as "--check --jobs 4", which got past the earlier test because --jobs
      // is a collection option but names nothing to check.
      if (collection.filesFrom.empty() && collection.files.empty()) {
        throw UsageError{"FILE or --files-from is required"};
      }
      options.collection = std::move(collection);
    } else {
      options.file = collection.files[0];
    }
  } catch (const CLI::CallForHelp&) {
    // The help and version exceptions derive from CLI::ParseError, so their handlers must stand
    // before its own, or asking for help would end with status 2.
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
  // After an error the options may be only partly filled, so a caller has to look at exitStatus
  // first.
  return parsed;
}

}  // namespace aviprobe
