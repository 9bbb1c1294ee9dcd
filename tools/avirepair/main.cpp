// avirepair: writes a playable copy of a damaged AVI file. The plan (what is kept, what is
// cut and why) comes from the walk of the file that aviprobe --check uses; the copy is written
// beside its target under a temporary name and renamed over it only once complete and
// flushed, so that a failure leaves nothing behind. The input is never written.
//
// Exit status: 0 repaired (or nothing to repair: a clean copy is still written), 1 nothing
// playable could be recovered, 2 a usage error or a file that cannot be read or written.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "avirepair/file_identity.h"
#include "avirepair/interruptible_source.h"
#include "avirepair/interruption.h"
#include "avirepair/json_report.h"
#include "avirepair/options.h"
#include "avirepair/outcome.h"
#include "avirepair/output_file.h"
#include "avirepair/progress_line.h"
#include "avirepair/text_report.h"
#include "refhost/file_source.h"
#include "refhost/program_start.h"
#include "refhost/read_ahead_source.h"
#include "repair/repair.h"

namespace {

constexpr int kExitRepaired = 0;
constexpr int kExitNothingPlayable = 1;
constexpr int kExitCannotRun = 2;

void Complain(const std::string& text) { std::fprintf(stderr, "avirepair: %s\n", text.c_str()); }

uint64_t NanosecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

// Whether OUT may be written, by what stands at its name; the reason when not.
bool MayWrite(const avirepair::Options& options, std::string* why) {
  const avirepair::PathStatus input = avirepair::StatusOf(options.input);
  const avirepair::PathStatus output = avirepair::StatusOf(options.output);
  if (output.SameFileAs(input)) {
    *why = "refusing to write " + options.output + ": it is the input " + options.input;
    return false;
  }
  if (options.dryRun) return true;
  if (output.kind == avirepair::PathKind::kOther) {
    *why = "cannot write " + options.output + ": it is not a regular file";
    return false;
  }
  if (output.kind == avirepair::PathKind::kFile && !options.force) {
    *why = options.output + " exists; --force replaces it";
    return false;
  }
  return true;
}

void Print(const avirepair::Outcome& outcome, bool json) {
  const std::string text = json ? avirepair::JsonReport(outcome) : avirepair::TextReport(outcome);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the help and the version too, which are standard output as well.
  refhost::ByteStandardOutput outputSetup;
  const avirepair::ParsedCommandLine parsed =
      avirepair::ParseCommandLine(refhost::CommandLineArguments(argc, argv));
  if (parsed.exitStatus) return *parsed.exitStatus;
  const avirepair::Options& options = parsed.options;

  HRESULT openError = S_OK;
  ComPtr<refhost::FileByteSource> file = refhost::FileByteSource::Open(options.input, &openError);
  if (!file) {
    Complain("cannot read " + options.input + ": " +
             refhost::WhyUnreadable(options.input, openError));
    return kExitCannotRun;
  }
  std::string why;
  if (!MayWrite(options, &why)) {
    Complain(why);
    return kExitCannotRun;
  }

  // From here an interruption stops the work at its next read or write, and the temporary
  // file goes with the output object.
  avirepair::InterruptionCatcher catcher;
  // Made before the walk of the input, so that a folder that cannot be written to is told at
  // once rather than after the plan of a large file.
  std::unique_ptr<avirepair::OutputFile> output;
  if (!options.dryRun) {
    output = avirepair::OutputFile::Create(options.output, &why);
    if (!output) {
      Complain(why);
      return kExitCannotRun;
    }
  }
  ComPtr<refhost::ReadAheadByteSource> readAhead = refhost::ReadAheadByteSource::Create(file.Get());
  ComPtr<avirepair::InterruptibleSource> source =
      avirepair::InterruptibleSource::Create(readAhead.Get());
  if (!source) {
    Complain("cannot read " + options.input + ": out of memory");
    return kExitCannotRun;
  }

  avirepair::ProgressLine progress(avirepair::StandardErrorIsTerminal());
  const repair::Progress onProgress = [&progress](uint64_t done, uint64_t total) {
    progress.Update(done, total);
  };
  avirepair::Outcome outcome;
  outcome.input = options.input;
  outcome.dryRun = options.dryRun;
  progress.Start("planning");
  auto start = std::chrono::steady_clock::now();
  outcome.plan = repair::MakePlan(source.Get(), file->Size(), onProgress);
  outcome.planNs = NanosecondsSince(start);
  if (avirepair::Interrupted()) {
    progress.Clear();
    Complain("interrupted: nothing written");
    return kExitCannotRun;
  }
  if (!outcome.plan.repairable) {
    progress.Clear();
    Print(outcome, options.json);
    Complain("nothing playable can be recovered from " + options.input + ": " +
             outcome.plan.whyNot);
    return kExitNothingPlayable;
  }
  if (options.dryRun) {
    progress.Clear();
    Print(outcome, options.json);
    return kExitRepaired;
  }

  avirepair::WriteResult& result = outcome.result.emplace();
  result.output = options.output;
  progress.Start("writing");
  start = std::chrono::steady_clock::now();
  std::string error;
  bool written = repair::WriteRepaired(source.Get(), outcome.plan, *output, &error, onProgress);
  if (written && output->Written() != outcome.plan.outputSize) {
    // The plan's size is what the indexes and headers were laid out for: any other is a copy
    // that cannot be trusted.
    error = "the copy came to " + std::to_string(output->Written()) + " bytes, not the " +
            std::to_string(outcome.plan.outputSize) + " planned";
    written = false;
  }
  if (avirepair::Interrupted()) {
    error = "interrupted";
    written = false;
  }
  written = written && output->Commit(&error);
  outcome.writeNs = NanosecondsSince(start);
  progress.Clear();
  result.written = written;
  if (written) {
    result.writtenBytes = output->Written();
  } else {
    // Removed now, before the report says nothing is left.
    output.reset();
    result.error = error;
  }
  Print(outcome, options.json);
  if (!written) {
    Complain("nothing written to " + options.output + ": " + error);
    return kExitCannotRun;
  }
  return kExitRepaired;
}
