#include "aviprobe/collection_finder.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "aviprobe/collection_file_system.h"

namespace aviprobe {

namespace {

constexpr size_t kHeadBytes = 12;

struct Folder {
  std::string path;
  FolderId id;
  std::vector<FolderEntry> entries;
  size_t next = 0;
};

bool OnPath(const std::vector<Folder>& path, const FolderId& id) {
  for (const Folder& folder : path) {
    if (folder.id == id) return true;
  }
  return false;
}

// Bounded by the file system: every folder is listed once per path to it, and a path never
// holds one folder twice.
void Walk(const std::string& root, const PathStatus& rootStatus, FoundFiles& found) {
  std::vector<Folder> path;
  Folder first{root, rootStatus.id, {}, 0};
  std::string reason;
  if (!ListFolder(root, first.entries, reason)) {
    found.files.push_back({root, false, reason});
    return;
  }
  path.push_back(std::move(first));
  while (!path.empty()) {
    Folder& folder = path.back();
    if (folder.next == folder.entries.size()) {
      path.pop_back();
      continue;
    }
    const FolderEntry& entry = folder.entries[folder.next++];
    const std::string child = JoinPath(folder.path, entry.name);
    if (entry.plainFile) {
      // Its first bytes are read by the job that checks it, in parallel, and only once.
      found.files.push_back({child, true, ""});
      continue;
    }
    const PathStatus status = StatusOf(child);
    switch (status.kind) {
      case PathKind::kFolder: {
        if (OnPath(path, status.id)) {
          ++found.loops;
          break;
        }
        Folder next{child, status.id, {}, 0};
        if (!ListFolder(child, next.entries, reason)) {
          found.files.push_back({child, true, reason});
          break;
        }
        path.push_back(std::move(next));  // folder is not used past this point
        break;
      }
      case PathKind::kFile:
        // Its first bytes are read by the job that checks it, in parallel, and only once.
        found.files.push_back({child, true, ""});
        break;
      case PathKind::kOther:
        ++found.notFiles;
        break;
      case PathKind::kMissing:  // a link to nothing
      case PathKind::kUnreadable:
        found.files.push_back({child, true, status.reason});
        break;
    }
  }
}

void Add(const std::string& given, FoundFiles& found) {
  const PathStatus status = StatusOf(given);
  if (status.kind == PathKind::kFolder) {
    Walk(given, status, found);
  } else {
    // Named by the user: checked, or reported, whatever it holds.
    found.files.push_back({given, false, ""});
  }
}

bool ReadList(const std::string& list, std::string& text) {
  if (list != "-") return StatusOf(list).kind == PathKind::kFile && ReadWholeFile(list, text);
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  text.clear();
  char block[65536];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof(block), stdin)) > 0) text.append(block, got);
  return std::ferror(stdin) == 0;
}

}  // namespace

bool LooksLikeAvi(const std::vector<uint8_t>& head) {
  return head.size() >= kHeadBytes && std::memcmp(head.data(), "RIFF", 4) == 0 &&
         std::memcmp(head.data() + 8, "AVI ", 4) == 0;
}

std::vector<std::string> ListedPaths(const std::string& text) {
  std::vector<std::string> paths;
  size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(std::move(line));
    at = end + 1;
  }
  return paths;
}

bool FindFiles(const CollectionOptions& options, FoundFiles& found, std::string& error) {
  for (const std::string& given : options.files) Add(given, found);
  if (options.filesFrom.empty()) return true;
  std::string text;
  if (!ReadList(options.filesFrom, text)) {
    error = "cannot read the list " + options.filesFrom;
    return false;
  }
  for (const std::string& given : ListedPaths(text)) Add(given, found);
  return true;
}

}  // namespace aviprobe
