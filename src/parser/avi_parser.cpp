/*
 * Gives the parser its COM identity and lifetime, and runs its stages under the object's lock. The
 * public IUnknown methods go to the outer object when there is one; the Internal ones work on this
 * object's own count and interfaces, and the inner unknown is the outer object's way to them. Open
 * fills the parsed file, from which GetTracks, ReadPacket and Seek then work.
 */
#include "parser/avi_parser.h"

#include "com/interface_table.h"
#include "delivery/packet_reader.h"
#include "delivery/seek.h"
#include "open/top_level.h"
#include "properties/segment_properties.h"
#include "properties/track_enumerator.h"
#include "reader/report_error.h"

// Members are destroyed in reverse order of declaration, which gives the order the object
// is torn down in: the parsed file (the index, tags and streams), the allocator, the source,
// the object's lock, and last the module lock.
AviParser::AviParser(IUnknown* outer) noexcept : outer_(outer) { inner_.owner = this; }

AviParser::~AviParser() = default;

HRESULT AviParser::Create(IUnknown* outer, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  // A failed allocation gives null here instead of throwing, because the class takes its operator
  // new from HeapObject.
  AviParser* parser = new AviParser(outer);
  if (!parser) return E_OUTOFMEMORY;
  // The lock has to exist before a pointer gets out: Enter on a section that was never created
  // does nothing, so calls would run unguarded.
  if (!parser->lock.Create()) {
    delete parser;
    return E_OUTOFMEMORY;
  }
  // The query takes the caller's only reference.
  const HRESULT hr =
      outer ? parser->inner_.QueryInterface(iid, out) : parser->InternalQueryInterface(iid, out);
  // The count starts at 0 and only a release deletes the object, so a parser that nobody got a
  // reference to is deleted directly.
  if (FAILED(hr)) delete parser;
  return hr;
}

HRESULT AviParser::InternalQueryInterface(REFIID iid, void** out) noexcept {
  // The class has two interface bases, each with an IUnknown of its own. IUnknown is always
  // answered with the Identity pointer, since COM compares those pointers to tell objects apart.
  const InterfaceEntry table[] = {
      {&IID_IUnknown, Identity()},
      {&IID_IContainerParser, Identity()},
      {&IID_IPropertyBag, static_cast<IPropertyBag*>(this)},
  };
  return QueryInterfaceFromTable(table, iid, out);
}

ULONG AviParser::InternalAddRef() noexcept {
  return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG AviParser::InternalRelease() noexcept {
  // The count is kept in a local because references_ is gone after the delete.
  const LONG count = InterlockedDecrement(&references_);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT AviParser::InnerUnknown::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Only IUnknown gets the inner object itself. Pointers to the other interfaces delegate to the
  // outer object, so their references count there.
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  return owner->InternalQueryInterface(iid, out);
}

ULONG AviParser::InnerUnknown::AddRef() { return owner->InternalAddRef(); }
ULONG AviParser::InnerUnknown::Release() { return owner->InternalRelease(); }

HRESULT AviParser::QueryInterface(REFIID iid, void** out) {
  // outer_ is a plain pointer without a reference; holding one would make a cycle that keeps both
  // objects alive.
  return outer_ ? outer_->QueryInterface(iid, out) : InternalQueryInterface(iid, out);
}
ULONG AviParser::AddRef() { return outer_ ? outer_->AddRef() : InternalAddRef(); }
ULONG AviParser::Release() { return outer_ ? outer_->Release() : InternalRelease(); }

HRESULT AviParser::NotImplemented2(DWORD, DWORD) { return E_NOTIMPL; }
HRESULT AviParser::NotImplemented3() { return E_NOTIMPL; }
HRESULT AviParser::NotImplemented5(DWORD) { return E_NOTIMPL; }
HRESULT AviParser::NotImplemented6(DWORD) { return E_NOTIMPL; }

HRESULT AviParser::Open(IByteSource* newSource, ULONGLONG start, IMessageSink* sink,
                        IPacketAllocator* newAllocator) {
  if (!newSource || !newAllocator) return E_POINTER;
  platform::Locked guard(lock);
  // Tested before anything is assigned, so a refused Open leaves the source, the allocator and the
  // parsed file as they were.
  if (avoidSeeks) {
    ReportError(sink, WSTR("AVI Parser requires a seekable source."));
    return E_FAIL;
  }
  source.Assign(newSource);
  allocator.Assign(newAllocator);
  // Brings back whether memory ran out, which the walk's result alone does not tell.
  OpenBudgets budgets;
  const TopLevelResult result = ReadTopLevel(newSource, start, parsed, budgets, sink);
  if (result == TopLevelResult::kOpened) return S_OK;
  if (result == TopLevelResult::kRejected) {
    source.Reset();
    return E_FAIL;
  }
  // What the walk stored before it failed stays.
  return budgets.outOfMemory ? E_OUTOFMEMORY : E_FAIL;
}

HRESULT AviParser::GetTracks(IEnumUnknown** tracks) {
  if (!tracks) return E_POINTER;
  platform::Locked guard(lock);
  return NewTrackEnumerator(Identity(), parsed.streams, tracks);
}

HRESULT AviParser::ReadPacket(ULONG allocContext, IPacketSample** packetOut) {
  if (!packetOut) return E_POINTER;
  platform::Locked guard(lock);
  // The leading :: is needed because the member of the same name hides the free function.
  return ::ReadPacket(parsed.streams, parsed.indexLists, parsed.readAheadEnd, source.Get(),
                      allocator.Get(), allocContext, packetOut);
}

HRESULT AviParser::Seek(ULONGLONG time, ULONG mode) {
  platform::Locked guard(lock);
  ::Seek(parsed.streams, parsed.indexLists, time, mode);
  return S_OK;
}

// Neither takes the lock: what they read changes only in Open.
HRESULT AviParser::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  return ReadSegmentProperty(parsed, name, value);
}

HRESULT AviParser::Write(LPCOLESTR name, VARIANT* value) {
  return WriteSegmentProperty(name, value, avoidSeeks);
}
