// ReadPacket: the payload of the indexed chunk that starts earliest across all streams,
// read straight into the host's packet.

#include "delivery/packet_reader.h"

#include <cstdint>
#include <cstring>

#include "com/com_ptr.h"
#include "delivery/divx_subtitle.h"
#include "delivery/index_cursor.h"
#include "index/time_base.h"

namespace {

// Read-ahead hints name the 8 KiB blocks of a gap of at most 512 KiB before a payload.
constexpr uint64_t kHintBlock = 0x2000;
constexpr uint64_t kHintReach = 0x80000;

struct Candidate {
  uint32_t stream;
  const IndexEntry* entry;
  uint64_t baseOffset;
  int64_t start;
  int64_t stop;
};

int64_t TimeOf(const StreamInfo& info, const IndexList& list, uint32_t units) {
  const int64_t time = UnitsToNanoseconds(info.header.dwScale, units, info.header.dwRate);
  // A damaged header can put both terms near the 64-bit limit: the sum saturates as each
  // term does, instead of overflowing.
  const int64_t offset = list.timeOffset;
  if (offset > 0 && time > INT64_MAX - offset) return INT64_MAX;
  if (offset < 0 && time < INT64_MIN - offset) return INT64_MIN;
  return time + offset;
}

// Keeps where the list's entry at lies and when it starts.
void KeepPosition(IndexList& list, const EntryPosition& at, int64_t start) {
  list.cachedPacket = at.entry;
  list.cachedBlock = at.block;
  list.cachedStart = start;
}

// The earliest entry of the streams' next entries, ties to the lower stream, with its start
// time; false when every stream is exhausted. Each stream's entry is the cached one when it is
// still the stream's next, else the one LocateEntry finds, which is then cached.
bool PickEarliest(GrowableArray<StreamInfo>& streams, GrowableArray<IndexList>& indexLists,
                  Candidate& chosen, EntryPosition& chosenAt) {
  bool found = false;
  for (uint32_t s = 0; s < streams.Count() && s < indexLists.Count(); ++s) {
    IndexList& list = indexLists[s];
    const uint32_t packet = streams[s].nextPacket;
    if (list.cachedPacket != packet) {
      EntryPosition at;
      if (!LocateEntry(list, packet, at)) continue;
      KeepPosition(list, at, TimeOf(streams[s], list, list.entries[at.entry].startUnit));
    }
    const int64_t start = list.cachedStart;
    // Ties go to the lower stream number.
    if (found && static_cast<uint64_t>(start) >= static_cast<uint64_t>(chosen.start)) continue;
    found = true;
    chosenAt = {list.cachedBlock, list.cachedPacket};
    chosen = {s, &list.entries[chosenAt.entry], 0, start, 0};
  }
  return found;
}

// The chosen entry's stop time and the base its offset counts from.
void FindStop(const StreamInfo& info, IndexList& list, const EntryPosition& chosenAt,
              Candidate& chosen) {
  EntryPosition next = chosenAt;
  if (NextEntry(list, next)) {
    chosen.stop = TimeOf(info, list, list.entries[next.entry].startUnit);
    // The stop time is the next packet's start: it is kept for the calls to come.
    KeepPosition(list, next, chosen.stop);
  } else {
    chosen.stop = TimeOf(info, list, list.totalUnits);
  }
  chosen.baseOffset = list.BaseOffset(chosenAt.block);
}

// The entry to deliver: the earliest that is not empty. The empty entries met on the way are
// passed over for good, their streams' nextPacket moved past them before anything of the host
// is asked; false when every stream is exhausted.
bool ChooseEntry(GrowableArray<StreamInfo>& streams, GrowableArray<IndexList>& indexLists,
                 Candidate& chosen) {
  for (;;) {
    EntryPosition chosenAt = {0, 0};
    if (!PickEarliest(streams, indexLists, chosen, chosenAt)) return false;
    if (chosen.entry->Length() != 0) {
      FindStop(streams[chosen.stream], indexLists[chosen.stream], chosenAt, chosen);
      return true;
    }
    // Empty chunks are never delivered.
    ++streams[chosen.stream].nextPacket;
  }
}

// The packet's properties by the index: its times, its length and whether it is a keyframe.
void DescribePacket(const Candidate& chosen, PacketProperties& record) {
  const uint32_t length = chosen.entry->Length();
  std::memset(&record, 0, sizeof(record));
  record.cbData = sizeof(record);
  record.dwSampleFlags = kSampleTimeValid | kSampleStopValid;
  if (chosen.entry->IsKeyframe()) record.dwSampleFlags |= kSampleSplicePoint;
  record.lActual = static_cast<LONG>(length);
  record.tStart = chosen.start;
  record.tStop = chosen.stop;
}

// A packet of length bytes from the allocator, and its buffer.
HRESULT AllocatePacket(IPacketAllocator* allocator, ULONG allocContext, uint32_t length,
                       ComPtr<IPacketSample>& packet, BYTE*& buffer) {
  HRESULT hr = allocator->AllocatePacket(allocContext, length, packet.Receive());
  if (FAILED(hr)) return hr;
  if (!packet) return E_FAIL;
  hr = packet->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  if (!buffer) return E_POINTER;
  return S_OK;
}

// A DivX subtitle's time header, when it has one that parses: its times replace the index
// times, and position moves past it to the text.
void ReadSubtitleHeader(IByteSource* source, const StreamInfo& info, uint32_t length,
                        uint64_t& position, PacketProperties& record) {
  if (info.IsDivxSubtitle() && length >= kDivxSubtitleHeaderSize) {
    uint8_t header[kDivxSubtitleHeaderSize + 1] = {};
    ULONG delivered = kDivxSubtitleHeaderSize;
    int64_t start = 0;
    int64_t stop = 0;
    if (SUCCEEDED(source->ReadAt(position, header, &delivered)) &&
        delivered == kDivxSubtitleHeaderSize && ParseDivxSubtitleTimes(header, start, stop)) {
      // The header's own times replace the index times; the payload is the text after it.
      record.lActual = static_cast<LONG>(length - kDivxSubtitleHeaderSize);
      record.tStart = start;
      record.tStop = stop;
      position += kDivxSubtitleHeaderSize;
    }
  }
}

// Hands the properties and the track to the packet.
void SetProperties(IPacketSample* packet, PacketProperties& record, uint32_t stream) {
  // A packet never stops before it starts: a text stream has no unit count at its end, and
  // a subtitle header may name an end before its start.
  if (record.tStop < record.tStart) record.tStop = record.tStart;
  packet->SetProperties(sizeof(record), reinterpret_cast<const BYTE*>(&record));
  packet->SetTrackIndex(stream);
}

// Name the blocks of a short gap, so that the source can fetch them in one go.
void HintGap(IByteSource* source, uint64_t readAheadEnd, uint64_t position) {
  if (readAheadEnd < position && position - readAheadEnd <= kHintReach) {
    for (uint64_t p = (readAheadEnd + kHintBlock - 1) & ~(kHintBlock - 1);
         p + kHintBlock < position; p += kHintBlock) {
      ULONG none = 0;
      source->ReadAt(p, nullptr, &none);
    }
  }
}

// The payload, straight into the packet's buffer; E_FAIL when the source gives less.
HRESULT ReadPayload(IByteSource* source, uint64_t position, BYTE* buffer,
                    const PacketProperties& record, ULONG& delivered) {
  delivered = static_cast<ULONG>(record.lActual);
  const HRESULT hr = source->ReadAt(position, buffer, &delivered);
  if (FAILED(hr)) return hr;
  if (delivered != static_cast<ULONG>(record.lActual)) return E_FAIL;
  return S_OK;
}

}  // namespace

