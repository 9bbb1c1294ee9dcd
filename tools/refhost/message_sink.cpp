/*
 * Stores the copied texts in one list that a single mutex guards, so reports and reads may come
 * from different threads. Readers get a copy of the list and not a reference into it.
 */
#include "refhost/message_sink.h"

#include <utility>

namespace refhost {

ComPtr<RecordingSink> RecordingSink::Create() {
  ComPtr<RecordingSink> sink;
  sink.Attach(new RecordingSink());
  return sink;
}

HRESULT STDMETHODCALLTYPE RecordingSink::Report(BSTR text) {
  OleString copy;
  if (text) copy.assign(text, SysStringLen(text));
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(copy));
  return S_OK;
}

std::vector<OleString> RecordingSink::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<std::string> RecordingSink::MessagesUtf8() const {
  std::vector<std::string> out;
  // Messages takes the lock and releases it before the conversion starts; locking here as well
  // would deadlock, since std::mutex is not recursive.
  for (const OleString& message : Messages()) out.push_back(ToUtf8(message));
  return out;
}

size_t RecordingSink::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

void RecordingSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

}  // namespace refhost
