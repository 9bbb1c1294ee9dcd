/*
 * Answers the collection run's file-system questions with two sets of bodies, one for Windows and
 * one for POSIX, chosen by _WIN32. On Windows each path goes through LongPath before it reaches a
 * system call. Both halves also define the same small helpers, OpenFile, RenameOver, RemoveFile
 * and ProcessId, and the code after the #endif is written once on top of them. A ReplacingFile is
 * filled by Write and takes effect only at Commit; destroyed before that, it deletes its temporary
 * file.
 */
#include "aviprobe/collection_file_system.h"

#include <algorithm>
#include <utility>

#ifdef _WIN32
#include "platform/win.h"
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "refhost/text.h"

namespace aviprobe {

namespace {

#ifdef _WIN32

// The long form of a path: absolute, backslashes only, behind \\?\ (\\?\UNC\ for a share),
// which the wide APIs take up to 32767 characters long.
std::wstring LongPath(const std::string& path) {
  std::wstring wide = refhost::FromUtf8(path);
  // A path that already has the prefix is returned character for character.
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  // Behind the prefix Windows no longer resolves ".", ".." or relative paths, so that is done
  // first. This call returns the size with the terminator, the next one the length without it:
  // "C:\a" gives 5, then 4. Hence a length that is not below needed means the path did not fit.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  // A share loses its two leading backslashes: \\srv\films becomes \\?\UNC\srv\films, while
  // C:\films becomes \\?\C:\films.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Missing is kept apart from unreadable because callers act on it: ReadWholeFile takes a missing
// file as empty, and CheckOneFile reports a walked one as vanished.
void FailedStatus(DWORD error, PathStatus& status) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
      error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH) {
    status.kind = PathKind::kMissing;
    status.reason = "no such file";
  } else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    status.kind = PathKind::kUnreadable;
    status.reason = "permission denied";
  } else {
    status.kind = PathKind::kUnreadable;
    status.reason = "cannot be opened";
  }
}

#endif

}  // namespace

#ifdef _WIN32

PathStatus StatusOf(const std::string& path) {
  PathStatus status;
  // No access asked: only the attributes. Folders open with backup semantics; links are
  // followed to what they name.
  HANDLE handle =
      CreateFileW(LongPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // The error is read at once, before another system call can replace it.
    FailedStatus(GetLastError(), status);
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL known = GetFileInformationByHandle(handle, &info);
  // Asked while the handle is still open; it tells a disk file from a pipe or a device further
  // down.
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (!known) {
    status.kind = PathKind::kUnreadable;
    status.reason = "cannot be opened";
    return status;
  }
  const uint64_t written =
      (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
  status.mtimeNs = (static_cast<int64_t>(written) - 116444736000000000LL) * 100;
  // Volume and file index together make the identity by which a folder walk recognises a folder it
  // is already inside.
  status.id.device = info.dwVolumeSerialNumber;
  status.id.node = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  // Tested before the handle type, since a folder on a disk also reports FILE_TYPE_DISK.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = PathKind::kFolder;
  } else if (type == FILE_TYPE_DISK) {
    status.kind = PathKind::kFile;
    status.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  } else {
    status.kind = PathKind::kOther;
    status.reason = "not a regular file";
  }
  return status;
}

bool ListFolder(const std::string& path, std::vector<FolderEntry>& entries, std::string& reason) {
  entries.clear();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((LongPath(path) + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;  // no entries at all
    PathStatus status;
    FailedStatus(error, status);
    reason = status.reason;
    return false;
  }
  // A reparse point may be a link, so such an entry is not marked plain and the walk asks StatusOf
  // what it leads to.
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back({refhost::ToUtf8(name), (found.dwFileAttributes & kNotPlain) == 0});
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The system promises no order; sorting makes runs over the same names take them in the same
  // sequence.
  std::sort(entries.begin(), entries.end());
  return true;
}

ComPtr<refhost::FileByteSource> OpenSource(const std::string& path, HRESULT* error) {
  bool malformed = false;
  // Converted only for the flag: a name that is not valid UTF-8 is refused here instead of being
  // opened under an altered spelling.
  refhost::FromUtf8(path, &malformed);
  if (malformed) {
    if (error) *error = E_INVALIDARG;
    return nullptr;
  }
  return refhost::FileByteSource::Open(LongPath(path), error);
}

bool ErrorIsTerminal() {
  DWORD mode = 0;
  // The call succeeds only for a console handle, so output redirected to a file or a pipe gives
  // false.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

std::FILE* OpenFile(const std::string& path, const wchar_t* mode) {
  return _wfopen(LongPath(path).c_str(), mode);
}
bool RenameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
void RemoveFile(const std::string& path) { DeleteFileW(LongPath(path).c_str()); }
unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace

#else

PathStatus StatusOf(const std::string& path) {
  PathStatus status;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    // Saved at once, before a later call can change errno. ENOTDIR, a path that goes on below a
    // plain file, counts as missing like ENOENT; so does a link to nothing, because stat follows
    // links.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      status.kind = PathKind::kMissing;
      status.reason = "no such file";
    } else {
      status.kind = PathKind::kUnreadable;
      status.reason = error == EACCES  ? "permission denied"
                      : error == ELOOP ? "too many levels of links"
                                       : "cannot be opened";
    }
    return status;
  }
  // Widened to 64 bits before the multiplication: 1 s and 500000000 ns give 1500000000.
  status.mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  status.id.device = static_cast<uint64_t>(info.st_dev);
  status.id.node = static_cast<uint64_t>(info.st_ino);
  if (S_ISDIR(info.st_mode)) {
    status.kind = PathKind::kFolder;
  } else if (S_ISREG(info.st_mode)) {
    status.kind = PathKind::kFile;
    status.size = static_cast<uint64_t>(info.st_size);
  } else {
    // A pipe or a device would block or never end: never opened.
    status.kind = PathKind::kOther;
    status.reason = "not a regular file";
  }
  return status;
}

bool ListFolder(const std::string& path, std::vector<FolderEntry>& entries, std::string& reason) {
  entries.clear();
  DIR* folder = ::opendir(path.c_str());
  if (!folder) {
    reason = errno == EACCES ? "permission denied" : "cannot be opened";
    return false;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    // Some file systems report DT_UNKNOWN; like a link, such an entry is not marked plain, and the
    // walk settles its kind through StatusOf.
    if (name != "." && name != "..") entries.push_back({name, entry->d_type == DT_REG});
  }
  ::closedir(folder);
  std::sort(entries.begin(), entries.end());
  return true;
}

ComPtr<refhost::FileByteSource> OpenSource(const std::string& path, HRESULT* error) {
  return refhost::FileByteSource::Open(path, error);
}

bool ErrorIsTerminal() { return ::isatty(2) != 0; }

namespace {

std::FILE* OpenFile(const std::string& path, const wchar_t* mode) {
  // The shared code passes wide modes for the sake of _wfopen; they are plain ASCII such as "wb",
  // so copying them character by character loses nothing.
  const std::string narrow(mode, mode + std::char_traits<wchar_t>::length(mode));
  return std::fopen(path.c_str(), narrow.c_str());
}
bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}
void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }
unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace

