// An IMessageSink that keeps a copy of every text it is given: the whole BSTR by its length
// prefix, embedded zeros kept, since the caller frees the text as soon as Report returns.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"

namespace refhost {

using OleString = std::basic_string<OLECHAR>;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const OleString& text);
// UTF-8 to UTF-16, for tests that state expected texts; a malformed sequence becomes U+FFFD.
OleString FromUtf8(const std::string& text);

class RecordingSink final : public ComObject<IMessageSink, IID_IMessageSink> {
 public:
  static ComPtr<RecordingSink> Create();

  // A null text is the empty string, as for any BSTR.
  HRESULT STDMETHODCALLTYPE Report(BSTR text) override;

  std::vector<OleString> Messages() const;
  std::vector<std::string> MessagesUtf8() const;
  size_t Count() const;
  void Clear();

 private:
  RecordingSink() = default;

  mutable std::mutex mutex_;
  std::vector<OleString> messages_;
};

}  // namespace refhost
