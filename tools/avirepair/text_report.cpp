/*
 * Builds the report as one string, filling it from top to bottom out of the outcome's plan and
 * optional write result. Numbers go through a printf-style helper with a fixed buffer, while text
 * of unknown length is concatenated directly. Nothing is printed or changed here; the caller gets
 * the finished string.
 */
#include "avirepair/text_report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "filecheck/fourcc_text.h"

namespace avirepair {

namespace {

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Append(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what it stored: for 600, the 511 characters that
  // fit are appended. A negative result, a formatting error, appends nothing.
  if (n > 0)
    out.append(line,
               static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1);
}

void AppendRange(std::string& out, const char* what, const repair::ByteRange& range) {
  // The end is exclusive: position 100 with size 50 shows 100 .. 150. The caller ends the line,
  // since a cut still adds its reason.
  Append(out, "  %-4s %14" PRIu64 " .. %-14" PRIu64 " %14" PRIu64 " bytes", what, range.position,
         range.position + range.size, range.size);
}

void AppendStream(std::string& out, const repair::StreamPlan& stream) {
  Append(out, "  stream %" PRIu32 " %s ", stream.stream,
         filecheck::FourCCText(stream.type).c_str());
  out += stream.codec;
  Append(out, ": %" PRIu64 " chunks, %" PRIu64 " bytes, %" PRIu64 " keyframes\n", stream.chunks,
         stream.bytes, stream.keyframes);
  Append(out, "    lasts %.3f s (the headers claim %.3f s); length %" PRIu64 "\n",
         stream.secondsAfter, stream.secondsBefore, stream.lengthUnits);
  out += "    keyframes from " + stream.keySourceText + "\n";
}

}  // namespace

std::string TextReport(const Outcome& outcome) {
  const repair::Plan& plan = outcome.plan;
  std::string out;
  // Names by concatenation: a path may be longer than any line buffer.
  out += outcome.input;
  Append(out, ": %" PRIu64 " bytes\n", plan.inputSize);
  if (!plan.repairable) {
    out += "Nothing playable can be recovered: " + plan.whyNot + "\n";
    // Without a repairable plan the report stops here, even when a write result is present.
    return out;
  }
  if (plan.nothingToRepair) {
    out += outcome.dryRun ? "Nothing to repair: the copy would hold the same packets.\n"
                          : "Nothing to repair: the copy holds the same packets.\n";
  }

  out += "Byte ranges:\n";
  // Kept and cut in file order, merged.
  size_t k = 0;
  size_t c = 0;
  while (k < plan.kept.size() || c < plan.cut.size()) {
    // Neither list is sorted here, so each must already be in order of position. Testing for the
    // end of the cuts first keeps plan.cut[c] in bounds. Kept ranges at 0 and 500 with a cut at
    // 300 come out as 0, 300, 500.
    const bool takeKept = c == plan.cut.size() ||
                          (k < plan.kept.size() && plan.kept[k].position <= plan.cut[c].position);
    if (takeKept) {
      AppendRange(out, "kept", plan.kept[k++]);
      out += "\n";
    } else {
      const repair::ByteRange& range = plan.cut[c++];
      AppendRange(out, "cut", range);
      out += std::string("  ") + repair::CutReasonName(range.reason);
      if (!range.why.empty()) out += ": " + range.why;
      out += "\n";
    }
  }

  out += "Streams:\n";
  for (const repair::StreamPlan& stream : plan.streams) AppendStream(out, stream);
  // Tests presence, not value: a drift of zero still gets its line.
  if (plan.drift) Append(out, "The streams' ends lie %.3f s apart.\n", *plan.drift);
  if (!plan.mended.empty()) {
    out += "Mended:\n";
    for (const std::string& line : plan.mended) out += "  " + line + "\n";
  }
  Append(out, "Output: %" PRIu64 " bytes, %s\n", plan.outputSize,
         plan.openDml ? "OpenDML (AVIX RIFFs and OpenDML indexes past 1 GiB)" : "AVI 1.0");

  // A result takes precedence over the dry run flag; with neither, the report ends at the output
  // line.
  if (outcome.result) {
    const WriteResult& result = *outcome.result;
    if (result.written) {
      out += "Wrote " + result.output;
      Append(out, ": %" PRIu64 " bytes in %.2f s.\n", result.writtenBytes,
             static_cast<double>(outcome.planNs + outcome.writeNs) / 1e9);
    } else {
      out += "Nothing written to " + result.output + ": " + result.error + "\n";
    }
  } else if (outcome.dryRun) {
    out += "Dry run: nothing written.\n";
  }
  return out;
}

}  // namespace avirepair
