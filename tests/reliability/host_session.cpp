/*
 * Drives one AVI parser through a whole host session and records every answer as text, so that a
 * run with a planted fault can be compared line by line with a clean one. RunSession builds the
 * source and the allocator, hands them to a Runner and calls RunPhases, which makes the parser
 * calls. Each phase lies between Begin, which arms the fault if it is due, and End, which disarms
 * it and stores the phase's counts; the calls in between go through Do, which finds the step that
 * met the fault. Step texts hold results, numbers and checksums, not pointers, since an address
 * could differ between equal runs.
 */
#include "reliability/host_session.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "delivery/delivery_harness.h"
#include "harness/open_file.h"
#include "platform/heap_testing.h"
#include "refhost/message_sink.h"
#include "refhost/packet_allocator.h"
#include "refhost/property_names.h"
#include "refhost/read_ahead_source.h"
#include "refhost/text.h"
#include "support/crc32.h"

namespace reliability {

namespace {

// Every name the bags answer, and names they never do.
const std::vector<const OLECHAR*> kTrackNames =
    refhost::NamesAnd(refhost::kTrackPropertyNames, {WSTR("codecid"), WSTR("Video.")});
const std::vector<const OLECHAR*> kSegmentNames =
    refhost::NamesAnd(refhost::kSegmentPropertyNames, {WSTR("AvoidSeeks")});
// Far more than any test file holds: a parser that never ends is cut off here.
constexpr size_t kPacketLimit = 100000;
// Bounds only the one-by-one Next loop. Reaching it just ends the loop and leaves no mark of its
// own in the Session.
constexpr size_t kTrackLimit = 1000;

std::string Hex(uint64_t value) {
  // The longest text is "0x", 16 digits and the terminator, 19 characters in all.
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// An HRESULT is signed, so it is narrowed to 32 unsigned bits before it widens: E_FAIL gives
// 0x80004005, not 0xFFFFFFFF80004005.
std::string Code(HRESULT hr) { return Hex(static_cast<uint32_t>(hr)); }

// A property answer as text: the result, the type and the value.
std::string Render(HRESULT hr, const VARIANT& v) {
  // The type is written for every answer, so a type with no case below still shows in the
  // transcript, though without its value.
  std::string text = Code(hr) + " vt " + Hex(v.vt);
  switch (v.vt) {
    case VT_UI4:
      return text + " " + std::to_string(v.ulVal);
    case VT_UI8:
      return text + " " + std::to_string(v.ullVal);
    case VT_BOOL:
      return text + (v.boolVal ? " true" : " false");
    case VT_BSTR:
      // A null BSTR counts as an empty string and gives the same "" as one of length zero. The
      // length comes from SysStringLen, so the text does not stop at an embedded null character.
      return text + " \"" +
             (v.bstrVal ? refhost::ToUtf8(refhost::OleString(v.bstrVal, SysStringLen(v.bstrVal)))
                        : std::string()) +
             "\"";
    case VT_ARRAY | VT_UI1: {
      LONG upper = -1;
      void* data = nullptr;
      if (!v.parray || FAILED(SafeArrayGetUBound(v.parray, 1, &upper)) ||
          FAILED(SafeArrayAccessData(v.parray, &data))) {
        return text + " bad array";
      }
      // The upper bound is inclusive and the lower one is taken as 0: a bound of 39 means 40
      // bytes, and -1 means an empty array.
      const size_t size = static_cast<size_t>(upper + 1);
      text += " " + std::to_string(size) + " bytes crc " +
              Hex(Crc32(static_cast<const uint8_t*>(data), size));
      // Must pair with the access above: an array that is still locked cannot be destroyed, and
      // the VariantClear in ReadProperty would then fail to free it.
      SafeArrayUnaccessData(v.parray);
      return text;
    }
    default:
      return text;
  }
}

// Passes the result out through hr, because Do decides on a retry by it. The text is complete
// before VariantClear frees the string or array it was made from.
std::string ReadProperty(IPropertyBag* bag, const OLECHAR* name, HRESULT& hr) {
  VARIANT v;
  VariantInit(&v);
  hr = bag->Read(name, &v, nullptr);
  std::string text = refhost::ToUtf8(refhost::OleString(name)) + ": " + Render(hr, v);
  VariantClear(&v);
  return text;
}

// Where each of a stream's non-empty index entries lies, in cursor order.
struct EntrySpan {
  uint64_t position;
  uint32_t length;
};

// The outer index is the stream, the inner one the k-th non-empty entry. Positions are absolute:
// the base offset of the entry's block plus the entry's own offset.
std::vector<std::vector<EntrySpan>> EntrySpans(const AviParser& avi) {
  std::vector<std::vector<EntrySpan>> spans(avi.parsed.indexLists.Count());
  for (uint32_t s = 0; s < avi.parsed.indexLists.Count(); ++s) {
    const IndexList& list = avi.parsed.indexLists[s];
    for (uint32_t b = 0; b < list.BlockCount(); ++b) {
      for (uint32_t e = list.blocks[b].firstEntry; e < list.EntriesEnd(b); ++e) {
        const IndexEntry& entry = list.entries[e];
        // Empty entries are left out because RunPhases matches spans by counting delivered
        // packets. With lengths 10, 0 and 20, the second packet is compared with the entry of 20.
        if (entry.Length() != 0) {
          spans[s].push_back({list.BaseOffset(b) + entry.dataOffset, entry.Length()});
        }
      }
    }
  }
  return spans;
}

// Plants the fault, runs the steps and notes where it was met.
class Runner {
 public:
  // Keeps a reference and plain pointers, so the session, source and allocator must outlive it.
  // The source is the scripted one even when the parser reads through a read-ahead source.
  Runner(Session& session, const Fault& fault, refhost::ScriptedByteSource* source,
         refhost::RecordingAllocator* allocator)
      : session_(session), fault_(fault), source_(source), allocator_(allocator) {}

  void Begin(Phase phase) {
    phase_ = phase;
    // The log is cleared and the allocation total noted before anything is armed, because the
    // fault's n counts from the start of the phase.
    source_->ResetLog();
    phaseStart_ = platform::AllocationAttempts();
    armed_ = !session_.faultMet && fault_.kind != Fault::kNone && fault_.phase == phase;
    if (!armed_) return;
    switch (fault_.kind) {
      case Fault::kAllocation:
      case Fault::kAllocationOnward:
        platform::FailAllocations(fault_.n, fault_.kind == Fault::kAllocationOnward);
        break;
      case Fault::kReadFailure:
        source_->FailAtCall(static_cast<size_t>(fault_.n), kReadFault);
        break;
      case Fault::kShortRead:
        source_->ShortAtCall(static_cast<size_t>(fault_.n), fault_.count);
        break;
      case Fault::kNone:
        break;
    }
  }

  void End() {
    // A fault that was never reached must go before the next phase, where it could strike a call
    // it was not meant for.
    Disarm();
    const int p = static_cast<int>(phase_);
    session_.attempts[p] = platform::AllocationAttempts() - phaseStart_;
    session_.calls[p] = source_->Calls();
  }

  // Runs one step; retryable steps that fail on the fault run again without it.
  Step Do(const std::function<Step()>& op, bool retryable = true) {
    // The calls of a step form a half-open range: 5 calls before it and 7 after it mean that it
    // made calls 5 and 6.
    const size_t first = source_->CallCount();
    Step step = op();
    step.phase = phase_;
    step.firstCall = first;
    step.endCall = source_->CallCount();
    // Checked after each step while armed, so the first step for which it holds is the one that
    // reached the fault.
    if (armed_ && Met()) {
      // Comes before the retry, which would otherwise still run into a fault of the "onward" kind.
      Disarm();
      session_.faultMet = true;
      session_.faulted = step;
      // The step is pushed only further down, so the current size is the index it will get. A
      // retry overwrites step and lands at that same index, while the first answer stays in
      // faulted.
      session_.faultedIndex = session_.steps.size();
      session_.livePacketsAfterFault = allocator_->LivePackets();
      // A step that got through in spite of the fault is not run again: a second ReadPacket, for
      // instance, would take the next packet and shift the rest of the transcript.
      if (retryable && FAILED(step.hr)) {
        session_.retried = true;
        const size_t again = source_->CallCount();
        step = op();
        step.phase = phase_;
        step.firstCall = again;
        step.endCall = source_->CallCount();
      }
    }
    session_.steps.push_back(step);
    return step;
  }

 private:
  // n counts from 0, so the fault is met once more than n attempts or calls were made: n = 3 is
  // met by the fourth.
  bool Met() const {
    if (fault_.kind == Fault::kAllocation || fault_.kind == Fault::kAllocationOnward) {
      return platform::AllocationAttempts() - phaseStart_ > fault_.n;
    }
    return source_->CallCount() > static_cast<size_t>(fault_.n);
  }

  // Both Do and End call this; the armed_ test makes the second call do nothing.
  void Disarm() {
    if (!armed_) return;
    armed_ = false;
    platform::StopFailingAllocations();
    source_->ClearScript();
  }

  Session& session_;
  const Fault fault_;
  refhost::ScriptedByteSource* const source_;
  refhost::RecordingAllocator* const allocator_;
  Phase phase_ = Phase::kOpen;
  long phaseStart_ = 0;
  bool armed_ = false;
};

// Appends the result to the text, so Answer(S_OK, "Reset") reads "Reset -> 0x0".
Step Answer(HRESULT hr, std::string text) {
  Step step;
  step.hr = hr;
  step.text = std::move(text) + " -> " + Code(hr);
  return step;
}

void RunPhases(const TestFile& file, Session& session, Runner& run, IByteSource* source,
               refhost::RecordingAllocator* allocator) {
  auto sink = refhost::RecordingSink::Create();
  ComPtr<IContainerParser> parser;
  ComPtr<IEnumUnknown> tracks;
  std::vector<ComPtr<IPropertyBag>> bags;

  run.Begin(Phase::kOpen);
  const Step created = run.Do(
      [&] {
        return Answer(AviParser::Create(nullptr, IID_IContainerParser,
                                        reinterpret_cast<void**>(parser.Receive())),
                      "create");
      },
      false);
  // Holds the create's result only until the open has run; without a parser it stays as the final
  // answer.
  session.openResult = created.hr;
  if (parser) {
    const Step opened = run.Do(
        [&] { return Answer(parser->Open(source, file.start, sink.Get(), allocator), "open"); },
        false);
    session.openResult = opened.hr;
    session.lockFreeAfterOpen = LockIsFree(*static_cast<AviParser*>(parser.Get()));
  }
  // Ends the phase before the early return, so that the counts of the open are stored even when
  // there is no parser.
  run.End();
  if (!parser) return;
  AviParser& avi = *static_cast<AviParser*>(parser.Get());

  // A failed open goes on all the same: whatever it left must still be safe to ask.
  run.Begin(Phase::kTracks);
  run.Do([&] { return Answer(parser->GetTracks(tracks.Receive()), "GetTracks"); });
  if (tracks) {
    for (size_t i = 0; i < kTrackLimit; ++i) {
      const Step next = run.Do([&] {
        IUnknown* element = nullptr;
        ULONG fetched = 0;
        const HRESULT hr = tracks->Next(1, &element, &fetched);
        if (element) {
          ComPtr<IPropertyBag> bag;
          element->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive()));
          // Pushed even when the QueryInterface failed: the null bag keeps the later track numbers
          // in step with the enumerator, and the property loop skips it.
          bags.push_back(bag);
          element->Release();
        }
        return Answer(hr, "Next fetched " + std::to_string(fetched));
      });
      if (next.hr != S_OK) break;
    }
    // Rewinds to the first track, so that the Skip and the Next further down answer for the
    // second.
    run.Do([&] { return Answer(tracks->Reset(), "Reset"); });
    ComPtr<IEnumUnknown> clone;
    run.Do([&] { return Answer(tracks->Clone(clone.Receive()), "Clone"); });
    if (clone) {
      // All of them in one call: a track that cannot be made then costs the ones before it.
      run.Do([&] {
        // One slot more than the tracks found, so the call runs past the end: with 2 tracks it
        // asks for 3, which a COM enumerator answers with S_FALSE and 2 fetched. Slots it does not
        // fill stay null and are not released.
        std::vector<IUnknown*> elements(bags.size() + 1, nullptr);
        ULONG fetched = 0;
        const HRESULT hr =
            clone->Next(static_cast<ULONG>(elements.size()), elements.data(), &fetched);
        for (IUnknown* element : elements) {
          if (element) element->Release();
        }
        return Answer(hr, "clone Next fetched " + std::to_string(fetched));
      });
    }
    run.Do([&] { return Answer(tracks->Skip(1), "Skip 1"); });
    run.Do([&] {
      IUnknown* element = nullptr;
      ULONG fetched = 0;
      const HRESULT hr = tracks->Next(1, &element, &fetched);
      if (element) element->Release();
      return Answer(hr, "Next after Skip fetched " + std::to_string(fetched));
    });
  }
  run.End();

