// One run of the parser over a file, as the host application drives it: a parser from the
// module's class factory, the AvoidSeeks switch, Open, the segment and track properties,
// a seek, and the packets; then everything released again in the host's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aviprobe/options.h"
#include "aviprobe/skim_source.h"
#include "aviprobe/variant_value.h"
#include "host/host_interfaces.h"
#include "refhost/module_loader.h"

namespace aviprobe {

struct PacketRecord {
  int64_t start = 0;
  int64_t stop = 0;
  LONG size = 0;    // lActual
  ULONG alloc = 0;  // the size asked of the allocator
  uint32_t crc32 = 0;
  ULONG track = 0;
  bool hasTrack = false;  // SetTrackIndex was called
  bool key = false;
};

// What one track delivered; a track that delivered nothing has packets == 0.
struct TrackTotals {
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t keyframes = 0;
  int64_t firstStart = 0;
  int64_t lastStop = 0;
  uint32_t crc32 = 0;  // of all payloads in delivery order
};

struct ProbeResult {
  HRESULT openHr = E_UNEXPECTED;
  std::vector<std::string> messages;
  Json segment = Json::object();
  std::vector<Json> tracks;
  std::optional<HRESULT> seekHr;
  bool packetsRead = false;
  std::vector<PacketRecord> packets;  // only when they are listed
  uint64_t packetCount = 0;
  // The last ReadPacket result; unset when --max-packets ended the loop.
  std::optional<HRESULT> end;
  std::vector<TrackTotals> totals;  // by track index
  // What the host side saw that a correct parser never does, in plain words.
  std::vector<std::string> problems;
  int64_t openNs = 0;
  int64_t packetsNs = 0;
  // --check: {"findings": [...]}, filled in after the run.
  std::optional<Json> check;
};

// False, with the reason in *error, when no parser could be made; the result then holds
// nothing. Open's own failure is a result like any other. When skim is given it is source, or
// lies below it: the packets' payloads are skimmed once Open returned (Options::SkimsPayloads).
bool RunProbe(const refhost::LoadedModule& module, IByteSource* source, const Options& options,
              ProbeResult& result, std::string* error, SkimSource* skim = nullptr);

}  // namespace aviprobe
