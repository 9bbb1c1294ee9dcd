/*
 * Launches the built aviprobe, keeps a copy of its JSON output when asked, and puts test bytes on
 * disk under paths that don't collide. A run's output goes through Record before the caller sees
 * it, so it is kept even if the test's checks then fail. Recordings and fixtures share WriteWhole,
 * which throws when a write fails.
 */
#include "aviprobe/run_aviprobe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "refhost/text.h"
#include "support/program_run.h"

#ifdef _WIN32
#include "platform/win.h"
#else
#include <unistd.h>
#endif

namespace probe_test {

namespace {

#ifdef _WIN32
unsigned long ProcessId() { return GetCurrentProcessId(); }
#else
unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
#endif

void WriteWhole(const std::string& path, const void* data, size_t size) {
#ifdef _WIN32
  std::ofstream out(refhost::FromUtf8(path).c_str(), std::ios::binary | std::ios::trunc);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
#endif
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

void RemoveFile(const std::string& path) {
#ifdef _WIN32
  _wremove(refhost::FromUtf8(path).c_str());
#else
  std::remove(path.c_str());
#endif
}

// The process id separates test programs running at once, the counter separates files within one;
// name comes last and so keeps its extension.
std::string UniquePath(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return testing::TempDir() + "aviprobe_test_" + std::to_string(ProcessId()) + "_" +
         std::to_string(counter.fetch_add(1)) + "_" + name;
}

void Record(const std::vector<std::string>& args, const std::string& out) {
  const char* folder = std::getenv("AVIPROBE_RECORD_DIR");
  if (!folder || !*folder) return;
  bool json = false;
  for (const std::string& arg : args) json = json || arg == "--json";
  if (!json) return;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
  // Parameterized tests have '/' in their names, which would otherwise read as a folder.
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':') c = '_';
  }
  static std::map<std::string, int> runs;
  // Counts runs per test: the first two of Suite.Case become Suite.Case.0.json and
  // Suite.Case.1.json.
  name += "." + std::to_string(runs[name]++) + ".json";
  const std::string text = WithoutTiming(out);
  WriteWhole(std::string(folder) + "/" + name, text.data(), text.size());
}

}  // namespace

std::string WithoutTiming(const std::string& document) {
  // The newline and two-space indent match a top-level member only, as nested ones are indented
  // deeper. The cut takes the comma too, and the closing brace is put back.
  const size_t at = document.rfind(",\n  \"timing\": ");
  if (at == std::string::npos) return document;
  return document.substr(0, at) + "\n}\n";
}

ProgramRun RunAviprobe(const std::vector<std::string>& args) {
  ProgramRun run = test_support::RunBuiltProgram("aviprobe", args);
  Record(args, run.out);
  return run;
}

FixtureFile::FixtureFile(const std::vector<uint8_t>& bytes, const std::string& name)
    : path_(UniquePath(name)) {
  WriteWhole(path_, bytes.data(), bytes.size());
}

FixtureFile::~FixtureFile() { RemoveFile(path_); }

}  // namespace probe_test
