// Whether two names are one file, by what the file system says of the file itself rather than
// by the spelling of its name: another path, another case, a hard link or a symbolic link to
// the input all name the input.
#pragma once

#include <string>

namespace avirepair {

enum class PathKind {
  kMissing,  // nothing there (a symbolic link to nothing counts as nothing)
  kFile,     // a regular file
  kOther,    // a folder, a device, ...
};

struct PathStatus {
  PathKind kind = PathKind::kMissing;
  // Linux: st_dev and st_ino; Windows: the volume serial number and the file index. Set for
  // kFile and kOther.
  unsigned long long volume = 0;
  unsigned long long index = 0;
  bool SameFileAs(const PathStatus& other) const noexcept {
    return kind != PathKind::kMissing && other.kind != PathKind::kMissing &&
           volume == other.volume && index == other.index;
  }
};

// What stands at a UTF-8 path, links followed.
PathStatus StatusOf(const std::string& path);

}  // namespace avirepair
