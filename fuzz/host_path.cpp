#include "host_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "avoid_seeks_forms.h"
#include "check_path.h"
#include "com/com_ptr.h"
#include "filecheck/findings.h"
#include "host/host_interfaces.h"
#include "host_failure.h"
#include "host_options.h"
#include "outer_object.h"
#include "refhost/com_object.h"
#include "refhost/memory_source.h"
#include "refhost/message_sink.h"
#include "refhost/packet_allocator.h"
#include "refhost/property_names.h"
#include "refhost/read_ahead_source.h"
#include "refhost/scripted_source.h"
#include "repair_path.h"

namespace fuzzhost {

namespace {

// A crafted size must not make the host itself allocate gigabytes: larger packets are refused
// as a real host short of memory would refuse them.
constexpr ULONG kPacketSizeLimit = 16u << 20;
// A file of the fuzzer's sizes holds a few hundred streams at most; more would be a runaway
// enumerator.
constexpr size_t kMaxTracks = 100000;

// The file's bytes at a base position of the source's address space, so that positions near
// 2^32 and 2^64 occur; positions before the base, or past the bytes, hold nothing.
class ShiftedByteSource final : public refhost::ComObject<IByteSource, IID_IByteSource> {
 public:
  static ComPtr<ShiftedByteSource> Create(std::vector<uint8_t> bytes, uint64_t base, ULONG cap) {
    ComPtr<ShiftedByteSource> source;
    source.Attach(new ShiftedByteSource(std::move(bytes), base, cap));
    return source;
  }

  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override {
    if (!length) return E_POINTER;
    if (!destination) {
      const bool hint = *length == 0;
      *length = 0;
      return hint ? S_OK : E_POINTER;
    }
    ULONG wanted = *length;
    if (cap_ != 0 && wanted > cap_) wanted = cap_;
    // Unsigned difference: a position below the base lies far beyond the bytes.
    *length = refhost::CopyFromBytes(bytes_, position - base_, destination, wanted);
    return S_OK;
  }

 private:
  ShiftedByteSource(std::vector<uint8_t> bytes, uint64_t base, ULONG cap)
      : bytes_(std::move(bytes)), base_(base), cap_(cap) {}