  run.Begin(Phase::kProperties);
  for (size_t t = 0; t < bags.size(); ++t) {
    if (!bags[t]) continue;
    for (const OLECHAR* name : kTrackNames) {
      run.Do([&] {
        Step step;
        step.text = "track " + std::to_string(t) + " " + ReadProperty(bags[t].Get(), name, step.hr);
        return step;
      });
    }
  }
  ComPtr<IPropertyBag> segment;
  parser->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(segment.Receive()));
  if (segment) {
    for (const OLECHAR* name : kSegmentNames) {
      run.Do([&] {
        Step step;
        step.text = "segment " + ReadProperty(segment.Get(), name, step.hr);
        return step;
      });
    }
  }
  run.End();

  run.Begin(Phase::kPackets);
  // Taken from the index the parser itself holds, so the check below shows that packets agree with
  // that index, not that the index is right.
  const std::vector<std::vector<EntrySpan>> spans = EntrySpans(avi);
  // Per track, how many packets came so far, which is also the place in spans of the next one
  // expected.
  std::vector<size_t> served(spans.size(), 0);
  for (size_t i = 0; i < kPacketLimit; ++i) {
    const Step step = run.Do([&] {
      const delivery_test::Delivered d = delivery_test::ReadOne(parser.Get());
      Step s;
      s.hr = d.hr;
      s.text = "ReadPacket " + Code(d.hr);
      // Leaves packet unset; the loop below reads it only after it has seen S_OK.
      if (d.hr != S_OK) return s;
      // The packet must hold the bytes of the index entry it is the track's next one of,
      // less a DivX header; the transcript then names the entry by where those bytes are.
      DeliveredPacket p{d.track, d.actual, d.allocated, 0, false};
      // A packet of an unknown track, or one beyond the track's last entry, keeps matchesIndex
      // false and is counted as a mismatch.
      if (d.track < spans.size() && served[d.track] < spans[d.track].size()) {
        const EntrySpan& span = spans[d.track][served[d.track]];
        // Measured back from the entry's end, because a stripped header is missing at the front:
        // an entry at 5000 of length 100 with 93 bytes delivered starts at 5007.
        p.from = span.position + span.length - static_cast<uint64_t>(d.actual);
        // The order matters: the size and range tests come first, so that std::equal runs only
        // when both ranges lie within their buffers.
        p.matchesIndex = d.allocated == span.length && d.actual >= 0 &&
                         static_cast<uint32_t>(d.actual) <= span.length &&
                         span.position + span.length <= file.bytes.size() &&
                         d.data.size() == static_cast<size_t>(d.actual) &&
                         std::equal(d.data.begin(), d.data.end(),
                                    file.bytes.begin() + static_cast<std::ptrdiff_t>(p.from));
      }
      s.packet = p;
      s.text += " track " + std::to_string(d.track) + " start " + std::to_string(d.start) +
                " stop " + std::to_string(d.stop) + " flags " + Hex(d.flags) + " actual " +
                std::to_string(d.actual) + " of " + std::to_string(d.allocated) + " from " +
                std::to_string(p.from) + (d.guardIntact ? "" : " GUARD OVERWRITTEN");
      return s;
    });
    if (step.hr != S_OK) {
      // Stays false when the loop ends on a failure or at kPacketLimit.
      session.packetsEnded = step.hr == S_FALSE;
      break;
    }
    // Counted here and not inside the step, so a ReadPacket that was retried counts once. A
    // mismatched packet counts too, or every later one of its track would be compared with the
    // wrong entry.
    if (step.packet->track < served.size()) ++served[step.packet->track];
    if (!step.packet->matchesIndex) ++session.packetMismatches;
  }
  run.End();

