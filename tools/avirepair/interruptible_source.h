// The input as the plan and the writer read it: the file's own source, whose reads fail once
// the work was interrupted, so that a long walk of the file stops at its next read.
#pragma once

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"

namespace avirepair {

class InterruptibleSource final : public refhost::ComObject<IByteSource, IID_IByteSource> {
 public:
  // Holds a reference on inner. Null only when inner is null or no object could be had.
  static ComPtr<InterruptibleSource> Create(IByteSource* inner);

  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override;

 private:
  explicit InterruptibleSource(IByteSource* inner) noexcept;
  ~InterruptibleSource() override = default;

  ComPtr<IByteSource> inner_;
};

}  // namespace avirepair
