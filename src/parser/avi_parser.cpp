#include "parser/avi_parser.h"

#include <cstring>

#include "parser/interface_table.h"
#include "parser/list_walk.h"

namespace {
// All header chunks of a real file together take a few kilobytes.
constexpr uint64_t kChunkBufferBudget = 64u << 20;
// A day of 60 frames a second with audio in small chunks holds about ten million entries.
constexpr uint32_t kIndexEntryBudget = 1u << 25;
}  // namespace

// Members are destroyed in reverse order of declaration, which gives the order the object
// is torn down in: the index, tags and streams, the allocator, the source, the object's lock,
// and last the module lock.
AviParser::AviParser(IUnknown* outer) noexcept : outer_(outer) { inner_.owner = this; }

AviParser::~AviParser() = default;

HRESULT AviParser::Create(IUnknown* outer, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  AviParser* parser = new AviParser(outer);
  if (!parser) return E_OUTOFMEMORY;
  if (!parser->lock.Create()) {
    delete parser;
    return E_OUTOFMEMORY;
  }
  // The query takes the caller's only reference.
  const HRESULT hr =
      outer ? parser->inner_.QueryInterface(iid, out) : parser->InternalQueryInterface(iid, out);
  if (FAILED(hr)) delete parser;
  return hr;
}

HRESULT AviParser::InternalQueryInterface(REFIID iid, void** out) noexcept {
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
  const LONG count = InterlockedDecrement(&references_);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT AviParser::InnerUnknown::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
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
  return outer_ ? outer_->QueryInterface(iid, out) : InternalQueryInterface(iid, out);
}
ULONG AviParser::AddRef() { return outer_ ? outer_->AddRef() : InternalAddRef(); }
ULONG AviParser::Release() { return outer_ ? outer_->Release() : InternalRelease(); }

HRESULT AviParser::NotImplemented2(DWORD, DWORD) { return E_NOTIMPL; }
HRESULT AviParser::NotImplemented3() { return E_NOTIMPL; }
HRESULT AviParser::NotImplemented5(DWORD) { return E_NOTIMPL; }
HRESULT AviParser::NotImplemented6(DWORD) { return E_NOTIMPL; }

void AviParser::ReportError(const OLECHAR* text) noexcept {
  if (!messageSink) return;
  static const OLECHAR kPrefix[] = WSTR("AVI: ");
  const UINT prefixLength = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  UINT textLength = 0;
  while (text[textLength] != 0) ++textLength;
  BSTR message = SysAllocStringLen(nullptr, prefixLength + textLength);
  if (!message) return;
  std::memcpy(message, kPrefix, prefixLength * sizeof(OLECHAR));
  std::memcpy(message + prefixLength, text, textLength * sizeof(OLECHAR));
  messageSink->Report(message);
  SysFreeString(message);
}

HRESULT AviParser::FailOpen(const OLECHAR* message) noexcept {
  ReportError(message);
  source.Reset();
  reader.Attach(nullptr, startOffset);
  messageSink = nullptr;
  return E_FAIL;
}

HRESULT AviParser::Open(IByteSource* newSource, ULONGLONG start, IMessageSink* sink,
                        IPacketAllocator* newAllocator) {
  if (!newSource || !newAllocator) return E_POINTER;
  platform::Locked guard(lock);
  messageSink = sink;
  if (avoidSeeks) {
    ReportError(WSTR("AVI Parser requires a seekable source."));
    messageSink = nullptr;
    return E_FAIL;
  }
  source.Assign(newSource);
  allocator.Assign(newAllocator);
  reader.Attach(newSource, start);
  reader.SetPosition(start);
  segmentTop = 0;
  startOffset = start;
  readAheadEnd = start;
  outOfMemory = false;
  chunkBufferBudget = kChunkBufferBudget;
  indexEntryBudget = kIndexEntryBudget;
  bool seenAvi = false;

  for (;;) {
    reader.AlignToWord();
    const uint32_t id = reader.ReadBE32();
    if (id == 0) {
      segmentTop = reader.Position();
      break;
    }
    if (id == FourCC("JUNK")) {
      reader.SkipBytes(reader.ReadLE32());
      continue;
    }
    if (id == FourCC("RIFF")) {
      const uint32_t size = reader.ReadLE32();
      if (size < 4) return FailOpen(WSTR("Top level chunk is too short."));
      const uint32_t form = reader.ReadBE32();
      const uint32_t length = size - 4;
      if (form != FourCC("AVI ")) {
        // Other forms, the OpenDML extension "AVIX" among them, are reached only through
        // the indexes.
        reader.SkipBytes(length);
        continue;
      }
      if (seenAvi) {
        segmentTop = reader.Position() - 12;
        break;
      }
      const uint64_t end = reader.Position() + length;
      if (!ReadAviList(length)) {
        messageSink = nullptr;
        return outOfMemory ? E_OUTOFMEMORY : E_FAIL;
      }
      seenAvi = true;
      reader.SetPosition(end);
      continue;
    }
    if (!seenAvi) return FailOpen(WSTR("Top level chunk is not 'RIFF' or 'JUNK'."));
    segmentTop = reader.Position() - 4;
    break;
  }

  messageSink = nullptr;
  TrimMpegAudioStreams();
  for (IndexList& list : indexLists) NumberIndexBlocks(list);
  return S_OK;
}
