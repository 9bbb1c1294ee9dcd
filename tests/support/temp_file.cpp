/*
 * Writes the given bytes to a file of a fresh name in the test folder and deletes it with the
 * object. A write that fails throws, so a test doesn't run on without its file.
 */
#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

TempFile::TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  // The clock keeps names apart across test processes that run at the same time.
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = testing::TempDir() + "avi_test_" + std::to_string(ticks) + "_" +
          std::to_string(counter.fetch_add(1)) + suffix;
  // The stream closes when the constructor ends, so the file is complete before a test can ask for
  // its path.
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write " + path_);
}

TempFile::~TempFile() { std::remove(path_.c_str()); }
