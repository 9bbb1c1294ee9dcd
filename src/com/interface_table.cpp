/*
 * Answers an interface query by a linear search in which the first row with a matching id wins.
 */
#include "com/interface_table.h"

HRESULT QueryInterfaceFromTable(const InterfaceEntry* table, size_t count, REFIID iid,
                                void** out) noexcept {
  if (!out) return E_POINTER;
  for (size_t i = 0; i < count; ++i) {
    if (IsEqualIID(iid, *table[i].iid)) {
      // The caller owns this reference.
      table[i].pointer->AddRef();
      *out = table[i].pointer;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
