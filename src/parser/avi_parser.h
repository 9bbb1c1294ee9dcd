// The parser object that the host creates for each AVI file: its identity, aggregation and
// lifetime, its lock, the host's source and allocator, and the ParsedFile that Open builds.
// Each method takes the lock where it must, calls its stage with the parts of the parsed file
// that the stage reads or fills, and maps the result: the top-level walk (open/top_level.h),
// packets and seeking (delivery/), the property bags and tracks (properties/).
#pragma once

#include <cstdint>

#include "com/com_ptr.h"
#include "com/module_lock.h"
#include "host/host_interfaces.h"
#include "parsed/parsed_file.h"
#include "platform/critical_section.h"
#include "platform/heap.h"

class AviParser final : public IContainerParser, public IPropertyBag, public platform::HeapObject {
 public:
  // Creates a parser, aggregated when outer is not null (then only IUnknown may be asked for).
  static HRESULT Create(IUnknown* outer, REFIID iid, void** out) noexcept;

  // IUnknown: delegates to the controlling unknown when aggregated.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IContainerParser
  HRESULT STDMETHODCALLTYPE Open(IByteSource* source, ULONGLONG start, IMessageSink* sink,
                                 IPacketAllocator* allocator) override;
  HRESULT STDMETHODCALLTYPE NotImplemented2(DWORD a, DWORD b) override;
  HRESULT STDMETHODCALLTYPE NotImplemented3() override;
  HRESULT STDMETHODCALLTYPE GetTracks(IEnumUnknown** tracks) override;
  HRESULT STDMETHODCALLTYPE NotImplemented5(DWORD a) override;
  HRESULT STDMETHODCALLTYPE NotImplemented6(DWORD a) override;
  HRESULT STDMETHODCALLTYPE ReadPacket(ULONG allocContext, IPacketSample** packetOut) override;
  HRESULT STDMETHODCALLTYPE Seek(ULONGLONG time, ULONG mode) override;

  // IPropertyBag: the segment properties and the "AvoidSeeks" switch.
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;

  // The primary interface pointer, the object's identity when it is not aggregated.
  IUnknown* Identity() noexcept { return static_cast<IContainerParser*>(this); }

  // Given back after everything else is torn down: while a release still runs module code,
  // the module must not be unloadable.
  ModuleLockHolder moduleLock;
  platform::CriticalSection lock;
  // Held from Open to destruction; a failed Open that found no AVI data gives the source back.
  ComPtr<IByteSource> source;
  ComPtr<IPacketAllocator> allocator;
  // What Open built; the stages receive the parts they fill or read.
  ParsedFile parsed;
  bool avoidSeeks = false;

 private:
  // The non-delegating IUnknown of an aggregated parser.
  struct InnerUnknown : public IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    AviParser* owner;
  };

  explicit AviParser(IUnknown* outer) noexcept;
  ~AviParser();
  AviParser(const AviParser&) = delete;
  AviParser& operator=(const AviParser&) = delete;

  HRESULT InternalQueryInterface(REFIID iid, void** out) noexcept;
  ULONG InternalAddRef() noexcept;
  ULONG InternalRelease() noexcept;

  LONG volatile references_ = 0;
  IUnknown* outer_;
  InnerUnknown inner_;
};
