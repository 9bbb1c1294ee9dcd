// What a collection run asks of the file system, alike on both targets: a path's kind, size,
// modification time and identity, a folder's names, a file opened, and a file replaced whole. Paths
// are UTF-8; on Windows they go to the wide APIs in their long form (\\?\), so that neither names
// beyond ASCII nor paths past MAX_PATH are lost.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "refhost/file_source.h"

namespace aviprobe {

enum class PathKind { kMissing, kFile, kFolder, kOther, kUnreadable };

// A file's or folder's identity, to tell a link back to a folder on the path and a file
// written that is also read: (device, inode) on POSIX, (volume serial, file index) on Windows.
struct FolderId {
  uint64_t device = 0;
  uint64_t node = 0;
  bool operator==(const FolderId& other) const noexcept {
    return device == other.device && node == other.node;
  }
};

struct PathStatus {
  PathKind kind = PathKind::kMissing;
  uint64_t size = 0;
  int64_t mtimeNs = 0;  // since 1970; the same instant on both targets
  FolderId id;          // when it exists
  // Why the path cannot be used, in fixed words that do not depend on the target: "no such
  // file", "permission denied", "not a regular file", "cannot be opened".
  std::string reason;
};

// Links followed.
PathStatus StatusOf(const std::string& path);
bool IsFolder(const std::string& path);

struct FolderEntry {
  std::string name;
  // The listing itself says it is a regular file, not a link or anything else: the walk then
  // asks the file system nothing more of it before its job opens it.
  bool plainFile = false;
  bool operator<(const FolderEntry& other) const noexcept { return name < other.name; }
};

// The entries of a folder, without "." and "..", sorted by their names' UTF-8 bytes; false
// with a reason when it cannot be listed.
bool ListFolder(const std::string& path, std::vector<FolderEntry>& entries, std::string& reason);

// path/name, with the separator the path already uses.
std::string JoinPath(const std::string& folder, const std::string& name);

// Opens a file for the parser, by its long form on Windows.
ComPtr<refhost::FileByteSource> OpenSource(const std::string& path, HRESULT* error);

// Whether standard error is a terminal (a console on Windows).
bool ErrorIsTerminal();

// A file that is written beside its target and renamed over it when complete: a failure
// leaves the target as it was and nothing beside it.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target);
  ~ReplacingFile();  // removes the unfinished file unless Commit succeeded
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool IsOpen() const noexcept { return file_ != nullptr; }
  bool Write(const std::string& text);
  // Closes and renames; false (the target untouched) when anything failed.
  bool Commit();

 private:
  std::string target_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// Opens a file to append to, created when missing; null when it cannot be.
std::FILE* OpenAppending(const std::string& path);
// The whole file; false when it cannot be read (a missing file reads as empty, true).
bool ReadWholeFile(const std::string& path, std::string& text);

}  // namespace aviprobe
