#include "filecheck/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "filecheck/finding_label.h"
#include "filecheck/svg_document.h"

namespace filecheck {

namespace {

// Points drawn per stream and keyframes marked: enough for the eye, small on disk.
constexpr size_t kPointsPerStream = 1500;
constexpr size_t kKeyMarksPerStream = 400;
constexpr size_t kOutsideMarksPerStream = 100;
constexpr size_t kFindingsDrawn = 40;
constexpr size_t kBitrateBins = 2000;
constexpr size_t kBitratePanels = 6;
constexpr size_t kBoundariesDrawn = 16;
constexpr size_t kLabelChars = 52;

// No red, orange or grey among the streams' colours: those are the severities'.
const char* const kColours[] = {"#1f77b4", "#2ca02c", "#9467bd", "#17becf",
                                "#8c564b", "#e377c2", "#bcbd22", "#393b79"};
const char* const kErrorColour = "#d00000";
const char* const kWarningColour = "#e08000";
const char* const kInfoColour = "#808080";
// Text drawn over lines keeps a white edge, so that it reads on any of them.
const char* const kHalo = " stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\"";

struct Point {
  double x, y;
};

struct Box {
  double left, top, width, height;
  double Right() const { return left + width; }
  double Bottom() const { return top + height; }
};

// Where each part of the picture lies.
constexpr Box kPositionsBox{80, 58, 560, 286};
constexpr double kBitrateTop = 392;
constexpr double kBitrateBottom = 590;
constexpr double kPanelGap = 6;
constexpr double kSideLeft = 662;
constexpr double kSideRight = 950;

const char* StreamColour(size_t s) {
  return kColours[s % (sizeof(kColours) / sizeof(kColours[0]))];
}

const char* SeverityColour(Severity severity) {
  return severity == Severity::kError     ? kErrorColour
         : severity == Severity::kWarning ? kWarningColour
                                          : kInfoColour;
}

std::string Fill(const char* colour) { return std::string(" fill=\"") + colour + "\""; }

std::string Shortened(const std::string& text, size_t chars) {
  if (text.size() <= chars) return text;
  // Cut on a character's first byte, so that no UTF-8 sequence is split.
  size_t cut = chars;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "\xE2\x80\xA6";
}

// A step of 1, 2 or 5 times a power of ten that cuts range into about count parts, and the
// decimals its multiples need. No logarithms: their last bit differs between C libraries.
struct Step {
  double value;
  int decimals;
};
Step NiceStep(double range, int count) {
  if (!(range > 0)) return {1, 0};
  const double raw = range / count;
  double power = 1;
  int decimals = 0;
  while (power * 10 <= raw && power < 1e300) power *= 10;
  while (power > raw && power > 1e-300) {
    power /= 10;
    ++decimals;
  }
  const double fraction = raw / power;
  const double step = (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * power;
  return {step, step >= 1 ? 0 : std::min(decimals, 3)};
}

// The smallest of 1, 1.5, 2, 3, 4, 5, 6 or 8 times a power of ten that holds value.
double NiceCeiling(double value) {
  if (!(value > 0)) return 1;
  double power = 1;
  while (power * 10 <= value && power < 1e300) power *= 10;
  while (power > value && power > 1e-300) power /= 10;
  for (const double m : {1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0}) {
    if (m * power >= value) return m * power;
  }
  return 10 * power;
}

std::string RateText(double bitsPerSecond) {
  if (bitsPerSecond >= 1e9) return Decimal(bitsPerSecond / 1e9, 1) + " Gbit/s";
  if (bitsPerSecond >= 1e6) return Decimal(bitsPerSecond / 1e6, 1) + " Mbit/s";
  if (bitsPerSecond >= 1e3) return Decimal(bitsPerSecond / 1e3, 1) + " kbit/s";
  return Decimal(bitsPerSecond, 0) + " bit/s";
}

std::string StreamName(const FileLayout& layout, size_t s) {
  std::string name = "stream " + std::to_string(s);
  if (s < layout.streams.size()) {
    const uint32_t type = layout.streams[s].type;
    std::string fcc;
    for (int i = 0; i < 4; ++i) {
      const char c = static_cast<char>((type >> (8 * i)) & 0xFF);
      fcc += c >= 0x20 && c < 0x7F ? c : '?';
    }
    name += " (" + fcc + ")";
  }
  return name;
}

std::string FormName(uint32_t form) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((form >> (8 * i)) & 0xFF);
    name += c >= 0x20 && c < 0x7F ? c : '?';
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Seconds that one entry lasts on its stream's time line.
double EntrySeconds(const FileLayout& layout, const TimedEntry& entry) {
  if (entry.stream >= layout.streams.size()) return 0;
  const StreamHeader& stream = layout.streams[entry.stream];
  const uint64_t units = stream.sampleSize > 0 ? entry.size / stream.sampleSize : 1;
  return StreamSeconds(stream, units) - StreamSeconds(stream, 0);
}

// What is drawn, worked out once: the entries (the index's, or without one the chunks of
// "movi", which then stand in on the same time lines), how far each axis reaches and the
// file's landmarks on the position axis.
struct Scene {
  const FileLayout* layout = nullptr;
  std::vector<TimedEntry> fallback;
  const std::vector<TimedEntry>* timeline = nullptr;
  const std::vector<TimedEntry>* outside = nullptr;  // entries whose chunk is not in the file
  bool fromIndex = true;
  double timeEnd = 1;
  std::vector<size_t> perStream;
  std::vector<size_t> outsidePerStream;
  std::vector<size_t> keysPerStream;
  uint64_t declaredEnd = 0;  // the farthest end a RIFF declares
  double axisBytes = 1;      // the top of the position axis
  const char* indexName = "none";
};

Scene MakeScene(const CheckResult& check) {
  Scene scene;
  const FileLayout& layout = check.layout;
  scene.layout = &layout;
  const size_t streams = layout.streams.size();
  scene.timeline = &check.timeline;
  if (check.timeline.empty()) {
    scene.fromIndex = false;
    std::vector<uint64_t> units(streams);
    for (const ChunkAt& chunk : layout.moviChunks) {
      if (chunk.stream >= streams) continue;
      const StreamHeader& stream = layout.streams[chunk.stream];
      scene.fallback.push_back({chunk.position, StreamSeconds(stream, units[chunk.stream]),
                                chunk.size, static_cast<uint16_t>(chunk.stream), false});
      units[chunk.stream] += stream.sampleSize > 0 ? chunk.size / stream.sampleSize : 1;
    }
    scene.timeline = &scene.fallback;
  }
  scene.outside = &check.outside;
  scene.perStream.assign(streams, 0);
  scene.outsidePerStream.assign(streams, 0);
  scene.keysPerStream.assign(streams, 0);
  for (const TimedEntry& entry : check.outside) {
    if (entry.stream < streams) ++scene.outsidePerStream[entry.stream];
  }
  double timeEnd = 0;
  for (const TimedEntry& entry : *scene.timeline) {
    if (entry.stream >= streams) continue;
    timeEnd = std::max(timeEnd, entry.time + EntrySeconds(layout, entry));
    ++scene.perStream[entry.stream];
    if (entry.key) ++scene.keysPerStream[entry.stream];
  }
  scene.timeEnd = timeEnd > 0 ? timeEnd : 1;
  for (const RiffAt& riff : layout.riffs) scene.declaredEnd = std::max(scene.declaredEnd, riff.end);
  // A cut file's axis reaches its declared end, so that what is missing shows; a size field
  // of garbage must not squeeze the file into a strip at the bottom.
  const double fileBytes = std::max(static_cast<double>(layout.fileSize), 1.0);
  scene.axisBytes =
      std::max(fileBytes, std::min(static_cast<double>(scene.declaredEnd), 2 * fileBytes));
  scene.indexName = layout.openDml ? "OpenDML" : layout.hasIdx1 ? "idx1" : "none";
  return scene;
}

// The position axis' unit: bytes, kB, MB or GB, whichever keeps its labels short.
struct ByteUnit {
  double bytes;
  const char* name;
};
ByteUnit UnitFor(double bytes) {
  if (bytes < 1e4) return {1, "bytes"};
  if (bytes < 1e7) return {1e3, "kB"};
  if (bytes < 1e10) return {1e6, "MB"};
  return {1e9, "GB"};
}

double PositionY(const Scene& scene, double position) {
  const Box& box = kPositionsBox;
  return box.Bottom() - box.height * std::min(1.0, position / scene.axisBytes);
}

double TimeX(const Scene& scene, const Box& box, double time) {
  return box.left + box.width * std::max(0.0, std::min(1.0, time / scene.timeEnd));
}

void Frame(SvgDocument& svg, const Box& box) {
  svg.Rect(box.left, box.top, box.width, box.height,
           "class=\"frame\" fill=\"none\" stroke=\"#444\"");
}

// Ticks and grid lines of the time axis along box; labels only when labelled.
void TimeTicks(SvgDocument& svg, const Scene& scene, const Box& box, bool labelled) {
  const Step step = NiceStep(scene.timeEnd, 10);
  for (int i = 0; i <= 20 && i * step.value <= scene.timeEnd * 1.0001; ++i) {
    const double x = TimeX(scene, box, i * step.value);
    svg.Line(x, box.top, x, box.Bottom(), "#eee");
    if (!labelled) continue;
    svg.Line(x, box.Bottom(), x, box.Bottom() + 4, "#444");
    svg.Text(x, box.Bottom() + 15, Decimal(i * step.value, step.decimals), "middle");
  }
}

// A title turned along the left edge, clear of the tick labels.
void SideTitle(SvgDocument& svg, double middle, const std::string& text) {
  const std::string x = Tenths(14);
  const std::string y = Tenths(middle);
  svg.Text(14, middle, text, "middle", " transform=\"rotate(-90 " + x + " " + y + ")\"");
}

void PositionAxis(SvgDocument& svg, const Scene& scene) {
  const Box& box = kPositionsBox;
  const ByteUnit unit = UnitFor(scene.axisBytes);
  const Step step = NiceStep(scene.axisBytes / unit.bytes, 6);
  for (int i = 0; i <= 12 && i * step.value * unit.bytes <= scene.axisBytes * 1.0001; ++i) {
    const double y = PositionY(scene, i * step.value * unit.bytes);
    svg.Line(box.left - 4, y, box.left, y, "#444");
    svg.Line(box.left, y, box.Right(), y, "#eee");
    svg.Text(box.left - 6, y + 4, Decimal(i * step.value, step.decimals), "end");
  }
  TimeTicks(svg, scene, box, true);
  svg.Text(box.left + box.width / 2, box.Bottom() + 30, "time (s)", "middle");
  SideTitle(svg, box.top + box.height / 2, std::string("file position (") + unit.name + ")");
}

// What the file lacks of its declared length, shaded from its end up to the declared end.
bool DrawMissing(SvgDocument& svg, const Scene& scene) {
  const FileLayout& layout = *scene.layout;
  if (scene.declaredEnd <= layout.fileSize) return false;
  const Box& box = kPositionsBox;
  const double top = PositionY(scene, static_cast<double>(scene.declaredEnd));
  const double bottom = PositionY(scene, static_cast<double>(layout.fileSize));
  svg.Rect(box.left, top, box.width, bottom - top,
           "class=\"missing\" fill=\"#f2d0d0\" fill-opacity=\"0.6\"");
  svg.Line(box.left, bottom, box.Right(), bottom, kErrorColour, " stroke-width=\"1.5\"");
  const bool beyond = static_cast<double>(scene.declaredEnd) > scene.axisBytes;
  std::string text = "missing: " + SizeText(scene.declaredEnd - layout.fileSize) +
                     " declared after the file's last byte";
  if (beyond) text += ", reaching past the top";
  const double y = bottom - top >= 16 ? (top + bottom) / 2 + 4 : bottom - 4;
  svg.Text(box.left + box.width / 2, std::max(y, box.top + 12), text, "middle",
           Fill(kErrorColour) + kHalo);
  return true;
}

// The lists of the file on the position axis, where the walk found them: each "movi", the idx1
// after the first one, and each further RIFF where it begins.
void DrawBoundaries(SvgDocument& svg, const Scene& scene) {
  const FileLayout& layout = *scene.layout;
  const Box& box = kPositionsBox;
  // A label close above the one before goes beside it.
  double lastY = -100;
  double nextX = box.left + 4;
  const auto mark = [&](double position, const std::string& name) {
    const double y = PositionY(scene, position);
    svg.Line(box.left - 10, y, box.Right(), y, "#666",
             " class=\"boundary\" stroke-dasharray=\"2 2\"");
    const double labelY = std::max(y - 3, box.top + 10);
    const double x = std::fabs(labelY - lastY) < 10 ? nextX : box.left + 4;
    svg.Text(x, labelY, name, "start", std::string(" font-size=\"9\" fill=\"#444\"") + kHalo);
    lastY = labelY;
    nextX = x + 5.5 * static_cast<double>(name.size()) + 6;
  };
  size_t drawn = 0;
  for (size_t r = 0; r < layout.riffs.size() && drawn < kBoundariesDrawn; ++r) {
    const RiffAt& riff = layout.riffs[r];
    const uint64_t riffEnd = r + 1 < layout.riffs.size() ? layout.riffs[r + 1].position
                                                         : std::min(riff.end, layout.fileSize);
    if (r > 0) {
      mark(static_cast<double>(riff.position), "RIFF '" + FormName(riff.form) + "'");
      ++drawn;
    }
    // The bounds the walk recorded: each "movi" of this RIFF where its header stands.
    for (const MoviAt& movi : layout.moviLists) {
      if (movi.riff != r || drawn >= kBoundariesDrawn) continue;
      mark(static_cast<double>(movi.position), "movi");
      ++drawn;
    }
    if (r == 0 && layout.hasIdx1 && layout.idx1Position < riffEnd) {
      mark(static_cast<double>(layout.idx1Position), "idx1");
      ++drawn;
    }
  }
}

// Findings where they lie in the file: a line at the position, a label with the severity and
// the key figure at its right end, pushed down where labels would overlap.
void DrawFindings(SvgDocument& svg, const Scene& scene, const std::vector<Finding>& findings) {
  const Box& box = kPositionsBox;
  struct Label {
    double y;
    const Finding* finding;
  };
  std::vector<Label> labels;
  for (const Finding& finding : findings) {
    if (!finding.position || labels.size() == kFindingsDrawn) continue;
    const double y = PositionY(scene, static_cast<double>(*finding.position));
    const char* colour = SeverityColour(finding.severity);
    svg.Line(box.left, y, box.Right(), y, colour,
             std::string(" class=\"finding ") + SeverityName(finding.severity) +
                 "\" stroke-dasharray=\"6 3\"");
    labels.push_back({y, &finding});
  }
  std::stable_sort(labels.begin(), labels.end(),
                   [](const Label& a, const Label& b) { return a.y < b.y; });
  double next = box.top + 11;
  size_t unlabelled = 0;
  for (const Label& label : labels) {
    const double y = std::max(label.y - 3, next);
    if (y > box.Bottom() - 3) {
      ++unlabelled;
      continue;
    }
    next = y + 12;
    svg.Text(box.Right() - 4, y, Shortened(FindingLabel(*label.finding), kLabelChars), "end",
             " class=\"finding-label\"" + Fill(SeverityColour(label.finding->severity)) + kHalo);
  }
  if (unlabelled > 0) {
    svg.Text(box.Right() - 4, box.Bottom() - 4, "+" + std::to_string(unlabelled) + " more findings",
             "end", Fill("#444") + kHalo);
  }
}

// Each stream's packets by file position against time, thinned to kPointsPerStream points, its
// keyframes marked when not every packet is one. An entry past the top of the axis (outside
// the file) breaks the line and is marked at the top edge. Returns whether keyframes were
// marked and how many entries lie outside.
struct Drawn {
  bool keysMarked = false;
  uint64_t outside = 0;
};
Drawn DrawPositions(SvgDocument& svg, const Scene& scene) {
  const Box& box = kPositionsBox;
  bool keysMarked = false;
  uint64_t outside = 0;
  for (size_t s = 0; s < scene.perStream.size(); ++s) {
    if (scene.perStream[s] == 0 && scene.outsidePerStream[s] == 0) continue;
    const char* colour = StreamColour(s);
    const size_t step = (scene.perStream[s] + kPointsPerStream - 1) / kPointsPerStream;
    const size_t keyStep = (scene.keysPerStream[s] + kKeyMarksPerStream - 1) / kKeyMarksPerStream;
    const bool markKeys = scene.keysPerStream[s] < scene.perStream[s];
    std::string line;
    std::string keys;
    std::string edge;
    size_t seen = 0;
    size_t keysSeen = 0;
    uint64_t outsideHere = 0;
    // A stretch of one point between entries outside still shows, as a dot.
    size_t stretch = 0;
    Point last{0, 0};
    const auto endStretch = [&] {
      if (stretch == 1) {
        line += "L" + svg.Point(last.x + 1.5 <= box.Right() ? last.x + 1.5 : last.x - 1.5, last.y);
      }
      stretch = 0;
    };
    for (const TimedEntry& entry : *scene.timeline) {
      if (entry.stream != s) continue;
      const double at = TimeX(scene, box, entry.time);
      const double x = std::max(box.left + 4, std::min(at, box.Right() - 4));
      if (entry.position == kNoPosition || static_cast<double>(entry.position) > scene.axisBytes) {
        if (outsideHere++ %
                ((scene.perStream[s] + kOutsideMarksPerStream - 1) / kOutsideMarksPerStream) ==
            0) {
          edge += "M" + svg.Point(x, box.top) + "L" + svg.Point(x + 4, box.top + 7) + "L" +
                  svg.Point(x - 4, box.top + 7) + "Z";
        }
        endStretch();
        continue;
      }
      const double y = PositionY(scene, static_cast<double>(entry.position));
      if (seen++ % step == 0) {
        line += (stretch > 0 ? "L" : "M") + svg.Point(at, y);
        ++stretch;
        last = {at, y};
      }
      if (markKeys && entry.key && keysSeen++ % keyStep == 0) {
        // Kept inside the box at its edges.
        const double tip = std::max(box.top, std::min(y - 5, box.Bottom() - 8));
        keys += "M" + svg.Point(x, tip) + "L" + svg.Point(x + 4, tip + 8) + "L" +
                svg.Point(x - 4, tip + 8) + "Z";
      }
    }
    endStretch();
    // The entries that point outside the file, at their time on the top edge.
    const size_t outsideStep =
        (scene.outsidePerStream[s] + kOutsideMarksPerStream - 1) / kOutsideMarksPerStream;
    size_t outsideSeen = 0;
    for (const TimedEntry& entry : *scene.outside) {
      if (entry.stream != s) continue;
      ++outsideHere;
      if (outsideSeen++ % outsideStep != 0) continue;
      const double x =
          std::max(box.left + 4, std::min(TimeX(scene, box, entry.time), box.Right() - 4));
      edge += "M" + svg.Point(x, box.top) + "L" + svg.Point(x + 4, box.top + 7) + "L" +
              svg.Point(x - 4, box.top + 7) + "Z";
    }
    outside += outsideHere;
    if (!line.empty()) {
      svg.Raw("<path class=\"positions\" fill=\"none\" stroke=\"" + std::string(colour) +
              "\" stroke-width=\"1.5\" stroke-linecap=\"round\" d=\"" + line + "\"/>\n");
    }
    if (!keys.empty()) {
      keysMarked = true;
      svg.Raw("<path class=\"keyframes\" fill=\"" + std::string(colour) +
              "\" stroke=\"black\" stroke-width=\"0.5\" d=\"" + keys + "\"/>\n");
    }
    if (!edge.empty()) {
      svg.Raw("<path class=\"outside\" fill=\"" + std::string(kErrorColour) + "\" stroke=\"" +
              colour + "\" stroke-width=\"1\" d=\"" + edge + "\"/>\n");
    }
  }
  return {keysMarked, outside};
}

// A stream's bits per bin, each entry's spread over the time it lasts: a chunk that straddles
// two bins counts in both. An entry of no duration counts where it starts. O(1) per entry: the
// bins an entry covers whole are summed from a difference of rates.
void SpreadBits(const Scene& scene, size_t s, double binSeconds, std::vector<double>& bits) {
  const size_t bins = bits.size();
  std::fill(bits.begin(), bits.end(), 0.0);
  std::vector<double> rateSteps(bins + 1, 0.0);
  const auto binOf = [&](double time) {
    return std::min(bins - 1, static_cast<size_t>(std::max(0.0, time) / binSeconds));
  };
  for (const TimedEntry& entry : *scene.timeline) {
    if (entry.stream != s) continue;
    const double total = entry.size * 8.0;
    const double start = entry.time;
    const double end = std::min(scene.timeEnd, start + EntrySeconds(*scene.layout, entry));
    const size_t first = binOf(start);
    const size_t last = binOf(end);
    if (!(end > start) || first == last) {
      bits[first] += total;
      continue;
    }
    const double rate = total / (end - start);
    bits[first] += rate * ((first + 1) * binSeconds - start);
    bits[last] += rate * (end - last * binSeconds);
    rateSteps[first + 1] += rate;
    rateSteps[last] -= rate;
  }
  double rate = 0;
  for (size_t b = 0; b < bins; ++b) {
    rate += rateSteps[b];
    bits[b] += rate * binSeconds;
  }
}

// Each stream's bitrate, in bins of a second (wider for a long file), each bin over its true
// width: the last one ends where the streams end.
void DrawBitrate(SvgDocument& svg, const Scene& scene) {
  const size_t streams = scene.perStream.size();
  std::vector<size_t> drawn;
  for (size_t s = 0; s < streams; ++s) {
    if (scene.perStream[s] > 0 && drawn.size() < kBitratePanels) drawn.push_back(s);
  }
  const Box& top = kPositionsBox;
  const double binSeconds = std::max(1.0, std::ceil(scene.timeEnd / kBitrateBins));
  const size_t bins =
      std::max<size_t>(1, static_cast<size_t>(std::ceil(scene.timeEnd / binSeconds)));
  svg.Text(top.left + top.width / 2, kBitrateBottom + 30,
           binSeconds > 1 ? "time (s), bitrate over " + Decimal(binSeconds, 0) + " s" : "time (s)",
           "middle");
  SideTitle(svg, (kBitrateTop + kBitrateBottom) / 2, "bitrate, a panel per stream");
  if (drawn.empty()) {
    const Box box{top.left, kBitrateTop, top.width, kBitrateBottom - kBitrateTop};
    Frame(svg, box);
    TimeTicks(svg, scene, box, true);
    svg.Text(box.left + box.width / 2, box.top + box.height / 2, "no packets", "middle",
             Fill("#444"));
    return;
  }
  const double panelHeight =
      (kBitrateBottom - kBitrateTop - kPanelGap * static_cast<double>(drawn.size() - 1)) /
      static_cast<double>(drawn.size());
  std::vector<double> bits(bins);
  for (size_t p = 0; p < drawn.size(); ++p) {
    const size_t s = drawn[p];
    const Box box{top.left, kBitrateTop + p * (panelHeight + kPanelGap), top.width, panelHeight};
    SpreadBits(scene, s, binSeconds, bits);
    std::vector<double> rates(bins);
    double peak = 0;
    for (size_t b = 0; b < bins; ++b) {
      const double width = std::min(scene.timeEnd, (b + 1) * binSeconds) - b * binSeconds;
      rates[b] = width > 0 ? bits[b] / width : 0;
      peak = std::max(peak, rates[b]);
    }
    // Headroom above the peak keeps the line clear of the panel's name, 14 px high.
    const double ceiling =
        NiceCeiling(peak * std::max(1.3, box.height / std::max(1.0, box.height - 14)));
    Frame(svg, box);
    TimeTicks(svg, scene, box, p + 1 == drawn.size());
    svg.Line(box.left - 4, box.top, box.left, box.top, "#444");
    svg.Line(box.left - 4, box.Bottom(), box.left, box.Bottom(), "#444");
    svg.Text(box.left - 6, box.top + 9, RateText(ceiling), "end", " font-size=\"9\"");
    // In a low panel the "0" would touch the next panel's top label.
    if (box.height >= 48) svg.Text(box.left - 6, box.Bottom(), "0", "end", " font-size=\"9\"");
    std::string points;
    for (size_t b = 0; b < bins; ++b) {
      const double x0 = TimeX(scene, box, b * binSeconds);
      const double x1 = TimeX(scene, box, std::min(scene.timeEnd, (b + 1) * binSeconds));
      const double y = box.Bottom() - box.height * rates[b] / ceiling;
      points += svg.Point(x0, y) + svg.Point(x1, y);
    }
    const char* colour = StreamColour(s);
    svg.Raw("<polyline class=\"bitrate\" fill=\"none\" stroke=\"" + std::string(colour) +
            "\" stroke-width=\"1.2\" points=\"" + points + "\"/>\n");
    svg.Text(box.left + 4, box.top + 10, StreamName(*scene.layout, s) + ", peak " + RateText(peak),
             "start", " font-size=\"9\"" + Fill(colour) + kHalo);
  }
  size_t withPackets = 0;
  for (size_t s = 0; s < streams; ++s) withPackets += scene.perStream[s] > 0 ? 1 : 0;
  if (withPackets > drawn.size()) {
    svg.Text(top.Right(), kBitrateBottom + 30,
             std::to_string(withPackets - drawn.size()) + " more streams not drawn", "end");
  }
}

// The legend: each stream's colour and name, then the marks that the picture uses. Returns
// where it ends.
double DrawLegend(SvgDocument& svg, const Scene& scene, const Drawn& drawn, bool missing) {
  const FileLayout& layout = *scene.layout;
  const size_t streams = scene.perStream.size();
  double y = kPositionsBox.top + 6;
  const double x = kSideLeft;
  for (size_t s = 0; s < streams && s < 12; ++s) {
    svg.Line(x, y, x + 18, y, StreamColour(s), " class=\"legend-stream\" stroke-width=\"3\"");
    svg.Text(x + 24, y + 4,
             StreamName(layout, s) + (scene.perStream[s] == 0
                                          ? ", no packets"
                                          : ", " + std::to_string(scene.perStream[s]) +
                                                (scene.fromIndex ? " entries" : " chunks")));
    y += 16;
  }
  if (streams > 12) {
    svg.Text(x + 24, y + 4, std::to_string(streams - 12) + " more streams");
    y += 16;
  }
  if (drawn.keysMarked) {
    svg.Raw(
        "<path class=\"legend-keyframe\" fill=\"#888\" stroke=\"black\" stroke-width=\"0.5\" "
        "d=\"M" +
        svg.Point(x + 9, y - 5) + "L" + svg.Point(x + 13, y + 3) + "L" + svg.Point(x + 5, y + 3) +
        "Z\"/>\n");
    svg.Text(x + 24, y + 4, "keyframe");
    y += 16;
  }
  for (const Severity severity : {Severity::kError, Severity::kWarning, Severity::kInfo}) {
    svg.Line(x, y, x + 18, y, SeverityColour(severity), " stroke-dasharray=\"6 3\"");
    svg.Text(x + 24, y + 4, std::string(SeverityName(severity)) + " at its position");
    y += 16;
  }
  svg.Line(x, y, x + 18, y, "#666", " stroke-dasharray=\"2 2\"");
  svg.Text(x + 24, y + 4, "where a list begins");
  y += 16;
  if (missing) {
    svg.Rect(x, y - 5, 18, 10, "fill=\"#f2d0d0\"");
    svg.Text(x + 24, y + 4, "declared, not in the file");
    y += 16;
  }
  if (drawn.outside > 0) {
    svg.Raw("<path fill=\"" + std::string(kErrorColour) + "\" d=\"M" + svg.Point(x + 9, y - 4) +
            "L" + svg.Point(x + 13, y + 3) + "L" + svg.Point(x + 5, y + 3) + "Z\"/>\n");
    svg.Text(x + 24, y + 4,
             std::to_string(drawn.outside) +
                 (drawn.outside == 1 ? " entry points" : " entries point") + " outside the file,",
             "start", " class=\"outside-note\"" + Fill(kErrorColour));
    svg.Text(x + 24, y + 18, "marked at the top edge", "start", Fill(kErrorColour));
    y += 30;
  }
  if (!scene.fromIndex) {
    svg.Text(x, y + 4, layout.openDml || layout.hasIdx1 ? "No usable index:" : "No index:", "start",
             " class=\"no-index-note\" font-weight=\"bold\"");
    svg.Text(x, y + 18, "the chunks of 'movi' stand in, in file order;");
    svg.Text(x, y + 32, "no keyframes are known");
    y += 44;
  }
  return y;
}

// The findings that name no byte of the file, in a box of their own under the legend.
void DrawUnplaced(SvgDocument& svg, const std::vector<Finding>& findings, double top) {
  size_t count = 0;
  for (const Finding& finding : findings) count += finding.position ? 0 : 1;
  if (count == 0) return;
  const double lineHeight = 14;
  const double bottom = kPlotHeight - 12;
  const size_t fits = static_cast<size_t>(std::max(0.0, (bottom - top - 26) / lineHeight));
  const size_t shown = count <= fits ? count : fits > 0 ? fits - 1 : 0;
  const double height = 26 + lineHeight * static_cast<double>(shown + (shown < count ? 1 : 0));
  svg.Rect(kSideLeft - 6, top, kSideRight - kSideLeft + 6, height,
           "class=\"unplaced\" fill=\"#fafafa\" stroke=\"#888\"");
  svg.Text(kSideLeft, top + 15, "Findings without a position", "start", " font-weight=\"bold\"");
  double y = top + 15 + lineHeight;
  size_t listed = 0;
  for (const Finding& finding : findings) {
    if (finding.position) continue;
    if (listed == shown) break;
    ++listed;
    std::string text = FindingLabel(finding);
    if (finding.stream) text += ", stream " + std::to_string(*finding.stream);
    svg.Text(
        kSideLeft, y, Shortened(text, kLabelChars - 6), "start",
        " class=\"unplaced-finding\" font-size=\"10\"" + Fill(SeverityColour(finding.severity)));
    y += lineHeight;
  }
  if (shown < count) {
    svg.Text(kSideLeft, y, "+" + std::to_string(count - shown) + " more", "start",
             " font-size=\"10\"");
  }
}

void DrawTitle(SvgDocument& svg, const Scene& scene, const CheckResult& check,
               const std::string& fileName) {
  const FileLayout& layout = *scene.layout;
  svg.Text(kPositionsBox.left, 22, Shortened(fileName, 90), "start",
           " class=\"title\" font-size=\"15\" font-weight=\"bold\"");
  std::string facts =
      SizeText(layout.fileSize) + ", " +
      (scene.timeline->empty() ? std::string("no packets") : SecondsText(scene.timeEnd)) +
      ", index: " + scene.indexName;
  if (scene.fromIndex) {
    facts += " (" + std::to_string(layout.indexEntriesSeen) + " entries)";
  } else if (layout.openDml || layout.hasIdx1) {
    facts += " (no usable entries)";
  }
  if (check.worst) {
    size_t errors = 0;
    size_t warnings = 0;
    for (const Finding& finding : check.findings) {
      errors += finding.severity == Severity::kError ? 1 : 0;
      warnings += finding.severity == Severity::kWarning ? 1 : 0;
    }
    const auto counted = [](size_t n, const char* word) {
      return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    facts += "; " + counted(errors, "error") + ", " + counted(warnings, "warning") + ", " +
             std::to_string(check.findings.size() - errors - warnings) + " info";
  } else {
    facts += "; no findings";
  }
  svg.Text(kPositionsBox.left, 40, facts, "start", " class=\"facts\" fill=\"#333\"");
}

}  // namespace

std::string PlotSvg(const CheckResult& check, const std::string& fileName) {
  const Scene scene = MakeScene(check);
  SvgDocument svg(kPlotWidth, kPlotHeight);
  DrawTitle(svg, scene, check, fileName);
  PositionAxis(svg, scene);
  const bool missing = DrawMissing(svg, scene);
  DrawBoundaries(svg, scene);
  const Drawn drawn = DrawPositions(svg, scene);
  DrawFindings(svg, scene, check.findings);
  Frame(svg, kPositionsBox);
  DrawBitrate(svg, scene);
  const double legendEnd = DrawLegend(svg, scene, drawn, missing);
  DrawUnplaced(svg, check.findings, legendEnd + 8);
  return svg.Close();
}

}  // namespace filecheck