  const std::vector<uint8_t> bytes_;
  const uint64_t base_;
  const ULONG cap_;
};

}  // namespace

ComPtr<IByteSource> MakeSource(std::vector<uint8_t> bytes, const HostOptions& options) {
  const ULONG cap = options.capReads ? options.readCap : 0;
  const uint64_t base = BaseOffset(options.base);
  ComPtr<IByteSource> source;
  if (base != 0) {
    source.Assign(ShiftedByteSource::Create(std::move(bytes), base, cap).Get());
  } else if (cap != 0) {
    ComPtr<refhost::ScriptedByteSource> scripted =
        refhost::ScriptedByteSource::Create(std::move(bytes));
    scripted->SetMaxPerCall(cap);
    source.Assign(scripted.Get());
  } else {
    source.Assign(refhost::MemoryByteSource::Create(std::move(bytes)).Get());
  }
  if (options.readAhead) {
    ComPtr<refhost::ReadAheadByteSource> window =
        refhost::ReadAheadByteSource::Create(source.Get());
    source.Assign(window.Get());
  }
  return source;
}

namespace {

// A host that keeps an answer copies it with VariantCopy: the copy must be the answer's equal,
// its string or array a block of its own.
void CheckCopy(const char* name, VARIANT& value) {
  VARIANT copy;
  VariantInit(&copy);
  const HRESULT hr = VariantCopy(&copy, &value);
  // The heap may be failing its attempts on purpose.
  if (hr == E_OUTOFMEMORY) return;
  if (FAILED(hr)) Fail("an answer cannot be copied", name + std::string(" ") + Hex(hr));
  bool same = copy.vt == value.vt;
  if (same && value.vt == VT_BSTR) {
    const UINT bytes = SysStringByteLen(value.bstrVal);
    same = SysStringByteLen(copy.bstrVal) == bytes &&
           (bytes == 0 || std::memcmp(copy.bstrVal, value.bstrVal, bytes) == 0) &&
           (value.bstrVal == nullptr || copy.bstrVal != value.bstrVal);
  } else if (same && value.vt == (VT_ARRAY | VT_UI1)) {
    LONG lower = 0, upper = -1, copyLower = 0, copyUpper = -1;
    void* data = nullptr;
    void* copyData = nullptr;
    same = copy.parray && copy.parray != value.parray &&
           SUCCEEDED(SafeArrayGetLBound(copy.parray, 1, &copyLower)) &&
           SUCCEEDED(SafeArrayGetUBound(copy.parray, 1, &copyUpper)) &&
           SUCCEEDED(SafeArrayGetLBound(value.parray, 1, &lower)) &&
           SUCCEEDED(SafeArrayGetUBound(value.parray, 1, &upper)) && lower == copyLower &&
           upper == copyUpper;
    if (same && SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
      if (SUCCEEDED(SafeArrayAccessData(copy.parray, &copyData))) {
        const size_t size = static_cast<size_t>(upper - lower + 1);
        same = size == 0 || std::memcmp(data, copyData, size) == 0;
        SafeArrayUnaccessData(copy.parray);
      }
      SafeArrayUnaccessData(value.parray);
    }
  } else if (same) {
    same = value.vt == VT_BOOL
               ? copy.boolVal == value.boolVal
               : (value.vt == VT_UI4 ? copy.ulVal == value.ulVal : copy.ullVal == value.ullVal);
  }
  if (!same) Fail("the copy of an answer differs from it", name);
  if (FAILED(VariantClear(&copy))) Fail("the copy of an answer cannot be freed", name);
}

// Reads every byte that an answer hands out, so that a length larger than its block shows
// under AddressSanitizer, copies it as a host that keeps it does, then frees it as the host
// does.
void CheckAnswer(const char* name, HRESULT hr, VARIANT& value) {
  if (FAILED(hr)) {
    // A failed read leaves the caller's VARIANT as it came: nothing to free, nothing lost.
    if (value.vt != VT_EMPTY) Fail("failed read wrote its VARIANT", name);
    return;
  }
  volatile unsigned sum = 0;
  switch (value.vt) {
    case VT_UI4:
    case VT_UI8:
    case VT_BOOL:
      break;
    case VT_BSTR: {
      const UINT length = SysStringLen(value.bstrVal);
      for (UINT i = 0; i < length; ++i) sum = sum + static_cast<unsigned>(value.bstrVal[i]);
      // A BSTR is terminated after its length.
      if (value.bstrVal && value.bstrVal[length] != 0) Fail("BSTR without terminator", name);
      break;
    }
    case VT_ARRAY | VT_UI1: {
      SAFEARRAY* array = value.parray;
      if (!array) Fail("null byte array", name);
      VARTYPE type = VT_EMPTY;
      if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1 ||
          FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1) {
        Fail("a byte array that is not one dimension of VT_UI1", name);
      }
      LONG lower = 0;
      LONG upper = -1;
      if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
          FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        Fail("byte array without bounds", name);
      }
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(array, &data))) Fail("byte array without data", name);
      const uint8_t* bytes = static_cast<const uint8_t*>(data);
      for (LONG i = 0; i <= upper - lower; ++i) sum = sum + bytes[i];
      SafeArrayUnaccessData(array);
      break;
    }
    default:
      Fail("answer of an unexpected VARIANT type", name + std::string(" ") + Hex(value.vt));
  }
  (void)sum;
  CheckCopy(name, value);
  if (FAILED(VariantClear(&value))) Fail("an answer cannot be freed", name);
}

std::string Narrow(const OLECHAR* name) {
  std::string out;
  for (; *name; ++name) out += static_cast<char>(*name);
  return out;
}

void ReadProperty(IPropertyBag* bag, const OLECHAR* name) {
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = bag->Read(name, &value, nullptr);
  CheckAnswer(Narrow(name).c_str(), hr, value);
}

