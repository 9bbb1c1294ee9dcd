/*
 * Hands out a parser's streams as COM property bags, making a new TrackProperties for each item
 * asked for. NewTrackEnumerator creates and binds an enumerator for a caller, and NewEnumerator
 * makes another over the same streams. The stream array is only borrowed: enumerators and tracks
 * hold a reference on the parser so that the array outlives them.
 */
#include "properties/track_enumerator.h"

#include "com/interface_table.h"
#include "properties/track_properties.h"

HRESULT TrackEnumerator::QueryInterface(REFIID iid, void** out) {
  const InterfaceEntry table[] = {
      {&IID_IUnknown, static_cast<IEnumUnknown*>(this)},
      {&IID_IEnumUnknown, static_cast<IEnumUnknown*>(this)},
  };
  return QueryInterfaceFromTable(table, iid, out);
}

ULONG TrackEnumerator::AddRef() { return AddRefRoot(); }

ULONG TrackEnumerator::Release() {
  // The count is kept in a local because no member may be read after delete this.
  const LONG count = ReleaseRoot();
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

void TrackEnumerator::Bind(IUnknown* parserUnknown,
                           const GrowableArray<StreamInfo>* streams) noexcept {
  platform::Locked guard(lock_);
  parserReference_.Assign(parserUnknown);
  streams_ = streams;
}

ULONG TrackEnumerator::ItemCount() noexcept { return streams_ ? streams_->Count() : 0; }

// The index is not checked here: TrackProperties::Read answers E_FAIL for one past the end.
IUnknown* TrackEnumerator::ItemAt(ULONG index) noexcept {
  TrackProperties* track = nullptr;
  if (FAILED(MakeObject(&track))) return nullptr;
  track->AddRef();
  track->Bind(parserReference_.Get(), streams_, index);
  return static_cast<IPropertyBag*>(track);
}

HRESULT TrackEnumerator::NewEnumerator(IndexedEnumerator** result) noexcept {
  TrackEnumerator* fresh = nullptr;
  const HRESULT hr = MakeObject(&fresh);
  if (FAILED(hr)) return hr;
  fresh->AddRef();
  fresh->Bind(parserReference_.Get(), streams_);
  *result = fresh;
  return S_OK;
}

HRESULT NewTrackEnumerator(IUnknown* parser, const GrowableArray<StreamInfo>& streams,
                           IEnumUnknown** tracks) noexcept {
  TrackEnumerator* enumerator = nullptr;
  const HRESULT hr = MakeObject(&enumerator);
  if (FAILED(hr)) return hr;
  enumerator->AddRef();
  IUnknown* unknown = nullptr;
  // The reference this call adds is released below, once Bind has taken its own.
  parser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  enumerator->Bind(unknown, &streams);
  if (unknown) unknown->Release();
  *tracks = enumerator;
  return S_OK;
}
