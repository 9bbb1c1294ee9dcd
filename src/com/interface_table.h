// QueryInterface answered from a table of (interface id, interface pointer) rows,
// written once instead of a chain of ifs in every class.
#pragma once

#include <cstddef>

#include "platform/win.h"

struct InterfaceEntry {
  const IID* iid;
  IUnknown* pointer;
};

// Finds iid in the table. On success stores that row's pointer and AddRefs it; otherwise
// stores null and returns E_NOINTERFACE. A null out pointer gives E_POINTER.
HRESULT QueryInterfaceFromTable(const InterfaceEntry* table, size_t count, REFIID iid,
                                void** out) noexcept;

template <size_t N>
HRESULT QueryInterfaceFromTable(const InterfaceEntry (&table)[N], REFIID iid, void** out) noexcept {
  return QueryInterfaceFromTable(table, N, iid, out);
}
