// One whole host session on a file, step by step, written down as a transcript: create the
// parser and open it; the tracks through the enumerator (Next, Reset, Skip, Clone); every
// property name of every track and of the segment; every packet to the end; then release
// everything and count what is left.
//
// One fault can be planted in one phase: an allocation attempt of the failing heap (alone,
// or with every later attempt of the same step), or a source call that fails or delivers
// short. The step that meets it is kept apart; a step that then failed (but not the create
// or the open, which a host does not repeat on the same object) is retried once with the
// fault gone, as a host retries, and the retry takes its place in the transcript. Everything
// after the fault can thus be compared with a clean run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win.h"
#include "refhost/scripted_source.h"
#include "reliability/test_files.h"

namespace reliability {

enum class Phase { kOpen, kTracks, kProperties, kPackets };
constexpr int kPhaseCount = 4;
const char* PhaseName(Phase phase);

// The source's code for a failed read.
constexpr HRESULT kReadFault = static_cast<HRESULT>(0x8007001EL);  // ERROR_READ_FAULT

struct Fault {
  enum Kind { kNone, kAllocation, kAllocationOnward, kReadFailure, kShortRead };
  Kind kind = kNone;
  Phase phase = Phase::kOpen;
  // The allocation attempt or the source call, counted from 0 at the start of the phase.
  long n = 0;
  ULONG count = 0;  // kShortRead: how many bytes the call delivers at most
};

struct DeliveredPacket {
  ULONG track = 0;
  LONG actual = 0;
  ULONG allocated = 0;
  uint64_t from = 0;          // where in the file its bytes are
  bool matchesIndex = false;  // they are the bytes of its index entry
};

struct Step {
  Phase phase = Phase::kOpen;
  HRESULT hr = E_UNEXPECTED;
  std::string text;  // what the step answered, its result included
  // The source calls it made, numbered from the start of its phase: [firstCall, endCall).
  size_t firstCall = 0;
  size_t endCall = 0;
  std::optional<DeliveredPacket> packet;  // a ReadPacket that delivered
};

struct Session {
  std::vector<Step> steps;
  HRESULT openResult = E_UNEXPECTED;  // of the create when that failed
  bool lockFreeAfterOpen = true;

  bool faultMet = false;
  Step faulted;  // the step that met the fault, as it answered then
  size_t faultedIndex = 0;
  bool retried = false;
  LONG livePacketsAfterFault = 0;  // packets the host still had to release after that step

  // Per phase, clean run or not.
  long attempts[kPhaseCount] = {};
  std::vector<refhost::ReadCall> calls[kPhaseCount];

  // Delivered packets whose bytes were not those of the index entry the parser held for
  // them (the k-th non-empty entry of the track, minus any DivX header).
  int packetMismatches = 0;
  bool packetsEnded = false;  // ReadPacket answered S_FALSE in the end
  long leakedBlocks = 0;      // heap blocks still allocated once everything was released
  LONG livePackets = 0;       // packets never released

  std::vector<std::string> Texts() const;
};

// What the parser reads: the scripted source, or refhost's read-ahead source over it. Faults
// and the log of calls are the scripted source's either way.
enum class SessionSource { kScripted, kReadAhead };

Session RunSession(const TestFile& file, const Fault& fault = Fault{},
                   SessionSource source = SessionSource::kScripted);

}  // namespace reliability
