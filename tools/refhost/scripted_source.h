// An IByteSource for tests that plays a script over its bytes: at most N bytes per call,
// a failure or a short delivery at a chosen call, and a log of every call. Calls are numbered
// from 0 in the order they arrive, hints included, and the numbering restarts with the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"

namespace refhost {

struct ReadCall {
  ULONGLONG position = 0;
  ULONG requested = 0;  // *length on entry
  ULONG delivered = 0;  // *length on return
  bool hint = false;    // a null destination
  HRESULT result = S_OK;
};

class ScriptedByteSource final : public ComObject<IByteSource, IID_IByteSource> {
 public:
  static ComPtr<ScriptedByteSource> Create(std::vector<uint8_t> bytes);

  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override;

  // The script. Each setting holds until ClearScript; a failure wins over a short delivery.
  // 0 lifts the cap.
  void SetMaxPerCall(ULONG maxBytes);
  // The call numbered 'call' delivers nothing and returns code.
  void FailAtCall(size_t call, HRESULT code);
  // Every call from now on delivers nothing and returns code.
  void FailEveryCall(HRESULT code);
  // The call numbered 'call' delivers at most count bytes, with S_OK.
  void ShortAtCall(size_t call, ULONG count);
  void ClearScript();

  // The log, in call order.
  std::vector<ReadCall> Calls() const;
  size_t CallCount() const;
  // Empties the log and numbers the next call 0 again; the script stays.
  void ResetLog();

  const std::vector<uint8_t>& Data() const noexcept { return bytes_; }

 private:
  explicit ScriptedByteSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const std::vector<uint8_t> bytes_;
  mutable std::mutex mutex_;
  ULONG maxPerCall_ = 0;
  std::map<size_t, HRESULT> failures_;
  std::optional<HRESULT> failAlways_;
  std::map<size_t, ULONG> shorts_;
  std::vector<ReadCall> log_;
};

}  // namespace refhost
