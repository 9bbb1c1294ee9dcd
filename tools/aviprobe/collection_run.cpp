#include "aviprobe/collection_run.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "aviprobe/collection_cache.h"
#include "aviprobe/collection_check.h"
#include "aviprobe/collection_file_system.h"
#include "aviprobe/collection_finder.h"
#include "aviprobe/collection_interrupt.h"
#include "aviprobe/collection_lines.h"
#include "aviprobe/collection_progress.h"
#include "aviprobe/collection_runner.h"
#include "aviprobe/collection_summary.h"
#include "aviprobe/result_codes.h"
#include "refhost/module_loader.h"

namespace aviprobe {

namespace {

constexpr int kExitNotRead = 2;
constexpr int kExitInterrupted = 130;

void Complain(const std::string& text) { std::fprintf(stderr, "aviprobe: %s\n", text.c_str()); }

// The lines on standard output, written a block at a time: whenever the run waits for a
// file, and when a block is full. A line per write costs the delivering thread, which every
// file passes through, more than making the line costs a worker.
class OutputBlock {
 public:
  ~OutputBlock() { Flush(); }
  void Add(const std::string& text) {
    bytes_ += text;
    if (bytes_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (bytes_.empty()) return;
    std::fwrite(bytes_.data(), 1, bytes_.size(), stdout);
    std::fflush(stdout);
    bytes_.clear();
  }

 private:
  static constexpr size_t kFlushAt = 64u << 10;
  std::string bytes_;
};

// What changes a file's line besides its bytes.
std::string OptionsKey(const Options& options) {
  return std::string(options.payloadChecks ? "full" : "structure") +
         " offset=" + std::to_string(options.offset) + (options.avoidSeeks ? " avoid-seeks" : "");
}

// The options each file is probed with: its check, no packets listed, no report for reading.
Options ProbeOptions(const Options& options) {
  Options probe = options;
  probe.collection.reset();
  probe.json = true;
  probe.check = true;
  return probe;
}

// --csv and --cache write no file that is checked, by whatever path it was named.
bool NeverWritesAnInput(const FoundFiles& found, const std::string& written) {
  if (written.empty()) return true;
  const PathStatus target = StatusOf(written);
  for (const FoundFile& file : found.files) {
    if (file.path == written ||
        (target.kind == PathKind::kFile && StatusOf(file.path).id == target.id)) {
      Complain("--csv and --cache never write a file that is checked: " + file.path);
      return false;
    }
  }
  return true;
}

// A module that must stay loaded, deliberately never freed.
refhost::LoadedModule* keptLoaded = nullptr;

}  // namespace

int RunCollection(const Options& options) {
  const CollectionOptions& collection = *options.collection;
  const auto began = std::chrono::steady_clock::now();
  CatchInterrupt();

  FoundFiles found;
  std::string error;
  if (!FindFiles(collection, found, error)) {
    Complain(error);
    return kExitNotRead;
  }
  if (!collection.csv.empty() && collection.csv == collection.cache) {
    Complain("--csv and --cache name the same file");
    return kExitNotRead;
  }
  if (!NeverWritesAnInput(found, collection.csv) || !NeverWritesAnInput(found, collection.cache)) {
    return kExitNotRead;
  }

  ResultCache cache;
  if (!collection.cache.empty() && !cache.Open(collection.cache, OptionsKey(options), error)) {
    Complain(error);
    return kExitNotRead;
  }
  std::optional<ReplacingFile> csv;
  if (!collection.csv.empty()) {
    csv.emplace(collection.csv);
    if (!csv->IsOpen() || !csv->Write(CsvHeader())) {
      Complain("cannot write " + collection.csv);
      return kExitNotRead;
    }
  }

  // Owned by hand: a module with live objects must stay loaded, so it is then never freed.
  auto module = std::make_unique<refhost::LoadedModule>();
  const std::string modulePath = refhost::ProgramFolder() + refhost::ModuleFileName();
  if (!module->Load(modulePath)) {
    Complain("cannot load the parser module: " + module->Error());
    return kExitNotRead;
  }

  const Options probeOptions = ProbeOptions(options);
  const bool useCache = !collection.cache.empty();
  // What is written of a line, made here on the worker.
  auto render = [&](const FoundFile& file, const PathStatus& status, const Json& line,
                    JobResult& result) {
    // A file of a folder that is not AVI is left out; its line is cached all the same, so that
    // it is not opened again.
    result.leftOut = file.walked && line.value("status", "") == "not-avi";
    if (useCache && !result.fromCache && ResultCache::Keeps(line)) {
      result.cacheRecord = cache.Record(status, line);
    }
    result.tally = FileTally::Of(line);
    if (result.leftOut) return;
    result.text = collection.jsonLines ? JsonLine(line) : ReadableLine(line);
    if (csv) result.csvRow = CsvRow(line);
  };
  auto work = [&](size_t index) {
    const FoundFile& file = found.files[index];
    JobResult result;
    const PathStatus status = StatusOf(file.path);
    const Json* cached = useCache && file.problem.empty() ? cache.Find(file.path, status) : nullptr;
    result.fromCache = cached != nullptr;
    try {
      if (cached) {
        render(file, status, *cached, result);
        return result;
      }
      render(file, status, CheckOneFile(*module, probeOptions, file, status), result);
      return result;
    } catch (const std::bad_alloc&) {
      result = {};
      render(file, status, {{"path", file.path}, {"status", "failed"}, {"reason", "out of memory"}},
             result);
    } catch (const std::exception& failure) {
      // Nothing may leave a worker thread: the file gets a line, the run goes on.
      result = {};
      render(file, status, {{"path", file.path}, {"status", "failed"}, {"reason", failure.what()}},
             result);
    }
    return result;
  };

  RunSummary summary;
  summary.SetSkipped(found.notFiles, found.loops);
  ProgressLine progress(ErrorIsTerminal());
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  int status = 0;
  bool cacheFailed = false;
  OutputBlock output;
  auto deliver = [&](size_t, JobResult&& result) {
    if (!result.leftOut) {
      output.Add(result.text);
      if (csv && !csv->Write(result.csvRow)) status = kExitNotRead;
    }
    if (!result.cacheRecord.empty() && !cacheFailed && !cache.AppendRecord(result.cacheRecord)) {
      output.Flush();
      progress.Clear();
      Complain("cannot write the cache " + collection.cache);
      cacheFailed = true;
      status = kExitNotRead;
    }
    if (result.leftOut) {
      summary.LeaveOut();
      return;
    }
    summary.Add(result.tally, result.fromCache);
    if (collection.stopAfter && summary.Files() == *collection.stopAfter) Interrupt();
  };
  auto tick = [&] {
    // The run waits for a file now: what it has is written first.
    output.Flush();
    progress.Update(summary.Files() + summary.LeftOut() - found.notFiles, found.files.size(),
                    summary.Bytes(), seconds());
  };

  JobPlan plan;
  plan.count = found.files.size();
  plan.jobs =
      collection.jobs > 0 ? collection.jobs : std::max(1u, std::thread::hardware_concurrency());
  plan.ordered = !collection.unordered;
  RunJobs(plan, work, deliver, tick, [] { return Interrupted(); });
  output.Flush();

  progress.Clear();
  std::fputs(summary.Text(seconds()).c_str(), stderr);
  std::fflush(stderr);
  if (csv && !csv->Commit()) {
    Complain("cannot write " + collection.csv);
    status = kExitNotRead;
  }

  const HRESULT canUnload = module->DllCanUnloadNow();
  if (canUnload != S_OK) {
    Complain("DllCanUnloadNow answered " + NamedResult(canUnload) +
             " after every object was released: the module still counts live objects or locks");
    keptLoaded = module.release();
    status = kExitNotRead;
  } else {
    module->Unload();
  }
  if (Interrupted()) return kExitInterrupted;
  return WorseStatus(summary.ExitStatus(), status);
}

}  // namespace aviprobe
