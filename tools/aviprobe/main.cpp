// aviprobe: loads avi.dll / avi.so from its own folder, as the host application loads it, runs
// the parser over one file and reports what it answered.
//
// Exit status: 0 when Open answered S_OK, 1 when it did not (the report is still written),
// 2 for a usage error, a file that cannot be read or a module that cannot be loaded, 3
// in a debug build when the module still has live objects once everything was released, and
// 4 when Open answered S_OK but --check found a warning or an error. A collection (several
// files, a folder, a list) is checked by collection_run.cpp, with a status of its own.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define AVIPROBE_LEAK_CHECKER 1
#include <sanitizer/lsan_interface.h>
#endif

#include "aviprobe/check_report.h"
#include "aviprobe/collection_run.h"
#include "aviprobe/json_report.h"
#include "aviprobe/options.h"
#include "aviprobe/probe.h"
#include "aviprobe/result_codes.h"
#include "aviprobe/skim_source.h"
#include "aviprobe/text_report.h"
#include "filecheck/svg_plot.h"
#include "refhost/file_source.h"
#include "refhost/module_loader.h"
#include "refhost/program_start.h"
#include "refhost/read_ahead_source.h"
#include "refhost/text.h"

namespace {

constexpr int kExitOpened = 0;
constexpr int kExitOpenFailed = 1;
constexpr int kExitCannotRun = 2;
// Only a debug build ends so.
[[maybe_unused]] constexpr int kExitModuleBusy = 3;
constexpr int kExitCheckFound = 4;

// A module that must stay loaded, kept where the leak checker still sees it: not freeing it
// is deliberate.
refhost::LoadedModule* keptLoaded = nullptr;

void Complain(const std::string& text) { std::fprintf(stderr, "aviprobe: %s\n", text.c_str()); }

// Windows's words for the error, and its code.
std::string WhyUnreadable(const std::string& path, HRESULT error) {
#ifdef _WIN32
  return refhost::WhyUnreadable(path, error) + " (" + aviprobe::HexResult(error) + ")";
#else
  return refhost::WhyUnreadable(path, error);
#endif
}

#ifndef NDEBUG
// Ends the process with kExitModuleBusy. Under the leak checker its report comes first, and
// the process ends without the checker's exit-time pass, which would replace the status.
[[noreturn]] void ExitModuleBusy() {
#ifdef AVIPROBE_LEAK_CHECKER
  __lsan_do_recoverable_leak_check();
#endif
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kExitModuleBusy);
}
#endif

void Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool WriteFile(const std::string& path, const std::string& text) {
#ifdef _WIN32
  FILE* file = _wfopen(refhost::FromUtf8(path).c_str(), L"wb");
#else
  FILE* file = std::fopen(path.c_str(), "wb");
#endif
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  const aviprobe::ParsedCommandLine parsed =
      aviprobe::ParseCommandLine(refhost::CommandLineArguments(argc, argv));
  if (parsed.exitStatus) return *parsed.exitStatus;
  const aviprobe::Options& options = parsed.options;
  refhost::ByteStandardOutput output;
  if (options.collection) {
    try {
      return aviprobe::RunCollection(options);
    } catch (const std::exception& error) {
      Complain(std::string("the check of the collection stopped: ") + error.what());
      return kExitCannotRun;
    }
  }

  HRESULT openError = S_OK;
  ComPtr<refhost::FileByteSource> source = refhost::FileByteSource::Open(options.file, &openError);
  if (!source) {
    Complain("cannot read " + options.file + ": " + WhyUnreadable(options.file, openError));
    return kExitCannotRun;
  }
  const uint64_t fileSize = source->Size();
  ComPtr<IByteSource> reader;
  if (options.source == aviprobe::SourceKind::kPlain) {
    reader.Assign(source.Get());
  } else {
    reader.Assign(refhost::ReadAheadByteSource::Create(source.Get()).Get());
    if (!reader) {
      Complain("cannot read " + options.file + ": out of memory");
      return kExitCannotRun;
    }
  }

  // Owned by hand: a module with live objects must stay loaded, so it is then never freed.
  auto module = std::make_unique<refhost::LoadedModule>();
  const std::string modulePath = refhost::ProgramFolder() + refhost::ModuleFileName();
  if (!module->Load(modulePath)) {
    Complain("cannot load the parser module: " + module->Error());
    return kExitCannotRun;
  }

  // The parser reads through a skimming source when the packets' bytes are not wanted; the
  // check reads the file through the source below it.
  ComPtr<aviprobe::SkimSource> skim;
  if (options.SkimsPayloads()) {
    skim = aviprobe::SkimSource::Create(reader.Get(), fileSize);
    if (!skim) {
      Complain("cannot read " + options.file + ": out of memory");
      return kExitCannotRun;
    }
  }
  aviprobe::ProbeResult result;
  std::string error;
  const bool ran =
      aviprobe::RunProbe(*module, skim ? static_cast<IByteSource*>(skim.Get()) : reader.Get(),
                         options, result, &error, skim.Get());
  skim.Reset();
  // The check reads the file through the same source the parser had.
  std::optional<filecheck::CheckResult> check;
  if (ran && options.check) {
    check = filecheck::CheckFile(reader.Get(), fileSize, options.offset,
                                 aviprobe::FactsOf(result, options), options.payloadChecks);
    result.check = aviprobe::CheckJson(*check);
  }
  reader.Reset();
  source.Reset();
  int status = kExitCannotRun;
  if (ran) {
    Write(options.json ? aviprobe::JsonReport(result, options)
                       : aviprobe::TextReport(result, options, fileSize) +
                             (check ? aviprobe::CheckText(*check) : std::string()));
    // The human report lists these itself; a program reading the document needs them told.
    if (options.json) {
      for (const std::string& problem : result.problems) Complain("warning: " + problem);
    }
    status = result.openHr == S_OK ? kExitOpened : kExitOpenFailed;
    if (check && aviprobe::CheckFoundTrouble(result, *check)) status = kExitCheckFound;
    if (check && !options.plot.empty() &&
        !WriteFile(options.plot, filecheck::PlotSvg(*check, aviprobe::BaseName(options.file)))) {
      Complain("cannot write " + options.plot);
      status = kExitCannotRun;
    }
  } else {
    Complain("cannot create a parser from " + modulePath + ": " + error);
  }

  const HRESULT canUnload = module->DllCanUnloadNow();
  if (canUnload != S_OK) {
    Complain("DllCanUnloadNow answered " + aviprobe::NamedResult(canUnload) +
             " after every object was released: the module still counts live objects or locks");
    keptLoaded = module.release();
#ifndef NDEBUG
    ExitModuleBusy();
#endif
  } else {
    module->Unload();
  }
  return status;
}
