#include "aviprobe/probe.h"

#include <chrono>
#include <string>
#include <vector>

#include <zlib.h>

#include "aviprobe/result_codes.h"
#include "com/com_ptr.h"
#include "refhost/message_sink.h"
#include "refhost/pooled_allocator.h"
#include "refhost/property_names.h"

namespace aviprobe {

namespace {

// An AVI file names at most a few dozen streams; an enumerator that goes on past this is
// broken, and a track index past it is not worth a table entry.
constexpr size_t kTrackLimit = 1u << 16;
// Enough for a short file without growing; longer ones grow the list a few times.
constexpr size_t kInitialPacketRecords = 4096;

using Clock = std::chrono::steady_clock;

int64_t NanosecondsSince(Clock::time_point begin) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count();
}

// The properties of the bag that answer, under their names (which are ASCII).
template <size_t N>
Json ReadProperties(IPropertyBag* bag, const OLECHAR* const (&names)[N]) {
  Json object = Json::object();
  for (const OLECHAR* name : names) {
    Json value;
    if (ReadProperty(bag, name, value) != S_OK) continue;
    std::string key;
    for (const OLECHAR* c = name; *c; ++c) key += static_cast<char>(*c);
    object[key] = value;
  }
  return object;
}

void WriteAvoidSeeks(IPropertyBag* bag, ProbeResult& result) {
  if (!bag) {
    result.problems.push_back("the parser has no property bag, so AvoidSeeks was not written");
    return;
  }
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = VARIANT_TRUE;
  const HRESULT hr = bag->Write(WSTR("AvoidSeeks"), &value);
  VariantClear(&value);
  if (hr != S_OK) result.problems.push_back("writing AvoidSeeks answered " + DescribeResult(hr));
}

// The host keeps the enumerator and the track objects while it plays the file; so does the
// probe, and gives them back only at the end.
struct HeldTracks {
  ComPtr<IEnumUnknown> enumerator;
  std::vector<ComPtr<IUnknown>> items;

  // Tracks first, in their order, then the enumerator.
  void Release() {
    for (ComPtr<IUnknown>& item : items) item.Reset();
    enumerator.Reset();
  }
};

void ReadTracks(IContainerParser* parser, HeldTracks& held, ProbeResult& result) {
  const HRESULT hr = parser->GetTracks(held.enumerator.Receive());
  if (hr != S_OK || !held.enumerator) {
    result.problems.push_back("GetTracks answered " + DescribeResult(hr) +
                              (held.enumerator ? "" : " and no enumerator"));
    return;
  }
  for (;;) {
    if (result.tracks.size() == kTrackLimit) {
      result.problems.push_back("the track enumerator did not end after " +
                                std::to_string(kTrackLimit) + " tracks");
      return;
    }
    IUnknown* item = nullptr;
    ULONG fetched = 0;
    const HRESULT next = held.enumerator->Next(1, &item, &fetched);
    if (fetched == 1 && item) {
      held.items.emplace_back();
      held.items.back().Attach(item);
      ComPtr<IPropertyBag> bag;
      item->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive()));
      if (bag) {
        result.tracks.push_back(ReadProperties(bag.Get(), refhost::kTrackPropertyNames));
      } else {
        result.problems.push_back("track " + std::to_string(result.tracks.size()) +
                                  " has no property bag");
        result.tracks.push_back(Json::object());
      }
    } else if (next == S_OK) {
      result.problems.push_back("the track enumerator answered S_OK without an element");
      return;
    }
    if (next != S_OK) {
      if (FAILED(next)) {
        result.problems.push_back("the track enumerator failed: " + DescribeResult(next));
      }
      return;
    }
  }
}

// What the packet loop saw that a correct parser never does, counted for the problems.
struct PacketOddities {
  uint64_t foreign = 0;
  uint64_t withoutTrack = 0;
  uint64_t unknownTrack = 0;
  uint64_t overlong = 0;
  bool emptyAnswer = false;
};

// The packet's record and its payload: from the pooled packet itself, or through the
// interface from a packet that is not one of ours.
const uint8_t* RecordPacket(IPacketSample* sample, PacketRecord& record, PacketOddities& oddities) {
  const uint8_t* data = nullptr;
  if (refhost::PooledPacket* packet = refhost::PooledPacket::From(sample)) {
    const PacketProperties& state = packet->State();
    record.start = state.tStart;
    record.stop = state.tStop;
    record.size = state.lActual;
    record.key = (state.dwSampleFlags & kSampleSplicePoint) != 0;
    record.alloc = packet->RequestedSize();
    record.hasTrack = packet->HasTrackIndex();
    record.track = packet->TrackIndex();
    data = packet->Data();
  } else {
    // Not one of ours: read it through the interface, as far as it goes.
    ++oddities.foreign;
    PacketProperties state = {};
    sample->GetProperties(sizeof(state), reinterpret_cast<BYTE*>(&state));
    record.start = state.tStart;
    record.stop = state.tStop;
    record.size = state.lActual;
    record.key = (state.dwSampleFlags & kSampleSplicePoint) != 0;
    const LONG size = sample->GetSize();
    record.alloc = size > 0 ? static_cast<ULONG>(size) : 0;
    BYTE* pointer = nullptr;
    if (SUCCEEDED(sample->GetPointer(&pointer))) data = pointer;
  }
  return data;
}

// How many of the payload's bytes are hashed: only those the buffer holds, whatever lActual
// claims.
ULONG HashedLength(PacketRecord& record, PacketOddities& oddities) {
  ULONG hashed = record.size > 0 ? static_cast<ULONG>(record.size) : 0;
  if (hashed > record.alloc) {
    ++oddities.overlong;
    hashed = record.alloc;
  }
  return hashed;
}

