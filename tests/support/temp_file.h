// A file holding given bytes for as long as the object lives, for tests of code that opens
// files by path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix = ".avi");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // UTF-8.
  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
};
