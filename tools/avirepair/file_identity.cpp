#include "avirepair/file_identity.h"

#ifdef _WIN32
#include "platform/win.h"
#include "refhost/text.h"
#else
#include <sys/stat.h>
#endif

namespace avirepair {

PathStatus StatusOf(const std::string& path) {
  PathStatus status;
#ifdef _WIN32
  bool malformed = false;
  const std::wstring wide = refhost::FromUtf8(path, &malformed);
  if (malformed || wide.empty()) return status;
  // No access asked for: only the file's information is read. Backup semantics open folders
  // too; links are followed to what they name.
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Something there that cannot be opened is still there: only "not found" is nothing.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      status.kind = PathKind::kOther;
    }
    return status;
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  if (GetFileInformationByHandle(file, &information)) {
    status.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kOther
                                                                            : PathKind::kFile;
    status.volume = information.dwVolumeSerialNumber;
    status.index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                   information.nFileIndexLow;
  } else {
    status.kind = PathKind::kOther;
  }
  CloseHandle(file);
#else
  struct stat information;
  if (path.empty() || ::stat(path.c_str(), &information) != 0) {
    // A name that cannot be looked at (no permission on its folder) may still be a file:
    // only a name that is not there is nothing. A link to nothing is not there either.
    struct stat link;
    if (!path.empty() && ::lstat(path.c_str(), &link) == 0 && !S_ISLNK(link.st_mode)) {
      status.kind = PathKind::kOther;
    }
    return status;
  }
  status.kind = S_ISREG(information.st_mode) ? PathKind::kFile : PathKind::kOther;
  status.volume = static_cast<unsigned long long>(information.st_dev);
  status.index = static_cast<unsigned long long>(information.st_ino);
#endif
  return status;
}

}  // namespace avirepair
