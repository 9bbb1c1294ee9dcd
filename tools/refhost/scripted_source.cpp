/*
 * A read takes the log's length as its number, applies what the script holds for that number,
 * copies from the bytes in memory and appends one entry to the log. Failures are decided first,
 * limits on the count only after that. The setters and the log's readers take the same mutex, so a
 * test may use them while other threads read.
 */
#include "refhost/scripted_source.h"

#include <utility>

#include "refhost/memory_source.h"

namespace refhost {

ComPtr<ScriptedByteSource> ScriptedByteSource::Create(std::vector<uint8_t> bytes) {
  ComPtr<ScriptedByteSource> source;
  source.Attach(new ScriptedByteSource(std::move(bytes)));
  return source;
}

HRESULT STDMETHODCALLTYPE ScriptedByteSource::ReadAt(ULONGLONG position, void* destination,
                                                     ULONG* length) {
  // Such a call takes no number and leaves no log entry.
  if (!length) return E_POINTER;
  ReadCall call;
  call.position = position;
  call.requested = *length;
  call.hint = destination == nullptr;

  // One lock for the whole call keeps the numbering and the log in the same order.
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t number = log_.size();
  ULONG wanted = *length;
  // Scripted failures come before the pointer check, so even a hint can be made to fail.
  if (failAlways_) {
    call.result = *failAlways_;
  } else if (auto failure = failures_.find(number); failure != failures_.end()) {
    call.result = failure->second;
  } else if (!destination && wanted != 0) {
    call.result = E_POINTER;
  }
  if (call.result == S_OK && destination) {
    // The smaller limit wins: with a cap of 100 and 40 set for this call, a request for 500 copies
    // at most 40.
    if (maxPerCall_ != 0 && wanted > maxPerCall_) wanted = maxPerCall_;
    if (auto cut = shorts_.find(number); cut != shorts_.end() && wanted > cut->second) {
      wanted = cut->second;
    }
    call.delivered = CopyFromBytes(bytes_, position, destination, wanted);
  }
  *length = call.delivered;
  log_.push_back(call);
  return call.result;
}

void ScriptedByteSource::SetMaxPerCall(ULONG maxBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxPerCall_ = maxBytes;
}

void ScriptedByteSource::FailAtCall(size_t call, HRESULT code) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[call] = code;
}

void ScriptedByteSource::FailEveryCall(HRESULT code) {
  std::lock_guard<std::mutex> lock(mutex_);
  failAlways_ = code;
}

void ScriptedByteSource::ShortAtCall(size_t call, ULONG count) {
  std::lock_guard<std::mutex> lock(mutex_);
  shorts_[call] = count;
}

// The log stays, so numbering goes on from where it was.
void ScriptedByteSource::ClearScript() {
  std::lock_guard<std::mutex> lock(mutex_);
  maxPerCall_ = 0;
  failures_.clear();
  failAlways_.reset();
  shorts_.clear();
}

std::vector<ReadCall> ScriptedByteSource::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

size_t ScriptedByteSource::CallCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.size();
}

void ScriptedByteSource::ResetLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

}  // namespace refhost
