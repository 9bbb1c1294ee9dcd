// What the delivery tests share: one ReadPacket call turned into a plain record, reading a
// file to its end, and the time arithmetic that the expected values are stated in.
#pragma once

#include <cstdint>
#include <vector>

#include "harness/open_file.h"
#include "refhost/packet_allocator.h"

namespace delivery_test {

constexpr uint32_t kPastTheEnd = 0x7FFFFFFF;
constexpr int64_t kMs = 1000000;  // nanoseconds
constexpr int64_t kSecond = 1000000000;
constexpr DWORD kFlagsTimed = 0x110;     // start and stop valid
constexpr DWORD kFlagsKeyframe = 0x111;  // the same and a splice point

// One ReadPacket call as a test sees it; the packet itself is released.
struct Delivered {
  HRESULT hr = E_UNEXPECTED;
  ULONG track = 0xFFFFFFFF;
  int64_t start = 0;
  int64_t stop = 0;
  DWORD flags = 0;
  LONG actual = 0;
  ULONG allocated = 0;  // the size the allocator was asked for
  ULONG context = 0;
  std::vector<uint8_t> data;  // the first `actual` bytes of the buffer
  bool guardIntact = true;
  PacketProperties record = {};
  size_t recordBytes = 0;  // how many bytes SetProperties was given
  int setPropertiesCalls = 0;
};

inline Delivered ReadOne(IContainerParser* parser, ULONG context = 0) {
  Delivered d;
  IPacketSample* sample = nullptr;
  d.hr = parser->ReadPacket(context, &sample);
  if (d.hr != S_OK || !sample) return d;
  refhost::RecordedPacket* packet = refhost::RecordedPacket::From(sample);
  if (packet) {
    d.record = packet->Properties();
    d.recordBytes = packet->RawProperties().size();
    d.setPropertiesCalls = packet->SetPropertiesCalls();
    d.track = packet->HasTrackIndex() ? packet->TrackIndex() : 0xFFFFFFFF;
    d.start = d.record.tStart;
    d.stop = d.record.tStop;
    d.flags = d.record.dwSampleFlags;
    d.actual = d.record.lActual;
    d.allocated = packet->RequestedSize();
    d.context = packet->AllocContext();
    d.data = packet->Contents(d.actual < 0 ? 0 : static_cast<size_t>(d.actual));
    d.guardIntact = packet->GuardIntact();
  }
  sample->Release();
  return d;
}

// Every packet until the first result that is not S_OK; that last result is not included.
// A parser that never stops is cut off at limit packets (the caller compares counts).
inline std::vector<Delivered> ReadAll(IContainerParser* parser, size_t limit = 1000000) {
  std::vector<Delivered> out;
  while (out.size() < limit) {
    Delivered d = ReadOne(parser);
    if (d.hr != S_OK) break;
    out.push_back(std::move(d));
  }
  return out;
}

// dwScale × units × 10⁹ ÷ dwRate in double, truncated: how the parser times a unit count.
inline int64_t UnitTime(uint32_t scale, uint32_t units, uint32_t rate) {
  return static_cast<int64_t>(static_cast<double>(scale) * static_cast<double>(units) * 1e9 /
                              static_cast<double>(rate));
}

inline std::vector<uint8_t> BytesOf(const std::vector<uint8_t>& all, uint64_t position,
                                    size_t count) {
  return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(position),
                              all.begin() + static_cast<std::ptrdiff_t>(position + count));
}

}  // namespace delivery_test
