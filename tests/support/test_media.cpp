/*
 * Finds the test media folder through the environment and pairs each .avi in it with the listing
 * of the same name. Files without a listing are counted but not returned, so a caller can tell an
 * empty folder from missing listings.
 */
#include "support/test_media.h"

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace testmedia {

std::string Folder() {
  const char* folder = std::getenv("AVI_TEST_MEDIA");
  return folder ? folder : "";
}

Listing FilesWithListing(const std::string& folder, const std::string& extension) {
  Listing out;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::u8path(folder))) {
    if (entry.path().extension() != ".avi") continue;
    ++out.aviFiles;
    fs::path listing = entry.path();
    listing.replace_extension(extension);
    if (fs::exists(listing)) out.listed.push_back({entry.path(), listing});
  }
  // Directory order is unspecified; sorting makes every run go through the files alike.
  std::sort(out.listed.begin(), out.listed.end(),
            [](const ListedFile& a, const ListedFile& b) { return a.avi < b.avi; });
  return out;
}

}  // namespace testmedia
