// An IByteSource over a file, answering as a host does: a read past the end delivers what
// there is (0 at the end, however far past it the read lies) with S_OK, alike on both systems,
// a read-ahead hint delivers nothing, and only a real I/O error fails. ReadAt is thread-safe:
// pread needs no shared file position, and on Windows the position is moved and read under a
// lock (file_source.cpp says why).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"
#include "refhost/read_counters.h"

namespace refhost {

class FileByteSource final : public ComObject<IByteSource, IID_IByteSource> {
 public:
  // Null when the file cannot be opened; then *error (if given) says why.
  [[nodiscard]] static ComPtr<FileByteSource> Open(const std::string& utf8Path,
                                                   HRESULT* error = nullptr);
#ifdef _WIN32
  [[nodiscard]] static ComPtr<FileByteSource> Open(const std::wstring& path,
                                                   HRESULT* error = nullptr);
#endif

  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override;

  // The size when the file was opened.
  ULONGLONG Size() const noexcept { return size_; }
  const ReadCounters& Counters() const noexcept { return counters_; }
  ReadCounters& Counters() noexcept { return counters_; }

 private:
#ifdef _WIN32
  using Handle = HANDLE;
#else
  using Handle = int;
#endif
  FileByteSource(Handle handle, ULONGLONG size) noexcept : handle_(handle), size_(size) {}
  ~FileByteSource() override;

  // Reads until length bytes arrived, the file ended or an error came.
  [[nodiscard]] HRESULT ReadFully(ULONGLONG position, uint8_t* destination, ULONG length,
                                  ULONG* delivered) noexcept;

  const Handle handle_;
  const ULONGLONG size_;
#ifdef _WIN32
  std::mutex mutex_;  // the file position
#endif
  ReadCounters counters_;
};

}  // namespace refhost
