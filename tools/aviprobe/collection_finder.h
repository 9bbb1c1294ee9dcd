// Finding the files of a collection run: FILE arguments, then the paths of --files-from, each
// a file or a folder walked for AVI files, in that order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aviprobe/options.h"

namespace aviprobe {

struct FoundFile {
  std::string path;  // UTF-8, spelt as given or as the walk joined it
  // Found in a folder, where it was a file when found: it is taken only when it begins as an
  // AVI file does.
  bool walked = false;
  // Set when it cannot be checked at all (a folder that cannot be listed, a link to nothing):
  // why, in the file system's fixed words.
  std::string problem;
};

struct FoundFiles {
  std::vector<FoundFile> files;
  uint64_t notFiles = 0;  // neither files nor folders in folders (pipes, devices)
  uint64_t loops = 0;     // links back to a folder on their own path, not followed
};

// An AVI file begins with "RIFF", its size, then "AVI " (at the data's start, --offset).
bool LooksLikeAvi(const std::vector<uint8_t>& head);

// Folders are walked depth first, names in byte order, links followed except to a folder on
// the path to them. False with the reason when the list cannot be read.
bool FindFiles(const CollectionOptions& options, FoundFiles& found, std::string& error);

// The paths of a list, one a line (UTF-8; "\r\n" too, empty lines and a leading BOM left out).
std::vector<std::string> ListedPaths(const std::string& text);

}  // namespace aviprobe
