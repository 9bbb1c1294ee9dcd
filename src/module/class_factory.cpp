/*
 * Hands parser objects to COM clients and ties the module's lifetime to outside use: the factory's
 * reference count crossing between one and two, and LockServer calls, move the same module lock
 * count that DllCanUnloadNow reads.
 */
#include "module/class_factory.h"

#include "com/interface_table.h"
#include "com/module_lock.h"
#include "parser/avi_parser.h"

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) {
  const InterfaceEntry table[] = {
      {&IID_IUnknown, static_cast<IClassFactory*>(this)},
      {&IID_IClassFactory, static_cast<IClassFactory*>(this)},
  };
  return QueryInterfaceFromTable(table, iid, out);
}

ULONG ClassFactory::AddRef() {
  const LONG count = InterlockedIncrement(&references_);
  // The first reference is the class table's; from the second on, someone outside holds it.
  if (count == 2) module_lock::Acquire();
  return static_cast<ULONG>(count);
}

ULONG ClassFactory::Release() {
  const LONG count = InterlockedDecrement(&references_);
  // Back at 1, only the class table's reference is left, which undoes the Acquire made at 2.
  // UnloadModule's release then brings 0.
  if (count == 1) module_lock::Release();
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  return AviParser::Create(outer, iid, out);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    module_lock::Acquire();
  } else {
    module_lock::Release();
  }
  return S_OK;
}
