/*
 * Gives the media repair tests unique temporary paths and whole-file binary reads and writes.
 * Constructing a TempPath creates no file; it picks a name, and the destructor deletes whatever
 * was put there.
 */
#include "repair/repair_media_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "refhost/module_loader.h"
#include "refhost/text.h"

#ifdef _WIN32
#include "platform/win.h"
#else
#include <unistd.h>
#endif

namespace repair_media {

namespace {

#ifdef _WIN32
unsigned long ProcessId() { return GetCurrentProcessId(); }
#else
unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
#endif

void RemoveFile(const std::string& path) {
#ifdef _WIN32
  // The narrow call would read the UTF-8 bytes in the active code page.
  _wremove(refhost::FromUtf8(path).c_str());
#else
  std::remove(path.c_str());
#endif
}

// The process id separates concurrent runs, the counter calls within one: process 41's first call
// for "repaired.avi" ends in "repair_media_41_0_repaired.avi".
std::string UniquePath(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return testing::TempDir() + "repair_media_" + std::to_string(ProcessId()) + "_" +
         std::to_string(counter.fetch_add(1)) + "_" + name;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
#ifdef _WIN32
  std::ifstream in(refhost::FromUtf8(path).c_str(), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  // A stream that failed to open equals the end iterator at once, giving an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
#ifdef _WIN32
  std::ofstream out(refhost::FromUtf8(path).c_str(), std::ios::binary | std::ios::trunc);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
#endif
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

TempPath::TempPath(const std::string& name) : path_(UniquePath(name)) {}

// The removal's result is ignored, so a file never created is no error.
TempPath::~TempPath() { RemoveFile(path_); }

}  // namespace repair_media
