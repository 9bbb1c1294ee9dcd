#include "repair_path.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "com/com_ptr.h"
#include "filecheck/findings.h"
#include "host/host_interfaces.h"
#include "refhost/memory_source.h"
#include "repair/repair.h"

namespace fuzzhost {

namespace {

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "repair path: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Number(uint64_t value) { return std::to_string(value); }

// The writer's output in memory. It may write exactly the size the plan laid out: a byte more
// is a broken promise, caught here before it costs memory. With failingWrite, that write (0 the
// first) fails as on a full disk, and every one after it.
class MemoryOutput final : public repair::Output {
 public:
  MemoryOutput(uint64_t limit, std::optional<uint32_t> failingWrite)
      : limit_(limit), failingWrite_(failingWrite) {}

  bool Write(const void* data, size_t size, std::string* error) override {
    if (failingWrite_ && writes_++ >= *failingWrite_) {
      failed_ = true;
      *error = "No space left on the device.";
      return false;
    }
    if (size > limit_ - bytes_.size()) {
      Broken("the writer writes past the plan's output size of " + Number(limit_) + " bytes");
    }
    const uint8_t* from = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
    return true;
  }

  bool Failed() const { return failed_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  const uint64_t limit_;
  const std::optional<uint32_t> failingWrite_;
  uint32_t writes_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> bytes_;
};

// Progress goes forward and never past its total.
repair::Progress CheckedProgress(const char* stage) {
  return [stage, last = uint64_t{0}](uint64_t done, uint64_t total) mutable {
    if (done > total) {
      Broken(std::string(stage) + " reports " + Number(done) + " bytes done of " + Number(total));
    }
    if (done < last) Broken(std::string(stage) + " reports progress going back");
    last = done;
  };
}

bool Inside(uint64_t position, uint64_t size, uint64_t fileSize) {
  return position <= fileSize && size <= fileSize - position;
}

// What the plan says of itself: its ranges and chunks lie inside the input, the kept and cut
// ranges in file order, and the per-stream summary adds up to the chunks.
void CheckPlan(const repair::Plan& plan, uint64_t fileSize) {
  if (plan.inputSize != fileSize) Broken("the plan's input size is not the file's");
  if (!plan.repairable) {
    if (plan.whyNot.empty()) Broken("not repairable without saying why");
    return;
  }
  if (plan.headerListSize == 0 || !Inside(plan.headerListPosition, plan.headerListSize, fileSize)) {
    Broken("the header list is not inside the input");
  }
  const auto ranges = [&](const std::vector<repair::ByteRange>& list, const char* what, bool cut,
                          bool ordered) {
    uint64_t previous = 0;
    for (const repair::ByteRange& range : list) {
      if (!Inside(range.position, range.size, fileSize)) {
        Broken(std::string("a ") + what + " range at " + Number(range.position) +
               " is not inside the input");
      }
      if (ordered && range.position < previous) {
        Broken(std::string(what) + " ranges out of file order");
      }
      if (cut && range.why.empty()) Broken("a cut range without a reason");
      previous = range.position;
    }
  };
  ranges(plan.kept, "kept", false, true);
  ranges(plan.cut, "cut", true, true);
  ranges(plan.keptLists, "kept list", false, false);

  struct Sums {
    uint64_t chunks = 0, bytes = 0, keyframes = 0;
  };
  std::map<uint32_t, Sums> sums;
  for (const repair::StreamPlan& stream : plan.streams) {
    if (!sums.emplace(stream.stream, Sums{}).second) {
      Broken("stream " + Number(stream.stream) + " twice in the plan");
    }
  }
  for (const repair::KeptChunk& chunk : plan.chunks) {
    if (!Inside(chunk.source, uint64_t{8} + chunk.size, fileSize)) {
      Broken("a kept chunk at " + Number(chunk.source) + " is not inside the input");
    }
    const auto found = sums.find(chunk.stream);
    if (found == sums.end())
      Broken("a kept chunk of stream " + Number(chunk.stream) + ", not in the plan");
    ++found->second.chunks;
    found->second.bytes += chunk.size;
    if (chunk.key) ++found->second.keyframes;
  }
  for (const repair::StreamPlan& stream : plan.streams) {
    const Sums& sum = sums[stream.stream];
    if (stream.chunks != sum.chunks || stream.bytes != sum.bytes ||
        stream.keyframes != sum.keyframes) {
      Broken("stream " + Number(stream.stream) + " says " + Number(stream.chunks) + " chunks, " +
             Number(stream.bytes) + " bytes, " + Number(stream.keyframes) +
             " keyframes; its kept chunks hold " + Number(sum.chunks) + ", " + Number(sum.bytes) +
             ", " + Number(sum.keyframes));
    }
    if (stream.keySourceText.empty()) Broken("a stream without the source of its keyframes");
  }
}

// The plan and, when repairable, the written copy; false when avirepair would end with 1 or 2.
bool Repair(IByteSource* source, uint64_t fileSize, std::optional<uint32_t> failingWrite,
            std::vector<uint8_t>& output) {
  const repair::Plan plan = repair::MakePlan(source, fileSize, CheckedProgress("the plan"));
  CheckPlan(plan, fileSize);
  if (!plan.repairable) return false;
  MemoryOutput out(plan.outputSize, failingWrite);
  std::string error;
  const bool written =
      repair::WriteRepaired(source, plan, out, &error, CheckedProgress("the writer"));
  if (out.Failed() && written) Broken("the writer succeeded over a failed write");
  if (!written) {
    if (error.empty()) Broken("the writer failed without saying why");
    return false;
  }
  if (out.Bytes().size() != plan.outputSize) {
    Broken("the writer wrote " + Number(out.Bytes().size()) + " bytes, the plan laid out " +
           Number(plan.outputSize));
  }
  output = std::move(out.Bytes());
  return true;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX",
                static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  return text;
}

}  // namespace

void RunRepair(const std::vector<uint8_t>& file, const HostOptions& options,
               const ModuleEntryPoints& module) {
  // avirepair reads the file from its start; the options still choose how its reads are served.
  HostOptions reading = options;
  reading.base = SourceBase::kZero;
  std::vector<uint8_t> repaired;
  {
    ComPtr<IByteSource> source = MakeSource(file, reading);
    // The option that fails a heap attempt in the parser's Open fails a write of the repair's
    // output here: the writer must then give up with a reason.
    std::optional<uint32_t> failingWrite;
    if (options.failAllocation != 0) failingWrite = options.failAllocation - 1u;
    if (!Repair(source.Get(), file.size(), failingWrite, repaired)) return;
  }

  // The host opens the output as it opens any file: no AvoidSeeks (which refuses every file),
  // no failing heap, whole reads (the parser may refuse a source that serves a few bytes a
  // call), the file where the options put it, from its first byte.
  HostOptions host = options;
  host.writeAvoidSeeks = false;
  host.capReads = false;
  host.failAllocation = 0;
  host.goOnAfterFailedOpen = false;
  host.startOffset = 0;
  const uint64_t base = BaseOffset(host.base);
  {
    ComPtr<IByteSource> output = MakeSource(repaired, host);
    const filecheck::ParserFacts facts = DriveParser(output.Get(), base, host, module);
    if (facts.openHr != S_OK) {
      Broken("our parser does not open the output (" + Hex(facts.openHr) +
             "): " + facts.openMessage);
    }
    const filecheck::CheckResult check =
        filecheck::CheckFile(output.Get(), base + repaired.size(), base, facts);
    for (const filecheck::Finding& finding : check.findings) {
      if (finding.severity != filecheck::Severity::kError) continue;
      Broken("the check finds an error in the output: " + finding.code + " " +
             (finding.position ? "at " + Number(*finding.position) + " " : std::string()) +
             finding.text);
    }
  }

  // What the repair wrote holds nothing left to mend: repaired again, it comes out the same.
  std::vector<uint8_t> again;
  {
    ComPtr<IByteSource> source;
    source.Assign(refhost::MemoryByteSource::Create(repaired).Get());
    if (!Repair(source.Get(), repaired.size(), std::nullopt, again)) {
      Broken("the output cannot be repaired again");
    }
  }
  if (again != repaired) {
    size_t first = 0;
    while (first < again.size() && first < repaired.size() && again[first] == repaired[first]) {
      ++first;
    }
    Broken("repairing the output again changes it, from byte " + Number(first) + " (" +
           Number(repaired.size()) + " bytes, then " + Number(again.size()) + ")");
  }
}

}  // namespace fuzzhost
