#include "refhost/file_source.h"

#include <cstdint>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

#include "refhost/text.h"

namespace refhost {

namespace {

// No file reaches past this position, the largest file offset of either system. A read stops
// there: neither system is then asked for an offset or an end it would refuse as invalid.
constexpr ULONGLONG kNoFileReaches = static_cast<ULONGLONG>(INT64_MAX);

// How much of wanted a read from at, which lies below kNoFileReaches, may ask for.
ULONG WithinAnyFile(ULONGLONG at, ULONG wanted) noexcept {
  const ULONGLONG room = kNoFileReaches - at;
  return room < wanted ? static_cast<ULONG>(room) : wanted;
}

}  // namespace

#ifdef _WIN32

namespace {

HRESULT LastError() noexcept {
  const DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(code);
}

// A position or read that fails at or past the file's end is the end: Windows (and Wine, for a
// position beyond what the file system can hold) answers such a position with
// ERROR_INVALID_PARAMETER, where pread delivers nothing. Any other failure is passed on.
HRESULT EndOrLastError(HANDLE handle, ULONGLONG at) noexcept {
  const HRESULT error = LastError();
  LARGE_INTEGER size;
  if (GetFileSizeEx(handle, &size) && at >= static_cast<ULONGLONG>(size.QuadPart)) return S_OK;
  return error;
}

}  // namespace

ComPtr<FileByteSource> FileByteSource::Open(const std::wstring& path, HRESULT* error) {
  if (error) *error = S_OK;
  // Shared for writing and deleting too: a test may rewrite or remove the file it opened.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = LastError();
    return nullptr;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) {
    if (error) *error = LastError();
    CloseHandle(handle);
    return nullptr;
  }
  ComPtr<FileByteSource> source;
  source.Attach(new FileByteSource(handle, static_cast<ULONGLONG>(size.QuadPart)));
  return source;
}

ComPtr<FileByteSource> FileByteSource::Open(const std::string& utf8Path, HRESULT* error) {
  bool malformed = false;
  const OleString wide = FromUtf8(utf8Path, &malformed);
  if (malformed) {
    if (error) *error = E_INVALIDARG;
    return nullptr;
  }
  return Open(wide, error);
}

FileByteSource::~FileByteSource() { CloseHandle(handle_); }

// The file position is moved and read under one lock, rather than each ReadFile given its
// offset in an OVERLAPPED record: under Wine 8.0 the offset form costs a round trip to the
// Wine server per call. 10,000 reads at scattered offsets of a file in the page cache:
//   2 KiB:  ReadFile with an OVERLAPPED offset 26.4 us a call, SetFilePointerEx + ReadFile 2.2 us
//   64 KiB: 16.9 us against 6.3 us
// (a loop of just these calls, i686 MinGW build, wine-8.0, Linux 6.18, AMD EPYC). The lock
// keeps ReadAt safe for several threads, which now share the position.
HRESULT FileByteSource::ReadFully(ULONGLONG position, uint8_t* destination, ULONG length,
                                  ULONG* delivered) noexcept {
  *delivered = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  while (*delivered < length) {
    const ULONGLONG at = position + *delivered;
    if (at >= kNoFileReaches) return S_OK;  // beyond any file's end
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return EndOrLastError(handle_, at);
    DWORD got = 0;
    if (!ReadFile(handle_, destination + *delivered, WithinAnyFile(at, length - *delivered), &got,
                  nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return S_OK;
      return EndOrLastError(handle_, at);
    }
    if (got == 0) return S_OK;
    *delivered += got;
  }
  return S_OK;
}

#else

ComPtr<FileByteSource> FileByteSource::Open(const std::string& utf8Path, HRESULT* error) {
  if (error) *error = S_OK;
  const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (fd >= 0) ::close(fd);
    if (error) *error = E_FAIL;
    return nullptr;
  }
  ComPtr<FileByteSource> source;
  source.Attach(new FileByteSource(fd, static_cast<ULONGLONG>(status.st_size)));
  return source;
}

FileByteSource::~FileByteSource() { ::close(handle_); }

HRESULT FileByteSource::ReadFully(ULONGLONG position, uint8_t* destination, ULONG length,
                                  ULONG* delivered) noexcept {
  *delivered = 0;
  while (*delivered < length) {
    const ULONGLONG at = position + *delivered;
    if (at >= kNoFileReaches) return S_OK;  // beyond any file's end
    const ssize_t got = ::pread(handle_, destination + *delivered,
                                WithinAnyFile(at, length - *delivered), static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      // As on Windows: a failure at or past the end (a file system may refuse an offset it
      // cannot hold) is the end.
      struct stat status;
      if (::fstat(handle_, &status) == 0 && at >= static_cast<ULONGLONG>(status.st_size)) {
        return S_OK;
      }
      return E_FAIL;
    }
    if (got == 0) return S_OK;
    *delivered += static_cast<ULONG>(got);
  }
  return S_OK;
}

#endif

HRESULT STDMETHODCALLTYPE FileByteSource::ReadAt(ULONGLONG position, void* destination,
                                                 ULONG* length) {
  if (!length) return E_POINTER;
  const bool hint = destination == nullptr && *length == 0;
  if (hint) {
    counters_.Count(true, 0);
    return S_OK;
  }
  if (!destination) {
    *length = 0;
    counters_.Count(false, 0);
    return E_POINTER;
  }
  ULONG delivered = 0;
  const HRESULT hr = ReadFully(position, static_cast<uint8_t*>(destination), *length, &delivered);
  *length = delivered;
  counters_.Count(false, delivered);
  return hr;
}

}  // namespace refhost
