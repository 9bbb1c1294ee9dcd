// The byte source the parser reads when the packets' bytes are not wanted: --check compares
// what the parser delivers by its times, sizes and flags, and reads the chunks it tests for
// itself. Until Skim() every read goes to the source below; from then on a read of more than
// kPassedOn bytes is answered with the length that source would deliver (all of it, or up to
// the end of the data) and leaves the buffer as it was, so that each payload costs no copy.
// Read-ahead hints are dropped. Smaller reads, such as a subtitle chunk's time header, still
// read the bytes, and the parser
// decides as it would have. Answers stay those of a source that reads fully and is short only
// at the end, which the read-ahead and file sources are.
#pragma once

#include <atomic>
#include <cstdint>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"

namespace aviprobe {

class SkimSource final : public refhost::ComObject<IByteSource, IID_IByteSource> {
 public:
  static constexpr ULONG kPassedOn = 64;

  // Holds a reference on inner, which holds size bytes. Null when none could be made.
  static ComPtr<SkimSource> Create(IByteSource* inner, uint64_t size);

  // From now on the payloads are skimmed.
  void Skim() noexcept { skimming_.store(true, std::memory_order_relaxed); }

  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override;

 private:
  SkimSource(IByteSource* inner, uint64_t size) noexcept;
  ~SkimSource() override = default;

  ComPtr<IByteSource> inner_;
  uint64_t size_;
  std::atomic<bool> skimming_{false};
};

}  // namespace aviprobe
