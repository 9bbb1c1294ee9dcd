/*
 * Makes the files, folders and program runs that the collection tests stand on. A test takes bytes
 * from the file makers, puts them in a TempFolder, runs aviprobe through RunWithInput and compares
 * the captured output, with WithoutTime and SummaryBody taking out the times that differ between
 * runs. TempFolder reaches the disk through Path and, on Windows, through Long as well. Two
 * counters, each joined with the process id, keep the names of folders and input files apart, so
 * that several test processes can share one temporary directory.
 */
#include "aviprobe/collection_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "aviprobe/probe_fixtures.h"
#include "refhost/text.h"
#include "support/program_run.h"

#ifdef _WIN32
#include "platform/win.h"
#else
#include <unistd.h>
#endif

namespace collection_test {

namespace {

std::atomic<unsigned> folders{0};

#ifdef _WIN32

unsigned long ProcessId() { return GetCurrentProcessId(); }

// Windows takes a path after this prefix literally: "/" is not turned into "\" and "." or ".." is
// not resolved. The slashes are therefore replaced first, and path must be absolute: "C:/t/a.avi"
// becomes "\\?\C:\t\a.avi".
std::wstring Long(const std::string& path) {
  std::wstring wide = refhost::FromUtf8(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return L"\\\\?\\" + wide;
}

// Depth first, because RemoveDirectoryW removes only an empty folder. Failures are not reported.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following ".." would lead the removal out of the tree, and "." would recurse without end.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // An open search keeps the folder in use, so it is closed before the folder itself is removed.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

#else

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

#endif

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadAll(const std::string& path) {
#ifdef _WIN32
  std::ifstream in(Long(path).c_str(), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const char* data, size_t size) {
#ifdef _WIN32
  std::ofstream out(Long(path).c_str(), std::ios::binary | std::ios::trunc);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
#endif
  out.write(data, static_cast<std::streamsize>(size));
  // Closing flushes what is still buffered, so the check below also sees a write that fails only
  // at that point.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

TempFolder::TempFolder()
    : root_(testing::TempDir() + "aviprobe_collection_" + std::to_string(ProcessId()) + "_" +
            std::to_string(folders.fetch_add(1))) {
  // Path("") is root_, so this makes the folder itself.
  MakeFolder("");
}

TempFolder::~TempFolder() {
#ifdef _WIN32
  RemoveTree(Long(root_));
#else
  std::error_code ignored;
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(root_, ignored);
#endif
}

std::string TempFolder::Path(const std::string& name) const {
  if (name.empty()) return root_;
#ifdef _WIN32
  std::string inside = name;
  for (char& c : inside) {
    if (c == '/') c = '\\';
  }
  return root_ + (root_.back() == '\\' ? "" : "\\") + inside;
#else
  return root_ + "/" + name;
#endif
}

void TempFolder::MakeFolder(const std::string& name) const {
#ifdef _WIN32
  if (!CreateDirectoryW(Long(Path(name)).c_str(), nullptr)) {
    throw std::runtime_error("cannot make " + Path(name));
  }
#else
  // Makes one level only: the parent must be there already.
  std::filesystem::create_directory(Path(name));
#endif
}

void TempFolder::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  WriteAll(Path(name), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void TempFolder::Write(const std::string& name, const std::string& text) const {
  WriteAll(Path(name), text.data(), text.size());
}

std::string TempFolder::Read(const std::string& name) const { return ReadAll(Path(name)); }

void TempFolder::Remove(const std::string& name) const {
#ifdef _WIN32
  DeleteFileW(Long(Path(name)).c_str());
#else
  // A name that is not there is no error; the cache test removes cache.jsonl before its first run
  // has written it.
  std::filesystem::remove(Path(name));
#endif
}

void TempFolder::Link(const std::string& name, const std::string& target) const {
#ifdef _WIN32
  (void)name;
  (void)target;
  throw std::runtime_error("no links on this target");
#else
  // A relative target is resolved from the folder holding the link, not from the root: "../f.avi"
  // at a/b/link.avi means a/f.avi.
  std::filesystem::create_symlink(target, Path(name));
#endif
}

ProgramRun RunWithInput(const std::vector<std::string>& args, const std::string& input) {
  static std::atomic<unsigned> runs{0};
  const std::string inPath = testing::TempDir() + "aviprobe_collection_input_" +
                             std::to_string(ProcessId()) + "_" + std::to_string(runs.fetch_add(1)) +
                             ".txt";
  WriteAll(inPath, input.data(), input.size());
  ProgramRun run = test_support::RunBuiltProgram("aviprobe", args, inPath);
#ifdef _WIN32
  DeleteFileW(Long(inPath).c_str());
#else
  ::unlink(inPath.c_str());
#endif
  return run;
}

std::vector<Json> ParseLines(const std::string& out) {
  std::vector<Json> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    // With exceptions off, malformed text gives a discarded value, which is not an object. It
    // fails the check below but is still added, so later lines keep their index.
    const Json line = Json::parse(out.substr(at, end - at), nullptr, false);
    EXPECT_TRUE(line.is_object()) << out.substr(at, end - at);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

Json WithoutTime(Json line) {
  line.erase("time_ns");
  return line;
}

std::vector<Json> WithoutTime(std::vector<Json> lines) {
  for (Json& line : lines) line = WithoutTime(std::move(line));
  return lines;
}

std::vector<uint8_t> CleanFile() {
  return probe_test::CheckBaseBuilder().WithIdx1().Build().Vector();
}

std::vector<uint8_t> WarningFile() {
  fixture::AviFileBuilder builder;
  fixture::StreamDesc video = fixture::VideoStream("MJPG", 32, 16);
  // Changes the header's length alone; the three packets added below stay as they are.
  video.editStrh = [](fixture::StrhFields& strh) { strh.length = 1000; };
  builder.AddStream(video);
  for (int frame = 0; frame < 3; ++frame) builder.AddPacket(0, 100);
  return builder.WithIdx1().Build().Vector();
}

std::vector<uint8_t> RefusedFile() { return probe_test::CheckBaseBuilder().Build().Vector(); }

std::vector<uint8_t> WaveFile() {
  fixture::Bytes bytes;
  bytes.Fcc("RIFF")
      .Le32(4 + 8 + 16)
      .Fcc("WAVE")
      .Fcc("fmt ")
      .Le32(16)
      .Le16(1)
      .Le16(1)
      .Le32(8000)
      .Le32(16000)
      .Le16(2)
      .Le16(16);
  return bytes.Vector();
}

void RecordLines(const ProgramRun& run) {
  const char* folder = std::getenv("AVIPROBE_RECORD_DIR");
  if (!folder || !*folder) return;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  static std::map<std::string, int> calls;
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
  // Numbered per test: seven calls in one test give names ending in ".0.jsonl" to ".6.jsonl".
  name += "." + std::to_string(calls[name]++) + ".jsonl";
  std::string text;
  for (Json line : ParseLines(run.out)) {
    // The path holds the process id, so it would differ from run to run.
    line.erase("path");
    text += WithoutTime(std::move(line)).dump() + "\n";
  }
  // The folder is named as the environment spells it: not in the long form.
  const std::string path = std::string(folder) + "/" + name;
#ifdef _WIN32
  std::ofstream out(refhost::FromUtf8(path).c_str(), std::ios::binary | std::ios::trunc);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
#endif
  out << text;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string WithoutReturns(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a "\r" directly before "\n" is dropped; one standing elsewhere is kept.
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

std::string SummaryBody(const std::string& err) {
  const std::string text = WithoutReturns(err);
  const size_t first = text.find('\n');
  return first == std::string::npos ? "" : text.substr(first + 1);
}

}  // namespace collection_test