HRESULT ReadPacket(GrowableArray<StreamInfo>& streams, GrowableArray<IndexList>& indexLists,
                   uint64_t& readAheadEnd, IByteSource* source, IPacketAllocator* allocator,
                   ULONG allocContext, IPacketSample** packetOut) noexcept {
  Candidate chosen;
  if (!ChooseEntry(streams, indexLists, chosen)) return S_FALSE;
  const uint32_t length = chosen.entry->Length();
  PacketProperties record;
  DescribePacket(chosen, record);

  ComPtr<IPacketSample> packet;
  BYTE* buffer = nullptr;
  HRESULT hr = AllocatePacket(allocator, allocContext, length, packet, buffer);
  if (FAILED(hr)) return hr;

  uint64_t position = chosen.baseOffset + chosen.entry->dataOffset;
  ReadSubtitleHeader(source, streams[chosen.stream], length, position, record);
  SetProperties(packet.Get(), record, chosen.stream);
  HintGap(source, readAheadEnd, position);

  ULONG delivered = 0;
  hr = ReadPayload(source, position, buffer, record, delivered);
  if (FAILED(hr)) return hr;
  readAheadEnd = position + delivered;
  ++streams[chosen.stream].nextPacket;
  *packetOut = packet.Detach();
  return S_OK;
}