// The names a host reads, then names that are not properties: a prefix, a longer name,
// another case, the switch.
const std::vector<const OLECHAR*> kSegmentProperties = refhost::NamesAnd(
    refhost::kSegmentPropertyNames,
    {WSTR("Tags."), WSTR("DurationX"), WSTR("duration"), WSTR("AvoidSeeks"), WSTR("")});

const std::vector<const OLECHAR*> kTrackProperties =
    refhost::NamesAnd(refhost::kTrackPropertyNames, {WSTR("Video"), WSTR("name")});

// The message of an Open refused for AvoidSeeks.
const char kNotSeekable[] = "AVI: AVI Parser requires a seekable source.";

uint64_t ReadDuration(IPropertyBag* bag) {
  VARIANT value;
  VariantInit(&value);
  uint64_t duration = 0;
  if (SUCCEEDED(bag->Read(WSTR("Duration"), &value, nullptr)) && value.vt == VT_UI8) {
    duration = value.ullVal;
  }
  VariantClear(&value);
  return duration;
}

// Every message is one sentence behind the prefix.
void CheckMessages(const refhost::RecordingSink& sink) {
  for (const std::string& message : sink.MessagesUtf8()) {
    if (message.compare(0, 5, "AVI: ") != 0 || message.size() < 7 || message.back() != '.') {
      Fail("malformed message", message);
    }
  }
}

// What QueryInterface promises of each object the host holds: its IUnknown is its identity,
// the same through every interface it has (the outer object's when the parser is aggregated),
// and an interface it lacks is E_NOINTERFACE with a null pointer.
void CheckInterfaces(IUnknown* object, REFIID own, IUnknown* identity, const char* what) {
  ComPtr<IUnknown> unknown;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.Receive()))) ||
      !unknown) {
    Fail("no IUnknown", what);
  }
  if (identity && unknown.Get() != identity) Fail("IUnknown is not the object's identity", what);
  ComPtr<IUnknown> again;
  if (FAILED(object->QueryInterface(own, reinterpret_cast<void**>(again.Receive()))) || !again) {
    Fail("the object does not answer for its own interface", what);
  }
  ComPtr<IUnknown> through;
  if (FAILED(again->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(through.Receive()))) ||
      through.Get() != unknown.Get()) {
    Fail("two interfaces of one object give two identities", what);
  }
  // The host's own byte source interface: none of the parser's objects has it.
  void* foreign = reinterpret_cast<void*>(1);
  if (object->QueryInterface(IID_IByteSource, &foreign) != E_NOINTERFACE || foreign != nullptr) {
    Fail("an interface the object lacks is not E_NOINTERFACE with a null pointer", what);
  }
}