  // Released in the order a host may well choose: tracks first, the parser last but one.
  bags.clear();
  parser.Reset();
  // The sink was declared first and so is destroyed last, after the parser and the segment bag
  // that may still refer to it.
  tracks.Reset();
}

}  // namespace

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kOpen:
      return "open";
    case Phase::kTracks:
      return "tracks";
    case Phase::kProperties:
      return "properties";
    case Phase::kPackets:
      return "packets";
  }
  return "?";
}

// The texts keep the order of steps, so faultedIndex is valid in this list as well.
std::vector<std::string> Session::Texts() const {
  std::vector<std::string> texts;
  for (const Step& step : steps) texts.push_back(step.text);
  return texts;
}

Session RunSession(const TestFile& file, const Fault& fault, SessionSource kind) {
  Session session;
  // Taken before the inner scope opens and compared after it closes, so that the source, the
  // allocator and the parser are all gone by then and do not count as leaks.
  const long live = platform::LiveAllocations();
  {
    auto source = refhost::ScriptedByteSource::Create(file.bytes);
    auto allocator = refhost::RecordingAllocator::Create();
    Runner run(session, fault, source.Get(), allocator.Get());
    ComPtr<IByteSource> parserSource;
    if (kind == SessionSource::kReadAhead) {
      parserSource.Assign(refhost::ReadAheadByteSource::Create(source.Get()).Get());
    } else {
      parserSource.Assign(source.Get());
    }
    RunPhases(file, session, run, parserSource.Get(), allocator.Get());
    // Read inside the scope, while the allocator still exists, but after RunPhases has let go of
    // the parser and the tracks.
    session.livePackets = allocator->LivePackets();
  }
  session.leakedBlocks = platform::LiveAllocations() - live;
  return session;
}

}  // namespace reliability
