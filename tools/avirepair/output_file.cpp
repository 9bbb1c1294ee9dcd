#include "avirepair/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "avirepair/interruption.h"
#include "repair/output_buffer.h"

#ifdef _WIN32
#include "refhost/text.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace avirepair {

namespace {

// Large enough that the disk sees few, long writes; small beside any file worth repairing. The
// writer's blocks are as large (repair::OutputBuffer::kBlockSize): each goes out without a copy.
constexpr size_t kBlock = repair::OutputBuffer::kBlockSize;
#ifndef _WIN32
// The most one write() hands the system. Linux fills a large write's page cache with large
// folios, and those come from the large free blocks a virtual machine's host may have taken
// back: there, a file written in 2 MiB calls took five times as long as one written in calls of
// 256 KiB, and those half again as long as calls of 64 KiB, as cp's page-sized copies take.
constexpr size_t kWritePiece = size_t{64} << 10;
#endif
// Names tried before giving up: another avirepair writing beside the same target, or a
// temporary file a killed run left, takes one each.
constexpr int kNameTries = 100;

std::string BaseOf(const std::string& path) { return path.substr(FolderOf(path).size()); }

unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// Of the target's own name, at most this many bytes go into the temporary name, so that a
// target whose name is near the file system's limit still gets one.
constexpr size_t kNameBytes = 128;

// The name of the n-th try: hidden where the system hides names, and saying whose it is.
std::string TemporaryName(const std::string& target, int n) {
  static std::atomic<unsigned> counter{0};
  std::string base = BaseOf(target);
  if (base.size() > kNameBytes) {
    size_t cut = kNameBytes;
    // Never inside a UTF-8 sequence: the name must stay UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return FolderOf(target) + "." + base + ".avirepair-" + std::to_string(ProcessId()) + "-" +
         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(n) + ".tmp";
}

#ifdef _WIN32

std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string words;
  if (length > 0 && text) words = refhost::ToUtf8(text, length);
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  if (words.empty()) words = "system error " + std::to_string(error);
  return words;
}

std::string LastError() { return SystemText(GetLastError()); }

#else

std::string LastError() { return std::strerror(errno); }

#endif

}  // namespace

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const size_t slash = path.find_last_of("/\\:");
#else
  const size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& target, std::string* error) {
  for (int n = 0; n < kNameTries; ++n) {
    std::string temporary = TemporaryName(target, n);
#ifdef _WIN32
    bool malformed = false;
    const std::wstring wide = refhost::FromUtf8(temporary, &malformed);
    if (malformed) {
      *error = "cannot write " + target + ": the name is not UTF-8";
      return nullptr;
    }
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      *error = "cannot write " + target + ": " + SystemText(code);
      return nullptr;
    }
#else
    const int handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle < 0) {
      if (errno == EEXIST) continue;
      *error = "cannot write " + target + ": " + LastError();
      return nullptr;
    }
#endif
    return std::unique_ptr<OutputFile>(new OutputFile(handle, target, std::move(temporary)));
  }
  *error = "cannot write " + target + ": no free temporary name beside it";
  return nullptr;
}

OutputFile::OutputFile(Handle handle, std::string target, std::string temporary)
    : handle_(handle), target_(std::move(target)), temporary_(std::move(temporary)) {
  buffer_.reserve(kBlock);
}

OutputFile::~OutputFile() {
  if (!committed_) Remove();
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  if (Interrupted()) {
    *error = "interrupted";
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (size >= kBlock - buffer_.size() && !buffer_.empty()) {
    const size_t fill = kBlock - buffer_.size();
    buffer_.insert(buffer_.end(), bytes, bytes + fill);
    if (!Drain(error)) return false;
    bytes += fill;
    size -= fill;
    written_ += fill;
  }
  // A payload of a block or more goes out as it is, without the copy.
  if (size >= kBlock) {
    if (!WriteOut(bytes, size, error)) return false;
  } else {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }
  written_ += size;
  return true;
}

bool OutputFile::Drain(std::string* error) {
  const bool done = WriteOut(buffer_.data(), buffer_.size(), error);
  buffer_.clear();
  return done;
}

bool OutputFile::WriteOut(const uint8_t* data, size_t size, std::string* error) {
  while (size > 0) {
#ifdef _WIN32
    const DWORD piece = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(handle_, data, piece, &done, nullptr) || done == 0) {
      *error = "cannot write " + target_ + ": " + LastError();
      return false;
    }
#else
    const ssize_t done = ::write(handle_, data, size < kWritePiece ? size : kWritePiece);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      *error = "cannot write " + target_ + ": " + LastError();
      return false;
    }
#endif
    data += done;
    size -= static_cast<size_t>(done);
    onDisk_ += static_cast<uint64_t>(done);
  }
#ifndef _WIN32
  // The disk starts on each block as it is written, so that Commit's flush waits only for the
  // last ones rather than for the whole file: advice, whose failure changes nothing.
  if (onDisk_ - started_ >= kBlock) {
    ::sync_file_range(handle_, static_cast<off_t>(started_), static_cast<off_t>(onDisk_ - started_),
                      SYNC_FILE_RANGE_WRITE);
    started_ = onDisk_;
  }
#endif
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (Interrupted()) {
    *error = "interrupted";
    Remove();
    return false;
  }
  if (!Drain(error)) {
    Remove();
    return false;
  }
#ifdef _WIN32
  bool flushed = FlushFileBuffers(handle_) != 0;
  if (!flushed) *error = "cannot write " + target_ + ": " + LastError();
  flushed = CloseHandle(handle_) != 0 && flushed;
  handle_ = INVALID_HANDLE_VALUE;
  if (flushed &&
      !MoveFileExW(refhost::FromUtf8(temporary_).c_str(), refhost::FromUtf8(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = "cannot put the copy in place as " + target_ + ": " + LastError();
    flushed = false;
  }
#else
  bool flushed = ::fsync(handle_) == 0;
  if (!flushed) *error = "cannot write " + target_ + ": " + LastError();
  // Some file systems report a failed write only at the close.
  if (::close(handle_) != 0 && flushed) {
    *error = "cannot write " + target_ + ": " + LastError();
    flushed = false;
  }
  handle_ = -1;
  if (flushed && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    *error = "cannot put the copy in place as " + target_ + ": " + LastError();
    flushed = false;
  }
  if (flushed) {
    // The new name itself on the disk too; a folder that cannot be flushed still holds it.
    const std::string folder = FolderOf(target_).empty() ? "." : FolderOf(target_);
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
      ::fsync(directory);
      ::close(directory);
    }
  }
#endif
  if (!flushed) {
    Remove();
    return false;
  }
  committed_ = true;
  return true;
}

void OutputFile::Close() noexcept {
#ifdef _WIN32
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
#else
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
#endif
}

void OutputFile::Remove() noexcept {
  Close();
#ifdef _WIN32
  DeleteFileW(refhost::FromUtf8(temporary_).c_str());
#else
  ::unlink(temporary_.c_str());
#endif
}

}  // namespace avirepair
