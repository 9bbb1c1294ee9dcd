/*
 * Runs the file check on one input and aborts at the first broken promise. The extra bytes become
 * parser facts, which CheckFile takes along with the source. Its findings are tested before the
 * same result is drawn as SVG.
 */
#include "check_path.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "filecheck/findings.h"
#include "filecheck/svg_plot.h"
#include "format/little_endian.h"

namespace fuzzhost {

namespace {

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "file check: %s\n", what.c_str());
  std::abort();
}

}  // namespace

void RunFileCheck(IByteSource* source, uint64_t fileSize, uint64_t start, const uint8_t* extra,
                  size_t extraSize) {
  // Two tracks whose types and times come from the input, so that the rules meet any times.
  filecheck::ParserFacts facts;
  // Two tracks of 13 bytes; with fewer, extra is not read and no track is added.
  facts.opened = extraSize >= 26;
  for (size_t t = 0; facts.opened && t < 2; ++t) {
    filecheck::TrackFacts track;
    // 13 bytes a track, the two times overlapping.
    const uint8_t* p = extra + t * 13;
    // One byte gives both: 0x0E is type 2 with 3 packets.
    track.type = p[0] & 3;
    track.packets = p[0] >> 2;
    track.firstStart = static_cast<int64_t>(LoadLE64(p + 1));
    // Bytes 5 to 8 are also the high half of firstStart.
    track.lastStop = static_cast<int64_t>(LoadLE64(p + 5));
    facts.tracks.push_back(track);
  }
  const filecheck::CheckResult check = filecheck::CheckFile(source, fileSize, start, facts);
  for (const filecheck::Finding& finding : check.findings) {
    if (finding.code.empty() || finding.text.empty()) Broken("a finding without code or text");
  }
  if (!check.findings.empty() && !check.worst) Broken("findings without a worst severity");
  const std::string svg = filecheck::PlotSvg(check, "fuzz input");
  const std::string end = "</svg>\n";
  // The size test comes first, as the subtraction would wrap on a shorter text.
  if (svg.size() < end.size() || svg.compare(svg.size() - end.size(), end.size(), end) != 0) {
    Broken("the picture does not end as an SVG document");
  }
}

}  // namespace fuzzhost
