// The host application's interfaces, as far as the parser calls or implements them.
// Their objects belong to the host; the parser reaches them only through the pointers
// that Open receives and the packets that the allocator hands out.
#pragma once

#include <cstdint>

#include "platform/win.h"

// Our own identifiers for the host's interfaces; only IContainerParser's is fixed by the host.
extern const IID IID_IContainerParser;
extern const IID IID_IByteSource;
extern const IID IID_IMessageSink;
extern const IID IID_IPacketAllocator;
extern const IID IID_IPacketSample;
extern const CLSID CLSID_AviParser;

// Random-access bytes of the file.
struct IByteSource : public IUnknown {
  // On entry *length is the number of bytes wanted, on return the number delivered (never
  // more; 0 at the end of the data). A null destination with *length 0 is a read-ahead hint.
  virtual HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination,
                                           ULONG* length) = 0;
};

// Where the parser's error texts go while Open runs.
struct IMessageSink : public IUnknown {
  // The text belongs to the caller and is freed as soon as Report returns.
  virtual HRESULT STDMETHODCALLTYPE Report(BSTR text) = 0;
};

// The host's media type record is never touched by the parser.
struct HostMediaType;

// The packet properties record: the layout of DirectShow's AM_SAMPLE2_PROPERTIES.
struct PacketProperties {
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  LONGLONG tStart;  // nanoseconds
  LONGLONG tStop;   // nanoseconds
  DWORD dwStreamId;
  HostMediaType* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PacketProperties) == 48, "the host expects the 32-bit record layout");
#endif

enum : DWORD {
  kSampleSplicePoint = 0x1,  // AM_SAMPLE_SPLICEPOINT: a keyframe
  kSampleTimeValid = 0x10,   // AM_SAMPLE_TIMEVALID
  kSampleStopValid = 0x100,  // AM_SAMPLE_STOPVALID
};

// One packet: the methods of IMediaSample and IMediaSample2 in their published order,
// then one host method and SetTrackIndex.
struct IPacketSample : public IUnknown {
  // IMediaSample
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL isSyncPoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL isPreroll) = 0;
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaType(HostMediaType** mediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(HostMediaType* mediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL isDiscontinuity) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  // IMediaSample2
  virtual HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) = 0;
  // The host's own methods.
  virtual HRESULT STDMETHODCALLTYPE HostReserved() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTrackIndex(ULONG stream) = 0;
};

// Hands out packets whose buffers hold at least the size asked for.
struct IPacketAllocator : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AllocatePacket(ULONG allocContext, ULONG size,
                                                   IPacketSample** packet) = 0;
};

// The parser's interface as the host calls it. The four unnamed methods only hold their
// places in the host's layout.
struct IContainerParser : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Open(IByteSource* source, ULONGLONG startOffset,
                                         IMessageSink* sink, IPacketAllocator* allocator) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotImplemented2(DWORD a, DWORD b) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotImplemented3() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTracks(IEnumUnknown** tracks) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotImplemented5(DWORD a) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotImplemented6(DWORD a) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadPacket(ULONG allocContext, IPacketSample** packetOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(ULONGLONG time, ULONG mode) = 0;
};