#endif

bool IsFolder(const std::string& path) { return StatusOf(path).kind == PathKind::kFolder; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
#ifdef _WIN32
  // One backslash anywhere in the folder selects the backslash: C:\films and a.avi give
  // C:\films\a.avi, while films/new keeps the slash.
  const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
  if (folder.back() == '/' || folder.back() == '\\') return folder + name;
#else
  const char separator = '/';
  if (folder.back() == '/') return folder + name;
#endif
  return folder + separator + name;
}

// The members are initialised in the order the class declares them: temporary_ is built from
// target_ and file_ opens temporary_, so that order must stay. The temporary name lies in the
// target's own folder, and the process id keeps two processes from sharing it, as in
// out.csv.part-812. If the open fails, file_ is null, and Write and Commit return false.
ReplacingFile::ReplacingFile(std::string target)
    : target_(std::move(target)),
      temporary_(target_ + ".part-" + std::to_string(ProcessId())),
      file_(OpenFile(temporary_, L"wb")) {}

ReplacingFile::~ReplacingFile() {
  // Null after Commit, whether it succeeded or not, so the file is neither closed twice nor
  // removed once renamed.
  if (file_) {
    std::fclose(file_);
    RemoveFile(temporary_);
  }
}

bool ReplacingFile::Write(const std::string& text) {
  // A failed write sticks: later writes are refused, and Commit then removes the temporary file
  // instead of renaming it.
  if (!file_ || failed_) return false;
  failed_ = std::fwrite(text.data(), 1, text.size(), file_) != text.size();
  return !failed_;
}

bool ReplacingFile::Commit() {
  if (!file_) return false;
  // Closing flushes what is still buffered, so a full disk may show only here. It must come before
  // the rename, or an incomplete file could replace the target.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || failed_ || !RenameOver(temporary_, target_)) {
    RemoveFile(temporary_);
    return false;
  }
  return true;
}

std::FILE* OpenAppending(const std::string& path) { return OpenFile(path, L"ab"); }

bool ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  std::FILE* file = OpenFile(path, L"rb");
  // Text is already empty here, so a missing file succeeds with nothing in it; any other reason
  // for the failed open returns false.
  if (!file) return StatusOf(path).kind == PathKind::kMissing;
  char block[65536];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof(block), file)) > 0) text.append(block, got);
  // A read of zero bytes means either the end or an error, and only ferror tells which. After an
  // error, text may hold the part read so far.
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

}  // namespace aviprobe