// Adds the packet to its track's totals. A listed packet gets a CRC-32 of its own, which the
// track's combines; otherwise the track's CRC-32 simply runs on over the payload, the same
// value for a fraction of the cost.
void CountPacket(PacketRecord& record, const uint8_t* data, ULONG hashed, bool hash, bool list,
                 ProbeResult& result, PacketOddities& oddities) {
  if (hash && list && data) record.crc32 = static_cast<uint32_t>(crc32(0L, data, hashed));
  if (!record.hasTrack) {
    ++oddities.withoutTrack;
    return;
  }
  if (record.track >= result.tracks.size()) ++oddities.unknownTrack;
  if (record.track >= kTrackLimit) return;
  if (record.track >= result.totals.size()) result.totals.resize(record.track + 1);
  TrackTotals& totals = result.totals[record.track];
  if (totals.packets == 0) totals.firstStart = record.start;
  ++totals.packets;
  totals.bytes += record.size > 0 ? static_cast<uint64_t>(record.size) : 0;
  if (record.key) ++totals.keyframes;
  totals.lastStop = record.stop;
  if (!hash) return;
  if (list) {
    totals.crc32 = static_cast<uint32_t>(crc32_combine(totals.crc32, record.crc32, hashed));
  } else if (data) {
    totals.crc32 = static_cast<uint32_t>(crc32(totals.crc32, data, hashed));
  }
}

void ReportOddities(const PacketOddities& oddities, ProbeResult& result) {
  if (oddities.emptyAnswer) result.problems.push_back("ReadPacket answered S_OK without a packet");
  if (oddities.foreign > 0) {
    result.problems.push_back(std::to_string(oddities.foreign) +
                              " packets did not come from the allocator Open was given");
  }
  if (oddities.withoutTrack > 0) {
    result.problems.push_back(std::to_string(oddities.withoutTrack) +
                              " packets had no track index");
  }
  if (oddities.unknownTrack > 0) {
    result.problems.push_back(std::to_string(oddities.unknownTrack) +
                              " packets named a track the enumerator did not list");
  }
  if (oddities.overlong > 0) {
    result.problems.push_back(std::to_string(oddities.overlong) +
                              " packets claimed more bytes than their buffer holds");
  }
}

void ReadPackets(IContainerParser* parser, const Options& options, ProbeResult& result) {
  const bool list = options.ListsPackets();
  const bool hash = options.HashesPackets();
  if (list) result.packets.reserve(kInitialPacketRecords);
  result.totals.resize(result.tracks.size());
  result.packetsRead = true;
  PacketOddities oddities;

  const Clock::time_point begin = Clock::now();
  for (;;) {
    if (options.maxPackets && result.packetCount == *options.maxPackets) break;
    IPacketSample* sample = nullptr;
    const HRESULT hr = parser->ReadPacket(0, &sample);
    if (hr != S_OK || !sample) {
      if (sample) sample->Release();
      oddities.emptyAnswer = hr == S_OK;
      result.end = hr;
      break;
    }
    PacketRecord record;
    const uint8_t* data = RecordPacket(sample, record, oddities);
    const ULONG hashed = HashedLength(record, oddities);
    CountPacket(record, data, hashed, hash, list, result, oddities);
    sample->Release();

    ++result.packetCount;
    if (list) result.packets.push_back(record);
  }
  result.packetsNs = NanosecondsSince(begin);
  ReportOddities(oddities, result);
}

}  // namespace

bool RunProbe(const refhost::LoadedModule& module, IByteSource* source, const Options& options,
              ProbeResult& result, std::string* error, SkimSource* skim) {
  // The host's objects outlive the parser, which holds the source and the allocator.
  ComPtr<refhost::RecordingSink> sink = refhost::RecordingSink::Create();
  ComPtr<refhost::PooledAllocator> allocator = refhost::PooledAllocator::Create();

  ComPtr<IClassFactory> factory;
  HRESULT hr = module.DllGetClassObject(CLSID_AviParser, IID_IClassFactory,
                                        reinterpret_cast<void**>(factory.Receive()));
  if (FAILED(hr) || !factory) {
    *error = "DllGetClassObject answered " + DescribeResult(hr);
    return false;
  }
  ComPtr<IContainerParser> parser;
  hr = factory->CreateInstance(nullptr, IID_IContainerParser,
                               reinterpret_cast<void**>(parser.Receive()));
  if (FAILED(hr) || !parser) {
    *error = "CreateInstance answered " + DescribeResult(hr);
    return false;
  }
  ComPtr<IPropertyBag> bag;
  parser->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive()));
  if (options.avoidSeeks) WriteAvoidSeeks(bag.Get(), result);

  const Clock::time_point begin = Clock::now();
  result.openHr = parser->Open(source, options.offset, sink.Get(), allocator.Get());
  result.openNs = NanosecondsSince(begin);
  result.messages = sink->MessagesUtf8();
  if (skim) skim->Skim();

  // What the parser answers after a failed Open is worth seeing too.
  if (bag) {
    result.segment = ReadProperties(bag.Get(), refhost::kSegmentPropertyNames);
  } else {
    result.problems.push_back("the parser has no property bag for the segment");
  }
  HeldTracks tracks;
  ReadTracks(parser.Get(), tracks, result);

  if (result.openHr == S_OK) {
    if (options.seek) result.seekHr = parser->Seek(options.seek->time, options.seek->mode);
    if (options.ReadsPackets()) ReadPackets(parser.Get(), options, result);
  }

  // The host's order: the tracks, their enumerator, the bag, the parser, then the factory.
  tracks.Release();
  bag.Reset();
  parser.Reset();
  factory.Reset();
  return true;
}

}  // namespace aviprobe
