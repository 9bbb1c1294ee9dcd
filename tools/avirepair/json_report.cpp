/*
 * Builds the report as one ordered JSON document, so members come out in the order they are
 * assigned here. JsonReport passes the plan's ranges and streams through Ranges and Streams, adds
 * a result only when the outcome holds one, and puts the timing last. Durations are rounded by
 * Seconds on the way, and stream types become text through FourCC.
 */
#include "avirepair/json_report.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "avi_version.h"
#include "filecheck/fourcc_text.h"

namespace avirepair {

namespace {

using Json = nlohmann::ordered_json;

// Seconds to the microsecond: the digits past it tell nothing and would be all that differs
// between two builds' arithmetic.
double Seconds(double seconds) { return std::round(seconds * 1e6) / 1e6; }

// A FourCC as its four characters, or in hex when one is not printable.
std::string FourCC(uint32_t code) {
  std::string text = filecheck::FourCCText(code);
  // Six characters with a leading quote are a quoted code: 'H264' with its quotes becomes H264.
  // Text of any other shape is passed on as it is.
  if (text.size() == 6 && text.front() == '\'') text = text.substr(1, 4);
  return text;
}

Json Ranges(const std::vector<repair::ByteRange>& ranges, bool cut) {
  Json list = Json::array();
  for (const repair::ByteRange& range : ranges) {
    Json entry = {{"position", range.position}, {"size", range.size}};
    // Kept ranges leave these two members out altogether rather than giving them as null.
    if (cut) {
      entry["reason"] = repair::CutReasonName(range.reason);
      entry["why"] = range.why;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

Json Streams(const std::vector<repair::StreamPlan>& streams) {
  Json list = Json::array();
  for (const repair::StreamPlan& stream : streams) {
    list.push_back({{"stream", stream.stream},
                    {"type", FourCC(stream.type)},
                    {"codec", stream.codec},
                    {"chunks", stream.chunks},
                    {"bytes", stream.bytes},
                    {"keyframes", stream.keyframes},
                    {"seconds_before", Seconds(stream.secondsBefore)},
                    {"seconds_after", Seconds(stream.secondsAfter)},
                    {"length", stream.lengthUnits},
                    {"key_source", KeySourceName(stream.keySource)},
                    {"key_source_text", stream.keySourceText}});
  }
  return list;
}

}  // namespace

std::string JsonReport(const Outcome& outcome) {
  const repair::Plan& plan = outcome.plan;
  Json document;
  document["version"] = AVI_VERSION;
  document["input"] = {{"path", outcome.input}, {"size", plan.inputSize}};
  document["dry_run"] = outcome.dryRun;
  document["repairable"] = plan.repairable;
  if (!plan.repairable) document["why_not"] = plan.whyNot;
  document["nothing_to_repair"] = plan.nothingToRepair;
  Json summary;
  summary["kept"] = Ranges(plan.kept, false);
  summary["cut"] = Ranges(plan.cut, true);
  summary["streams"] = Streams(plan.streams);
  // The member is present either way: null when the plan holds no drift, which keeps that case
  // apart from a drift of 0.
  summary["drift"] = plan.drift ? Json(Seconds(*plan.drift)) : Json(nullptr);
  summary["mended"] = plan.mended;
  summary["output_size"] = plan.outputSize;
  summary["open_dml"] = plan.openDml;
  document["plan"] = std::move(summary);
  if (outcome.result) {
    const WriteResult& result = *outcome.result;
    Json written = {{"output", result.output}, {"written", result.written}};
    // A result carries either written_bytes or error, never both, and the written flag tells a
    // reader which to expect.
    if (result.written) {
      written["written_bytes"] = result.writtenBytes;
    } else {
      written["error"] = result.error;
    }
    document["result"] = std::move(written);
  }
  Json timing = {{"plan_ns", outcome.planNs}};
  if (outcome.result) timing["write_ns"] = outcome.writeNs;
  document["timing"] = std::move(timing);
  // The replace handler turns bytes that are not valid UTF-8, which a path may hold, into U+FFFD;
  // the default handler would throw and lose the whole report.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace avirepair
