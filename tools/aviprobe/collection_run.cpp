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

void Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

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
  auto work = [&](size_t index) {
    const FoundFile& file = found.files[index];
    JobResult result;
    result.status = StatusOf(file.path);
    if (useCache && file.problem.empty()) {
      if (const Json* line = cache.Find(file.path, result.status)) {
        result.line = *line;
        result.fromCache = true;
        return result;
      }
    }
    try {
      result.line = CheckOneFile(*module, probeOptions, file, result.status);
    } catch (const std::bad_alloc&) {
      result.line = {{"path", file.path}, {"status", "failed"}, {"reason", "out of memory"}};
    } catch (const std::exception& failure) {
      // Nothing may leave a worker thread: the file gets a line, the run goes on.
      result.line = {{"path", file.path}, {"status", "failed"}, {"reason", failure.what()}};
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
  auto deliver = [&](size_t index, JobResult&& result) {
    // A file of a folder that is not AVI is left out; its line is cached all the same, so that
    // it is not opened again.
    const bool leftOut = found.files[index].walked && result.line.value("status", "") == "not-avi";
    if (!leftOut) {
      Write(collection.jsonLines ? JsonLine(result.line) : ReadableLine(result.line));
      if (csv && !csv->Write(CsvRow(result.line))) status = kExitNotRead;
    }
    if (useCache && !result.fromCache && ResultCache::Keeps(result.line) && !cacheFailed &&
        !cache.Append(result.status, result.line)) {
      progress.Clear();
      Complain("cannot write the cache " + collection.cache);
      cacheFailed = true;
      status = kExitNotRead;
    }
    if (leftOut) {
      summary.LeaveOut();
      return;
    }
    summary.Add(result.line, result.fromCache);
    if (collection.stopAfter && summary.Files() == *collection.stopAfter) Interrupt();
  };
  auto tick = [&] {
    progress.Update(summary.Files() + summary.LeftOut() - found.notFiles, found.files.size(),
                    summary.Bytes(), seconds());
  };

  JobPlan plan;
  plan.count = found.files.size();
  plan.jobs =
      collection.jobs > 0 ? collection.jobs : std::max(1u, std::thread::hardware_concurrency());
  plan.ordered = !collection.unordered;
  RunJobs(plan, work, deliver, tick, [] { return Interrupted(); });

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
