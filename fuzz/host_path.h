// The whole road of one file through the parser, as a host drives it, on fuzz input bytes:
// the class factory, "AvoidSeeks", Open, every segment and track property, every packet, the
// seeks and the packets after them, the releases, and the module lock count back at zero.
// A promise broken on the way (a packet written past its size, a reference or a block left
// behind, a message outside Open) is printed and the process aborts, so that the fuzzer keeps
// the input as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "com/com_ptr.h"
#include "filecheck/findings.h"
#include "host/host_interfaces.h"
#include "host_options.h"
#include "platform/win.h"

namespace fuzzhost {

struct ModuleEntryPoints {
  HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
  HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  // The module's count of live heap blocks; null when the module's heap is not ours to see
  // (a module loaded from its own file has a heap of its own).
  long (*liveAllocations)() = nullptr;
  // The heap's failure script (nth attempt from now, and every later one); null where the heap
  // is not ours to script, and the option that asks for it is then passed over.
  void (*failAllocations)(long nth, bool andAfter) = nullptr;
};

// Packets read before the end of the file stops a reading pass: the first pass, and each pass
// after a seek.
constexpr uint32_t kPacketsPerPass = 100000;
constexpr uint32_t kPacketsPerSeekPass = 10000;

// Inputs shorter than the option bytes are passed over. After the host path, the same file
// goes through aviprobe's check (check_path.h) and avirepair (repair_path.h).
void RunHostPath(const uint8_t* data, size_t size, const ModuleEntryPoints& module);

// The file's bytes as the options place them: at the options' base, with capped reads or
// behind the read-ahead source.
ComPtr<IByteSource> MakeSource(std::vector<uint8_t> bytes, const HostOptions& options);

// One parser over source from start, driven as the host drives it (steps 1 to 7 above but the
// heap count, which is the caller's); returns what the parser made of the file as aviprobe's
// check takes it: Open's answer and messages, and with every packet read from the start, each
// track's type, packets and times.
filecheck::ParserFacts DriveParser(IByteSource* source, uint64_t start, const HostOptions& options,
                                   const ModuleEntryPoints& module);

}  // namespace fuzzhost