// complete: the enumerator ended with S_FALSE, so that the tracks are all the parser has (a
// failure on the way, out of memory, leaves the host with fewer).
std::vector<ComPtr<IPropertyBag>> EnumerateTracks(IContainerParser* parser, bool batch,
                                                  bool& complete) {
  std::vector<ComPtr<IPropertyBag>> tracks;
  complete = false;
  ComPtr<IEnumUnknown> enumerator;
  const HRESULT hr = parser->GetTracks(enumerator.Receive());
  if (FAILED(hr)) return tracks;
  if (!enumerator) Fail("GetTracks gave no enumerator");
  CheckInterfaces(enumerator.Get(), IID_IEnumUnknown, nullptr, "track enumerator");

  const auto take = [&](IUnknown* item) {
    if (!item) Fail("Next handed out a null track");
    CheckInterfaces(item, IID_IPropertyBag, nullptr, "track");
    ComPtr<IPropertyBag> bag;
    if (FAILED(item->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive()))) ||
        !bag) {
      Fail("track without IPropertyBag");
    }
    item->Release();
    tracks.push_back(std::move(bag));
    if (tracks.size() > kMaxTracks) Fail("runaway track enumerator");
  };

  if (!batch) {
    for (;;) {
      IUnknown* item = nullptr;
      ULONG fetched = 0;
      const HRESULT next = enumerator->Next(1, &item, &fetched);
      if (next != S_OK) {
        if (fetched != 0 || item) Fail("Next handed out a track with a failure");
        complete = next == S_FALSE;
        break;
      }
      if (fetched != 1) Fail("Next said S_OK without a track");
      take(item);
    }
    return tracks;
  }

  // In batches of three, then a clone that skips the first track and counts the rest.
  IUnknown* items[3] = {};
  for (;;) {
    ULONG fetched = 0;
    const HRESULT next = enumerator->Next(3, items, &fetched);
    if (fetched > 3) Fail("Next fetched more than asked");
    if (FAILED(next) && fetched != 0) Fail("Next handed out tracks with a failure");
    for (ULONG i = 0; i < fetched; ++i) take(items[i]);
    if (next != S_OK) {
      complete = next == S_FALSE;
      break;
    }
  }
  enumerator->Reset();
  ComPtr<IEnumUnknown> clone;
  if (SUCCEEDED(enumerator->Clone(clone.Receive())) && clone) {
    const HRESULT skipped = clone->Skip(1);
    size_t counted = skipped == S_OK ? 1 : 0;
    HRESULT next = S_OK;
    for (;;) {
      IUnknown* item = nullptr;
      ULONG fetched = 0;
      next = clone->Next(1, &item, &fetched);
      if (next != S_OK) break;
      item->Release();
      if (++counted > tracks.size() && complete) {
        Fail("the clone has more tracks than its original");
      }
    }
    // Only a count that both ends reached without a failure says anything.
    if (complete && SUCCEEDED(skipped) && next == S_FALSE && counted != tracks.size() &&
        !tracks.empty()) {
      Fail("the clone has fewer tracks than its original");
    }
  }
  return tracks;
}

void ReadTrackProperties(const std::vector<ComPtr<IPropertyBag>>& tracks) {
  for (const ComPtr<IPropertyBag>& track : tracks) {
    for (const OLECHAR* name : kTrackProperties) ReadProperty(track.Get(), name);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI4;
    if (SUCCEEDED(track->Write(WSTR("Type"), &value))) Fail("a track property was written");
  }
}

