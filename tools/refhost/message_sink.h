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
#include "refhost/text.h"

namespace refhost {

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
