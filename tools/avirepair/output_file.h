// The repaired copy as it is written: a new file beside the target, under a unique name,
// filled in large sequential blocks and, once complete, flushed to the disk and renamed over
// the target. Until then the target is untouched; an output that is never committed is
// removed, so a failure leaves neither a target nor a temporary file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "repair/repair.h"

#ifdef _WIN32
#include "platform/win.h"
#endif

namespace avirepair {

class OutputFile final : public repair::Output {
 public:
  // Creates the temporary file in target's folder, exclusively (never an existing file).
  // Null, with the reason for a person in *error, when it cannot.
  static std::unique_ptr<OutputFile> Create(const std::string& target, std::string* error);
  // Removes the temporary file unless it was committed.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Fails once the work was interrupted.
  bool Write(const void* data, size_t size, std::string* error) override;
  // Writes what is buffered, flushes the file to the disk and renames it over the target
  // (replacing it). On failure the temporary file is removed.
  bool Commit(std::string* error);

  uint64_t Written() const noexcept { return written_; }
  const std::string& TemporaryPath() const noexcept { return temporary_; }

 private:
#ifdef _WIN32
  using Handle = HANDLE;
#else
  using Handle = int;
#endif
  OutputFile(Handle handle, std::string target, std::string temporary);
  bool WriteOut(const uint8_t* data, size_t size, std::string* error);
  bool Drain(std::string* error);
  void Close() noexcept;
  void Remove() noexcept;

  Handle handle_;
  const std::string target_;
  const std::string temporary_;
  std::vector<uint8_t> buffer_;  // what the small writes gather, written out at kBlock
  uint64_t written_ = 0;         // accepted by Write, buffered or not
  uint64_t onDisk_ = 0;          // handed to the system
  uint64_t started_ = 0;         // of those, the bytes whose writing to the disk was started
  bool committed_ = false;
};

// The folder part of a path, separator included ("" for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace avirepair
