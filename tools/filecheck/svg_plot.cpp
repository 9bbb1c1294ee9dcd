#include "filecheck/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace filecheck {

namespace {

// Points drawn per stream and keyframes marked: enough for the eye, small on disk.
constexpr size_t kPointsPerStream = 1500;
constexpr size_t kKeyMarksPerStream = 400;
constexpr size_t kFindingsDrawn = 40;
constexpr size_t kBitrateBins = 2000;

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};

struct Box {
  double left, top, width, height;
};

std::string Num(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

// A step of 1, 2 or 5 times a power of ten that cuts range into about count parts.
double NiceStep(double range, int count) {
  if (!(range > 0)) return 1;
  const double raw = range / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / power;
  return (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * power;
}

std::string Label(double value) {
  char text[32];
  if (std::fabs(value) >= 1e6 || (value != 0 && std::fabs(value) < 0.01)) {
    std::snprintf(text, sizeof(text), "%.2g", value);
  } else if (value == std::floor(value)) {
    std::snprintf(text, sizeof(text), "%.0f", value);
  } else {
    std::snprintf(text, sizeof(text), "%.2f", value);
  }
  return text;
}

class Svg {
 public:
  void Open() {
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kPlotWidth) +
            "\" height=\"" + std::to_string(kPlotHeight) + "\" viewBox=\"0 0 " +
            std::to_string(kPlotWidth) + " " + std::to_string(kPlotHeight) +
            "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out_ += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  }
  void Text(double x, double y, const std::string& text, const char* anchor = "start",
            const char* extra = "") {
    out_ += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" text-anchor=\"" + anchor + "\"" +
            extra + ">" + XmlEscape(text) + "</text>\n";
  }
  void Line(double x1, double y1, double x2, double y2, const char* stroke,
            const char* extra = "") {
    out_ += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
            Num(y2) + "\" stroke=\"" + stroke + "\"" + extra + "/>\n";
  }
  void Raw(const std::string& text) { out_ += text; }
  std::string Close() {
    out_ += "</svg>\n";
    return std::move(out_);
  }

 private:
  std::string out_;
};

void Axes(Svg& svg, const Box& box, double xMax, double yMax, const std::string& xLabel,
          const std::string& yLabel) {
  svg.Raw("<rect x=\"" + Num(box.left) + "\" y=\"" + Num(box.top) + "\" width=\"" + Num(box.width) +
          "\" height=\"" + Num(box.height) + "\" fill=\"none\" stroke=\"#444\"/>\n");
  const double xStep = NiceStep(xMax, 10);
  for (int i = 0; i <= 20 && i * xStep <= xMax * 1.0001; ++i) {
    const double x = box.left + box.width * (i * xStep / xMax);
    svg.Line(x, box.top + box.height, x, box.top + box.height + 4, "#444");
    svg.Line(x, box.top, x, box.top + box.height, "#eee");
    svg.Text(x, box.top + box.height + 16, Label(i * xStep), "middle");
  }
  const double yStep = NiceStep(yMax, 6);
  for (int i = 0; i <= 12 && i * yStep <= yMax * 1.0001; ++i) {
    const double y = box.top + box.height - box.height * (i * yStep / yMax);
    svg.Line(box.left - 4, y, box.left, y, "#444");
    svg.Line(box.left, y, box.left + box.width, y, "#eee");
    svg.Text(box.left - 6, y + 4, Label(i * yStep), "end");
  }
  svg.Text(box.left + box.width / 2, box.top + box.height + 32, xLabel, "middle");
  svg.Text(box.left - 48, box.top + box.height / 2, yLabel, "middle",
           (" transform=\"rotate(-90 " + Num(box.left - 48) + " " + Num(box.top + box.height / 2) +
            ")\"")
               .c_str());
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

// The entries to draw: the index's, or without an index the chunks of "movi", which then
// stand in on the same time lines.
const std::vector<TimedEntry>* TimelineOf(const CheckResult& check,
                                          std::vector<TimedEntry>& fallback) {
  const FileLayout& layout = check.layout;
  const std::vector<TimedEntry>* timeline = &check.timeline;
  if (timeline->empty()) {
    std::vector<uint64_t> units(layout.streams.size());
    for (const ChunkAt& chunk : layout.moviChunks) {
      if (chunk.stream >= units.size()) continue;
      const StreamHeader& stream = layout.streams[chunk.stream];
      fallback.push_back({chunk.position, StreamSeconds(stream, units[chunk.stream]), chunk.size,
                          static_cast<uint16_t>(chunk.stream), false});
      units[chunk.stream] += stream.sampleSize > 0 ? chunk.size / stream.sampleSize : 1;
    }
    timeline = &fallback;
  }
  return timeline;
}

// How far the time axis reaches, and each stream's entries and keyframes.
struct EntryCounts {
  double timeMax = 0;
  std::vector<size_t> perStream;
  std::vector<size_t> keysPerStream;
};

EntryCounts CountEntries(const std::vector<TimedEntry>& timeline, size_t streams) {
  double timeMax = 0;
  std::vector<size_t> perStream(streams);
  std::vector<size_t> keysPerStream(streams);
  for (const TimedEntry& entry : timeline) {
    timeMax = std::max(timeMax, entry.time);
    ++perStream[entry.stream];
    if (entry.key) ++keysPerStream[entry.stream];
  }
  timeMax = std::max(timeMax, 1.0);
  return {timeMax, std::move(perStream), std::move(keysPerStream)};
}

// Findings where they lie in the file.
void DrawFindings(Svg& svg, const Box& top, const std::vector<Finding>& findings,
                  double megabytes) {
  size_t drawn = 0;
  for (const Finding& finding : findings) {
    if (!finding.position || drawn == kFindingsDrawn) continue;
    ++drawn;
    const double y =
        top.top + top.height -
        top.height * std::min(1.0, static_cast<double>(*finding.position) / 1e6 / megabytes);
    const char* colour = finding.severity == Severity::kError     ? "#c00000"
                         : finding.severity == Severity::kWarning ? "#e08000"
                                                                  : "#808080";
    svg.Line(top.left, y, top.left + top.width, y, colour, " stroke-dasharray=\"6 3\"");
    svg.Text(top.left + top.width - 4, y - 3, finding.code, "end",
             (std::string(" fill=\"") + colour + "\"").c_str());
  }
}

// Each stream's packets by file position against time, thinned to kPointsPerStream points,
// its keyframes marked when not every packet is one.
void DrawPositions(Svg& svg, const Box& top, const std::vector<TimedEntry>& timeline,
                   const EntryCounts& counts, double megabytes) {
  const double timeMax = counts.timeMax;
  const std::vector<size_t>& perStream = counts.perStream;
  const std::vector<size_t>& keysPerStream = counts.keysPerStream;
  for (size_t s = 0; s < perStream.size(); ++s) {
    if (perStream[s] == 0) continue;
    const char* colour = kColours[s % (sizeof(kColours) / sizeof(kColours[0]))];
    const size_t step = (perStream[s] + kPointsPerStream - 1) / kPointsPerStream;
    const size_t keyStep = (keysPerStream[s] + kKeyMarksPerStream - 1) / kKeyMarksPerStream;
    std::string points;
    std::string keys;
    size_t seen = 0;
    size_t keysSeen = 0;
    for (const TimedEntry& entry : timeline) {
      if (entry.stream != s) continue;
      const double x = top.left + top.width * entry.time / timeMax;
      const double y = top.top + top.height -
                       top.height * (static_cast<double>(entry.position) / 1e6 / megabytes);
      if (seen++ % step == 0) points += Num(x) + "," + Num(y) + " ";
      if (entry.key && keysSeen++ % keyStep == 0 && keysPerStream[s] < perStream[s]) {
        keys += "M" + Num(x) + " " + Num(y - 5) + "l4 8h-8z";
      }
    }
    svg.Raw("<polyline fill=\"none\" stroke=\"" + std::string(colour) +
            "\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n");
    if (!keys.empty()) {
      svg.Raw("<path fill=\"" + std::string(colour) +
              "\" stroke=\"black\" stroke-width=\"0.5\" d=\"" + keys + "\"/>\n");
    }
  }
}

// Each stream's bitrate, in bins of a second, or wider for a long file.
struct Bitrate {
  double binSeconds;
  size_t bins;
  std::vector<std::vector<double>> kbits;  // by stream, then bin
  double kbitsMax;
};

Bitrate BinBitrate(const std::vector<TimedEntry>& timeline, size_t streams, double timeMax) {
  const double binSeconds = std::max(1.0, std::ceil(timeMax / kBitrateBins));
  const size_t bins = std::max<size_t>(1, static_cast<size_t>(std::ceil(timeMax / binSeconds)));
  std::vector<std::vector<double>> kbits(streams, std::vector<double>(bins, 0.0));
  double kbitsMax = 1;
  for (const TimedEntry& entry : timeline) {
    const size_t bin = std::min(bins - 1, static_cast<size_t>(entry.time / binSeconds));
    double& value = kbits[entry.stream][bin];
    value += entry.size * 8.0 / 1000.0 / binSeconds;
    kbitsMax = std::max(kbitsMax, value);
  }
  return {binSeconds, bins, std::move(kbits), kbitsMax};
}

void DrawBitrate(Svg& svg, const Box& bottom, const Bitrate& bitrate,
                 const std::vector<size_t>& perStream, double timeMax) {
  const double binSeconds = bitrate.binSeconds;
  const size_t bins = bitrate.bins;
  const std::vector<std::vector<double>>& kbits = bitrate.kbits;
  const double kbitsMax = bitrate.kbitsMax;
  for (size_t s = 0; s < perStream.size(); ++s) {
    if (perStream[s] == 0) continue;
    const char* colour = kColours[s % (sizeof(kColours) / sizeof(kColours[0]))];
    std::string points;
    for (size_t b = 0; b < bins; ++b) {
      const double x0 = bottom.left + bottom.width * std::min(1.0, b * binSeconds / timeMax);
      const double x1 = bottom.left + bottom.width * std::min(1.0, (b + 1) * binSeconds / timeMax);
      const double y = bottom.top + bottom.height - bottom.height * kbits[s][b] / kbitsMax;
      points += Num(x0) + "," + Num(y) + " " + Num(x1) + "," + Num(y) + " ";
    }
    svg.Raw("<polyline fill=\"none\" stroke=\"" + std::string(colour) +
            "\" stroke-width=\"1.2\" points=\"" + points + "\"/>\n");
  }
}

// The legend: each stream's colour and name, then the marks.
void DrawLegend(Svg& svg, const Box& top, const FileLayout& layout,
                const std::vector<size_t>& perStream) {
  const size_t streams = perStream.size();
  double y = 50;
  const double x = top.left + top.width + 16;
  for (size_t s = 0; s < streams && s < 16; ++s) {
    const char* colour = kColours[s % (sizeof(kColours) / sizeof(kColours[0]))];
    svg.Line(x, y, x + 18, y, colour, " stroke-width=\"3\"");
    svg.Text(x + 24, y + 4, StreamName(layout, s) + (perStream[s] == 0 ? ", no packets" : ""));
    y += 18;
  }
  svg.Raw("<path fill=\"#888\" stroke=\"black\" stroke-width=\"0.5\" d=\"M" + Num(x + 9) + " " +
          Num(y - 5) + "l4 8h-8z\"/>\n");
  svg.Text(x + 24, y + 4, "keyframe");
  y += 18;
  svg.Line(x, y, x + 18, y, "#c00000", " stroke-dasharray=\"6 3\"");
  svg.Text(x + 24, y + 4, "error");
  y += 18;
  svg.Line(x, y, x + 18, y, "#e08000", " stroke-dasharray=\"6 3\"");
  svg.Text(x + 24, y + 4, "warning");
  y += 18;
  svg.Line(x, y, x + 18, y, "#808080", " stroke-dasharray=\"6 3\"");
  svg.Text(x + 24, y + 4, "info");
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      out += '?';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A well-formed UTF-8 sequence of 2 to 4 bytes passes; anything else becomes U+FFFD.
      const size_t length = c >= 0xF0 && c < 0xF5   ? 4
                            : c >= 0xE0             ? 3
                            : c >= 0xC2 && c < 0xE0 ? 2
                                                    : 0;
      bool valid = length > 0 && text.size() - i >= length;
      for (size_t k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      }
      if (valid) {
        out.append(text, i, length);
        i += length - 1;
      } else {
        out += "\xEF\xBF\xBD";
      }
    }
  }
  return out;
}

std::string PlotSvg(const CheckResult& check, const std::string& title) {
  const FileLayout& layout = check.layout;
  std::vector<TimedEntry> fallback;
  const std::vector<TimedEntry>& timeline = *TimelineOf(check, fallback);
  const size_t streams = layout.streams.size();
  const EntryCounts counts = CountEntries(timeline, streams);
  const double timeMax = counts.timeMax;
  const double megabytes = std::max(static_cast<double>(layout.fileSize) / 1e6, 0.001);

  Svg svg;
  svg.Open();
  svg.Text(kPlotWidth / 2.0, 20, title, "middle", " font-size=\"14\"");
  const Box top{80, 40, 700, 340};
  const Box bottom{80, 450, 700, 130};
  Axes(svg, top, timeMax, megabytes, "time (s)", "file position (MB)");
  DrawFindings(svg, top, check.findings, megabytes);
  DrawPositions(svg, top, timeline, counts, megabytes);

  const Bitrate bitrate = BinBitrate(timeline, streams, timeMax);
  Axes(svg, bottom, timeMax, bitrate.kbitsMax,
       bitrate.binSeconds > 1 ? "time (s), bitrate over " + Label(bitrate.binSeconds) + " s"
                              : "time (s)",
       "bitrate (kbit/s)");
  DrawBitrate(svg, bottom, bitrate, counts.perStream, timeMax);

  DrawLegend(svg, top, layout, counts.perStream);
  return svg.Close();
}

}  // namespace filecheck
