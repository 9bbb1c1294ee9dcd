// The files made by FFmpeg that scripts/make-test-media.sh writes, each NAME.avi with what
// ffprobe reported of it beside it (NAME.packets, NAME.streams, ...), in the folder that
// AVI_TEST_MEDIA names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testmedia {

// The folder AVI_TEST_MEDIA names; empty when it is not set.
std::string Folder();

struct ListedFile {
  std::filesystem::path avi;
  std::filesystem::path listing;
};

struct Listing {
  size_t aviFiles = 0;  // .avi files in the folder, with a listing or without
  std::vector<ListedFile> listed;
};

// Every NAME.avi of folder that has NAME followed by extension (".packets") beside it, in name
// order.
Listing FilesWithListing(const std::string& folder, const std::string& extension);

}  // namespace testmedia
