// The parser object that the host creates for each AVI file. Open parses the header list and
// the index; everything else reads what Open built. The operations of each stage live beside
// their data: avi/ (header list, tags, list walk and index choice), index/ (loading and
// finalising the index), delivery/ (packets and seeking), properties/ (property bags, tracks).
#pragma once

#include <cstdint>

#include "avi/stream_info.h"
#include "avi/tag_entry.h"
#include "host/host_interfaces.h"
#include "index/index_list.h"
#include "parser/chunk_reader.h"
#include "parser/com_ptr.h"
#include "parser/growable_array.h"
#include "parser/list_walk.h"
#include "parser/module_lock.h"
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

  // --- The parsed file. Filled by Open; afterwards only the cursors and readAheadEnd move.
  platform::CriticalSection lock;
  ComPtr<IByteSource> source;
  ComPtr<IPacketAllocator> allocator;
  ChunkReader reader;
  GrowableArray<StreamInfo> streams;
  GrowableArray<TagEntry> tags;
  GrowableArray<IndexList> indexLists;
  IMessageSink* messageSink = nullptr;  // only while Open runs; no reference
  bool avoidSeeks = false;
  uint64_t duration = 0;      // nanoseconds, the longest stream
  uint64_t segmentTop = 0;    // where the top-level walk stopped
  uint64_t startOffset = 0;   // where the AVI data begins in the source
  uint64_t readAheadEnd = 0;  // just after the last packet read
  // Set when one of the arrays could not grow while Open ran: Open then fails with
  // E_OUTOFMEMORY instead of E_FAIL.
  bool outOfMemory = false;
  // Bytes that buffers sized by chunk size fields ("strf", "strn", INFO and JUNK data) may
  // still take, so that a file of a few bytes cannot claim gigabytes through them.
  uint64_t chunkBufferBudget = 0;
  // Index entries that the loaders may still append, so that index chunks named again and
  // again cannot multiply the index beyond what any real file holds.
  uint32_t indexEntryBudget = 0;

  // A buffer for a chunk of size bytes, taken from chunkBufferBudget, filled from the reader
  // (bytes the source does not deliver stay zero) and the reader left at the chunk's end;
  // a null holder, with the reader at the chunk's end, when no buffer can be had.
  SharedBuffer ReadChunkData(const ListChunk& chunk) noexcept;

  // Sends "AVI: " and the text to the sink while Open runs.
  void ReportError(const OLECHAR* text) noexcept;

  // --- Open's stages (avi/).
  bool ReadAviList(uint32_t size) noexcept;
  bool ReadHeaderList(uint32_t size, uint32_t& declaredStreams) noexcept;
  void ReadStreamList(uint32_t size) noexcept;
  void ReadExtendedHeaderList(uint32_t size) noexcept;
  void ReadInfoList(uint32_t size) noexcept;
  bool KeepJunkText(uint32_t size) noexcept;

  // --- The index (index/).
  void PrepareIndexLists() noexcept;
  // Appends to a block within indexEntryBudget; an entry that finds no room is dropped.
  void AppendIndexEntry(IndexBlock& block, const IndexEntry& entry) noexcept;
  bool LoadLegacyIndex(uint32_t size, uint64_t moviBase, bool swappedIds) noexcept;
  void ProbeLegacyIndexBase(bool swappedIds) noexcept;
  bool LoadStandardIndex(uint32_t entryCount, uint32_t stream, uint64_t indexBase) noexcept;
  bool FinaliseIndexLists() noexcept;
  // Runs TrimMpegAudioStart for every MPEG layer-3 audio stream.
  void TrimMpegAudioStreams() noexcept;
  void TrimMpegAudioStart(uint32_t stream, const uint8_t* format) noexcept;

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
  HRESULT FailOpen(const OLECHAR* message) noexcept;

  LONG volatile references_ = 0;
  IUnknown* outer_;
  InnerUnknown inner_;
};
