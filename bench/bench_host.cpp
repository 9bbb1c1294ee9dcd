/*
 * Answers positioned reads straight from a borrowed byte vector, with length carrying the wanted
 * count in and the copy helper's result out.
 */
#include "bench_host.h"

#include "refhost/memory_source.h"

namespace bench {

ComPtr<LeanMemorySource> LeanMemorySource::Create(const std::vector<uint8_t>& bytes) {
  ComPtr<LeanMemorySource> source;
  source.Attach(new LeanMemorySource(bytes));
  return source;
}

HRESULT STDMETHODCALLTYPE LeanMemorySource::ReadAt(ULONGLONG position, void* destination,
                                                   ULONG* length) {
  if (!length) return E_POINTER;
  // A null destination is accepted only when zero bytes are asked for.
  if (!destination) return *length == 0 ? S_OK : E_POINTER;
  *length = refhost::CopyFromBytes(bytes_, position, destination, *length);
  return S_OK;
}

}  // namespace bench
