/*
 * Runs the built programs through the shared runner and gives tests throwaway folders, byte-level
 * file access and two small AVI fixtures. A typical test makes a Folder, writes fixture bytes into
 * it, runs avirepair on the paths, then lists or reads back what is there. Paths travel as UTF-8
 * strings and become filesystem paths at each call, so names beyond ASCII work on Windows too.
 */
#include "repair/avirepair_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "refhost/text.h"

#ifdef _WIN32
#include "platform/win.h"
#else
#include <unistd.h>
#endif

namespace repair_test {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
unsigned long ProcessId() { return GetCurrentProcessId(); }
#else
unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
#endif

// The process id separates test programs running side by side, and the counter separates calls
// within one process even when the clock has not ticked between them.
std::string UniqueName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return "avirepair_test_" + std::to_string(ProcessId()) + "_" + std::to_string(ticks) + "_" +
         std::to_string(counter.fetch_add(1)) + "_" + name;
}

}  // namespace

ProgramRun RunAvirepair(const std::vector<std::string>& args, const RunLimits& limits) {
  return test_support::RunBuiltProgram("avirepair", args, "", limits);
}

ProgramRun RunBuiltProgram(const std::string& name, const std::vector<std::string>& args,
                           const RunLimits& limits) {
  return test_support::RunBuiltProgram(name, args, "", limits);
}

ProgramRun RunAviprobe(const std::vector<std::string>& args) {
  return test_support::RunBuiltProgram("aviprobe", args);
}

Folder::Folder(const std::string& name) {
  const fs::path path = fs::u8path(testing::TempDir()) / fs::u8path(UniqueName(name));
  fs::create_directories(path);
  path_ = path.u8string();
  // operator/ joins by plain concatenation, so the separator must already be there.
  if (path_.back() != '/' && path_.back() != '\\')
    path_ += static_cast<char>(fs::path::preferred_separator);
}

Folder::~Folder() {
  // A destructor must not throw, so failures go into this code and a folder that cannot be removed
  // simply stays.
  std::error_code ignored;
  const fs::path path = fs::u8path(path_);
  // A test may have left it read-only.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

std::vector<std::string> Folder::Names() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::u8path(path_))) {
    names.push_back(entry.path().filename().u8string());
  }
  // Directory iteration has no specified order; tests compare the result with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends here, which is how FolderIsWritable in the output tests detects a
  // read-only folder.
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty vector, just like an empty file; use Exists to tell
// them apart.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::u8path(path), ignored);
}

fixture::BuiltAvi IntactAvi() {
  fixture::AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("MJPG", 64, 48));
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (uint32_t frame = 0; frame < 10; ++frame) {
    // Sizes run from 300 to 363 bytes, alternating even and odd, so chunks with and without RIFF
    // padding both occur.
    builder.AddPacket(video, 300 + frame * 7);
    builder.AddPacket(audio, 640);
  }
  builder.WithIdx1();
  return builder.Build();
}

std::vector<uint8_t> TruncatedAvi() {
  fixture::AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("MJPG", 64, 48));
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (uint32_t frame = 0; frame < 10; ++frame) {
    builder.AddPacket(video, 300 + frame * 7);
    builder.AddPacket(audio, 640);
  }
  fixture::BuiltAvi built = builder.Build();
  // Inside the payload of the last video chunk: a recording that stopped mid-write.
  const uint64_t lastPayload = built.PacketsOf(video).back().payloadPosition;
  // Keeps 100 of the last frame's 363 bytes. The tenth audio packet came after it and is lost too,
  // leaving nine whole chunks in each stream.
  built.bytes.Truncate(static_cast<size_t>(lastPayload) + 100);
  return built.bytes.Vector();
}

}  // namespace repair_test