// AVI_FUZZ_VERBOSE in the environment: one line per stage, to see what an input reaches.
bool Verbose() {
  static const bool verbose = std::getenv("AVI_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

// Reads packets until the end, a second failure in a row or the limit, and checks each one.
// With totals, counts each track's packets and times as aviprobe does; true when the pass
// ended with S_FALSE.
bool ReadPackets(IContainerParser* parser, ULONG context, uint32_t limit, size_t trackCount,
                 std::vector<filecheck::TrackFacts>* totals = nullptr) {
  int failures = 0;
  uint32_t delivered = 0;
  const auto report = [&](HRESULT last) {
    if (Verbose()) {
      std::fprintf(stderr, "  pass %lu: %u packets, then %s\n", static_cast<unsigned long>(context),
                   delivered, Hex(last).c_str());
    }
  };
  for (uint32_t n = 0; n < limit; ++n) {
    ComPtr<IPacketSample> sample;
    const HRESULT hr = parser->ReadPacket(context, sample.Receive());
    if (hr == S_FALSE) {
      if (sample) Fail("ReadPacket handed out a packet at the end");
      report(hr);
      return true;
    }
    if (FAILED(hr)) {
      if (sample) Fail("ReadPacket handed out a packet with a failure", Hex(hr));
      // The retry serves the same packet again; a second failure ends the pass.
      if (++failures == 2) {
        report(hr);
        return false;
      }
      continue;
    }
    ++delivered;
    if (hr != S_OK) Fail("ReadPacket returned a success other than S_OK", Hex(hr));
    failures = 0;
    refhost::RecordedPacket* packet = refhost::RecordedPacket::From(sample.Get());
    if (!packet) Fail("ReadPacket handed out a packet the allocator did not make");
    if (!packet->GuardIntact()) Fail("packet written past its size");
    if (packet->AllocContext() != context) Fail("packet allocated with another context");
    if (!packet->HasProperties()) Fail("packet without its properties record");
    const PacketProperties record = packet->Properties();
    if (record.lActual < 0 || static_cast<ULONG>(record.lActual) > packet->RequestedSize()) {
      Fail("packet's actual length outside its buffer", Hex(record.lActual));
    }
    if (!packet->HasTrackIndex()) Fail("packet without a track number");
    if (packet->TrackIndex() >= trackCount) Fail("packet of an unknown track");
    if (totals && packet->TrackIndex() < totals->size()) {
      filecheck::TrackFacts& track = (*totals)[packet->TrackIndex()];
      if (track.packets == 0) track.firstStart = record.tStart;
      ++track.packets;
      track.lastStop = record.tStop;
    }
  }
  report(S_OK);
  return false;
}

// The track's "Type", as aviprobe's check reads it; 0 without one.
uint64_t TrackType(IPropertyBag* track) {
  VARIANT value;
  VariantInit(&value);
  uint64_t type = 0;
  if (SUCCEEDED(track->Read(WSTR("Type"), &value, nullptr))) {
    if (value.vt == VT_UI4) type = value.ulVal;
    if (value.vt == VT_UI8) type = value.ullVal;
  }
  VariantClear(&value);
  return type;
}

void CheckNotImplemented(IContainerParser* parser, uint64_t arguments) {
  const DWORD a = static_cast<DWORD>(arguments);
  const DWORD b = static_cast<DWORD>(arguments >> 32);
  const HRESULT answers[] = {parser->NotImplemented2(a, b), parser->NotImplemented3(),
                             parser->NotImplemented5(a), parser->NotImplemented6(b)};
  for (const HRESULT hr : answers) {
    if (hr != E_NOTIMPL) Fail("a method the parser leaves out did not answer E_NOTIMPL", Hex(hr));
  }
}

uint64_t SeekTime(const SeekStep& step, uint64_t duration) {
  if (!step.relative) return step.time;
  const double fraction = static_cast<double>(step.time & 0xFFFF) / 65535.0;
  const double time = static_cast<double>(duration) * fraction;
  return time >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(time);
}

}  // namespace

filecheck::ParserFacts DriveParser(IByteSource* source, uint64_t start, const HostOptions& options,
                                   const ModuleEntryPoints& module) {
  ComPtr<refhost::RecordingSink> sink = refhost::RecordingSink::Create();
  ComPtr<refhost::RecordingAllocator> allocator = refhost::RecordingAllocator::Create();
  allocator->SetSizeLimit(kPacketSizeLimit);
  filecheck::ParserFacts facts;

  OuterObject outer;
  {
    // One allocation that fails (or that one and every later one), counted from the open on,
    // or from the parser's creation: whatever it breaks must fail cleanly and leave nothing
    // behind.
    const bool failing = options.failAllocation != 0 && module.failAllocations;
    const auto failAllocations = [&] {
      module.failAllocations(options.failAllocation - 1, options.failLaterAllocations);
    };
    if (failing && options.failFromCreation) failAllocations();
    ComPtr<IContainerParser> parser;
    // Out of memory is the one way creation may fail, and only with the heap failing.
    const auto created = [&](HRESULT hr) {
      if (SUCCEEDED(hr) && parser) return true;
      if (hr == E_OUTOFMEMORY && failing && options.failFromCreation && !parser) return false;
      Fail("no parser", Hex(hr));
    };
    {
      ComPtr<IClassFactory> factory;
      HRESULT hr = module.getClassObject(CLSID_AviParser, IID_IClassFactory,
                                         reinterpret_cast<void**>(factory.Receive()));
      if (FAILED(hr) || !factory) Fail("no class factory", Hex(hr));
      CheckInterfaces(factory.Get(), IID_IClassFactory, nullptr, "class factory");
      // The host keeps the module loaded while it works, as one that caches the class does.
      if (FAILED(factory->LockServer(TRUE))) Fail("LockServer refused");
      if (options.aggregate) {
        hr = outer.Create(factory.Get());
        if (SUCCEEDED(hr)) {
          hr = outer.QueryInterface(IID_IContainerParser,
                                    reinterpret_cast<void**>(parser.Receive()));
          if (FAILED(hr) || !parser) {
            Fail("the aggregated parser has no IContainerParser", Hex(hr));
          }
        }
        // The host's own reference goes: the parser's interfaces hold the outer object now.
        outer.Release();
        created(hr);
      } else {
        created(factory->CreateInstance(nullptr, IID_IContainerParser,
                                        reinterpret_cast<void**>(parser.Receive())));
      }
    }
    if (parser) {
      CheckInterfaces(parser.Get(), IID_IPropertyBag,
                      options.aggregate ? static_cast<IUnknown*>(&outer) : nullptr, "parser");
      ComPtr<IPropertyBag> segment;
      if (FAILED(parser->QueryInterface(IID_IPropertyBag,
                                        reinterpret_cast<void**>(segment.Receive()))) ||
          !segment) {
        Fail("parser without IPropertyBag");
      }
      const bool refusing = options.writeAvoidSeeks && WriteAvoidSeeks(segment.Get(), options);

      if (failing && !options.failFromCreation) failAllocations();
      HRESULT opened = parser->Open(source, start, sink.Get(), allocator.Get());
      // A host may try once more on the same parser, after out of memory above all; the second
      // answer is the one it goes on with, and the same promises hold for it.
      if (options.openTwice && FAILED(opened)) {
        if (opened != E_FAIL && opened != E_OUTOFMEMORY) {
          Fail("Open answered neither S_OK, E_FAIL nor E_OUTOFMEMORY", Hex(opened));
        }
        if (failing) module.failAllocations(-1, false);
        opened = parser->Open(source, start, sink.Get(), allocator.Get());
        if (Verbose()) std::fprintf(stderr, "Open again: %s\n", Hex(opened).c_str());
      }
      const size_t messagesAfterOpen = sink->Count();
      facts.openHr = opened;
      for (const std::string& message : sink->MessagesUtf8()) {
        facts.openMessage += (facts.openMessage.empty() ? "" : " ") + message;
      }
      if (Verbose()) {
        std::fprintf(stderr, "Open at 0x%llX: %s\n", static_cast<unsigned long long>(start),
                     Hex(opened).c_str());
        for (const std::string& message : sink->MessagesUtf8()) {
          std::fprintf(stderr, "  %s\n", message.c_str());
        }
      }
      CheckMessages(*sink.Get());
      if (refusing && SUCCEEDED(opened)) Fail("Open succeeded with AvoidSeeks set");
      if (!refusing && facts.openMessage == kNotSeekable)
        Fail("Open refused without AvoidSeeks set");
      if (opened != S_OK && opened != E_FAIL && opened != E_OUTOFMEMORY) {
        Fail("Open answered neither S_OK, E_FAIL nor E_OUTOFMEMORY", Hex(opened));
      }
      // The methods the parser leaves out answer E_NOTIMPL whatever they are given, and change
      // nothing: the reads below must go on as if they had never been called.
      CheckNotImplemented(parser.Get(), options.seeks[0].time);

      std::vector<ComPtr<IPropertyBag>> tracks;
      if (SUCCEEDED(opened) || options.goOnAfterFailedOpen) {
        for (const OLECHAR* name : kSegmentProperties) ReadProperty(segment.Get(), name);
        bool complete = false;
        tracks = EnumerateTracks(parser.Get(), options.batchTracks, complete);
        if (Verbose()) {
          std::fprintf(stderr, "  %lu tracks\n", static_cast<unsigned long>(tracks.size()));
        }
        ReadTrackProperties(tracks);

        // Packets of tracks that the host could not enumerate are no fault of the parser's.
        const size_t trackCount = complete ? tracks.size() : SIZE_MAX;
        std::vector<filecheck::TrackFacts> totals(tracks.size());
        for (size_t t = 0; t < tracks.size(); ++t) totals[t].type = TrackType(tracks[t].Get());
        // As aviprobe: the durations say something only when every packet was read from the
        // start of an open that succeeded.
        facts.opened = ReadPackets(parser.Get(), 0, kPacketsPerPass, trackCount, &totals) &&
                       opened == S_OK && complete;
        if (facts.opened) facts.tracks = std::move(totals);
        const uint64_t duration = ReadDuration(segment.Get());
        for (uint8_t i = 0; i < options.seekCount; ++i) {
          const SeekStep& step = options.seeks[i];
          const HRESULT sought = parser->Seek(SeekTime(step, duration), step.mode);
          if (FAILED(sought)) continue;
          ReadPackets(parser.Get(), i + 1u, kPacketsPerSeekPass, trackCount);
        }
      }
      // The sink is the parser's only while Open runs.
      if (sink->Count() != messagesAfterOpen) Fail("a message after Open returned");

      if (options.releaseParserFirst) {
        // The tracks hold the parser alive: their answers must not change without it.
        segment.Reset();
        parser.Reset();
        ReadTrackProperties(tracks);
      }
      tracks.clear();
    }
    if (failing) module.failAllocations(-1, false);
  }

  if (outer.References() != 0 || outer.HoldsInner()) Fail("outer object reference left behind");
  // Everything released, the host's lock still holds the module; then it lets go of it.
  if (module.canUnloadNow() != S_FALSE) Fail("the module may unload while LockServer holds it");
  {
    ComPtr<IClassFactory> factory;
    if (FAILED(module.getClassObject(CLSID_AviParser, IID_IClassFactory,
                                     reinterpret_cast<void**>(factory.Receive()))) ||
        !factory || FAILED(factory->LockServer(FALSE))) {
      Fail("the host cannot unlock the module");
    }
  }
  if (module.canUnloadNow() != S_OK) Fail("module lock count not back at zero");
  if (allocator->LivePackets() != 0) Fail("packets left behind");
  if (allocator->RefCount() != 1) Fail("allocator reference left behind");
  if (sink->RefCount() != 1) Fail("message sink reference left behind");
  return facts;
}

void RunHostPath(const uint8_t* data, size_t size, const ModuleEntryPoints& module) {
  if (size < HostOptions::kSize) return;
  const HostOptions options = HostOptions::Decode(data);
  const long liveBefore = module.liveAllocations ? module.liveAllocations() : 0;

  const std::vector<uint8_t> file(data + HostOptions::kSize, data + size);
  ComPtr<IByteSource> source = MakeSource(file, options);
  const uint64_t base = BaseOffset(options.base);
  DriveParser(source.Get(), base + options.startOffset, options, module);
  // The source's count is read through the interface: AddRef and Release give it.
  source->AddRef();
  if (source->Release() != 1) Fail("byte source reference left behind");

  // aviprobe's check of the same file through the same source, with facts from the seek bytes.
  RunFileCheck(source.Get(), base + file.size(), base + options.startOffset, data + 4,
               HostOptions::kSize - 4);
  // The read-ahead source's window comes from the same heap: it goes with the source.
  source.Reset();
  // avirepair on the AVI data the parser and the check were given, and the parser and the
  // check on what it writes.
  // Off for a timed run while the repair has open findings (scripts/fuzz.sh says so), so
  // that the run still holds the parser and the check to their promise.
  static const bool repairOff = [] {
    const char* off = std::getenv("AVI_FUZZ_NO_REPAIR");
    return off != nullptr && *off == '1';
  }();
  if (repairOff) return;
  const size_t skipped = options.startOffset < file.size() ? options.startOffset : file.size();
  RunRepair(std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(skipped), file.end()),
            options, module);
  if (module.liveAllocations && module.liveAllocations() != liveBefore) {
    Fail("heap blocks left behind",
         std::to_string(module.liveAllocations() - liveBefore) + " blocks");
  }
}

}  // namespace fuzzhost
