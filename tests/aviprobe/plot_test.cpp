// aviprobe --plot: the picture's structure on small byte fixtures, read back from the SVG text.
// Everything drawn lies inside its box; the title names the file, not its folder; the findings
// are labelled, those without a position listed apart; the bitrate's last bin, its panels and
// the colours are checked by their coordinates and attributes. With AVIPROBE_PLOT_DIR set, the
// pictures are also kept there, for a person to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "aviprobe/probe_fixtures.h"
#include "filecheck/finding_label.h"
#include "filecheck/findings.h"
#include "filecheck/svg_plot.h"

namespace probe_test {
namespace {

using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::Bytes;

constexpr double kWidth = 960;
constexpr double kHeight = 640;
constexpr size_t kVideo = 0;
constexpr size_t kAudio = 1;

// One element of the picture: its name, attributes and the text it holds.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;

  std::string Get(const std::string& attribute) const {
    const auto found = attributes.find(attribute);
    return found == attributes.end() ? std::string() : found->second;
  }
  bool HasClass(const std::string& wanted) const {
    const std::string classes = " " + Get("class") + " ";
    return classes.find(" " + wanted + " ") != std::string::npos;
  }
};

// XML's five escapes undone.
std::string Unescaped(std::string text) {
  static const std::pair<const char*, char> kEscapes[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  for (const auto& [escape, c] : kEscapes) {
    for (size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + 1)) {
      text.replace(at, std::string(escape).size(), 1, c);
    }
  }
  return text;
}

// The picture's elements in document order; a text element holds its character data.
std::vector<Element> Elements(const std::string& svg) {
  static const std::regex tag(R"(<([a-z]+)((?:\s+[a-z0-9:-]+="[^"]*")*)\s*(/?)>)");
  static const std::regex attribute(R"(([a-z0-9:-]+)="([^"]*)\")");
  std::vector<Element> elements;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tag); it != std::sregex_iterator();
       ++it) {
    Element element;
    element.name = (*it)[1];
    const std::string attributes = (*it)[2];
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      element.attributes[(*a)[1]] = (*a)[2];
    }
    if ((*it)[3].length() == 0) {
      const size_t start = static_cast<size_t>(it->position() + it->length());
      const size_t end = svg.find('<', start);
      element.text = Unescaped(svg.substr(start, end - start));
    }
    elements.push_back(std::move(element));
  }
  return elements;
}

std::vector<double> Numbers(const std::string& text) {
  static const std::regex number(R"(-?[0-9]+(?:\.[0-9]+)?)");
  std::vector<double> numbers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stod(it->str()));
  }
  return numbers;
}

struct Point {
  double x, y;
};

// The points of a polyline or of a path written in absolute M, L and Z commands.
std::vector<Point> PointsOf(const Element& element) {
  const std::vector<double> numbers =
      Numbers(element.name == "path" ? element.Get("d") : element.Get("points"));
  std::vector<Point> points;
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) points.push_back({numbers[i], numbers[i + 1]});
  return points;
}

struct Rect {
  double x, y, width, height;
  bool Holds(const Point& p) const {
    return p.x >= x - 0.05 && p.x <= x + width + 0.05 && p.y >= y - 0.05 &&
           p.y <= y + height + 0.05;
  }
};

Rect RectOf(const Element& element) {
  return {std::stod(element.Get("x")), std::stod(element.Get("y")), std::stod(element.Get("width")),
          std::stod(element.Get("height"))};
}

std::vector<const Element*> WithClass(const std::vector<Element>& elements,
                                      const std::string& name) {
  std::vector<const Element*> found;
  for (const Element& element : elements) {
    if (element.HasClass(name)) found.push_back(&element);
  }
  return found;
}

// One decimal, rounded half up as the picture rounds.
std::string Decimal1(double value) {
  const long long tenths = static_cast<long long>(std::floor(value * 10 + 0.5));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs aviprobe --plot on bytes saved as name and returns the picture.
std::string Plot(const Bytes& bytes, const std::string& name) {
  const FixtureFile file(bytes.Vector(), name);
  const std::string svg = file.Path() + ".svg";
  const ProgramRun run = RunAviprobe({"--plot", svg, file.Path()});
  EXPECT_NE(run.exitStatus, 2) << run.err;
  const std::string text = ReadAll(svg);
#ifndef _WIN32
  EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0) << name;
#endif
  if (const char* keep = std::getenv("AVIPROBE_PLOT_DIR")) {
    std::ofstream(std::filesystem::u8path(std::string(keep) + "/" + name + ".svg"),
                  std::ios::binary)
        << text;
  }
  std::filesystem::remove(std::filesystem::u8path(svg));
  return text;
}

// Video 'MJPG' at 25 frames a second, keyframes every 5th frame, with 8 kHz mono PCM in
// chunks of 0.2 s after every 5th frame.
AviFileBuilder Interleaved(uint32_t frames, uint32_t frameBytes = 300) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (uint32_t frame = 0; frame < frames; ++frame) {
    builder.AddPacket(kVideo, frameBytes, frame % 5 == 0);
    if (frame % 5 == 0) builder.AddPacket(kAudio, 3200);
  }
  return builder;
}

Bytes Clean() { return Interleaved(50).WithIdx1().Build().bytes; }

Bytes CutInHalf() {
  Bytes bytes = Clean();
  std::vector<uint8_t> half = bytes.Vector();
  half.resize(half.size() / 2);
  return Bytes(half);
}

Bytes WithoutIndex() { return Interleaved(50).Build().bytes; }

// Five idx1 entries of video point 2 GB past the start of "movi".
Bytes EntriesOutsideTheFile() {
  BuiltAvi built = Interleaved(50).WithIdx1().Build();
  size_t entry = 0;
  for (size_t n = 0; n < built.packets.size(); ++n) {
    if (built.packets[n].stream != kVideo || built.packets[n].indexInStream < 20) continue;
    if (entry++ == 5) break;
    built.bytes.PatchLe32(*built.idx1Position + 8 + 16 * n + 8, 0x7FFF0000u + 16 * entry);
  }
  return built.bytes;
}

Bytes AudioAfterAllVideo() {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (int frame = 0; frame < 75; ++frame) builder.AddPacket(kVideo, 100, frame % 25 == 0);
  for (int chunk = 0; chunk < 3; ++chunk) builder.AddPacket(kAudio, 16000);
  return builder.WithIdx1().Build().bytes;
}

Bytes OpenDmlInTwoRiffs() {
  AviFileBuilder builder = Interleaved(25);
  builder.StartSegment();
  for (uint32_t frame = 0; frame < 25; ++frame) builder.AddPacket(kVideo, 300, frame % 5 == 0);
  return builder.WithOpenDmlIndex(10).WithOdmlHeader().Build().bytes;
}

struct Fixture {
  const char* name;
  Bytes (*make)();
};
const Fixture kFixtures[] = {
    {"clean", Clean},
    {"cut_in_half", CutInHalf},
    {"without_index", WithoutIndex},
    {"entries_outside_the_file", EntriesOutsideTheFile},
    {"audio_after_all_video", AudioAfterAllVideo},
    {"opendml_in_two_riffs", OpenDmlInTwoRiffs},
    {"far_index_base", [] { return MakeFarIndexBaseFile().built.bytes; }},
};

// Every coordinate lies in the view box, and the first frame, the positions box, holds every
// packet, keyframe, edge mark and finding line.
void ExpectDrawnInside(const std::vector<Element>& elements) {
  const Rect view{0, 0, kWidth, kHeight};
  for (const Element& e : elements) {
    for (const char* name : {"x", "x1", "x2"}) {
      if (!e.Get(name).empty()) {
        EXPECT_TRUE(view.Holds({std::stod(e.Get(name)), 0})) << e.name << " " << name;
      }
    }
    for (const char* name : {"y", "y1", "y2"}) {
      if (!e.Get(name).empty()) {
        EXPECT_TRUE(view.Holds({0, std::stod(e.Get(name))})) << e.name << " " << name;
      }
    }
    if (e.name == "path" || e.name == "polyline") {
      for (const Point& p : PointsOf(e)) EXPECT_TRUE(view.Holds(p)) << e.Get("class");
    }
  }
  const std::vector<const Element*> frames = WithClass(elements, "frame");
  ASSERT_FALSE(frames.empty());
  const Rect box = RectOf(*frames.front());
  for (const char* data : {"positions", "keyframes", "outside", "finding"}) {
    for (const Element* e : WithClass(elements, data)) {
      if (e->name == "line") {
        EXPECT_TRUE(box.Holds({std::stod(e->Get("x1")), std::stod(e->Get("y1"))})) << data;
        EXPECT_TRUE(box.Holds({std::stod(e->Get("x2")), std::stod(e->Get("y2"))})) << data;
      }
      for (const Point& p : PointsOf(*e)) EXPECT_TRUE(box.Holds(p)) << data;
    }
  }
}

TEST(Plot, EverythingLiesInsideTheViewBoxAndTheDataInsideItsFrame) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::vector<Element> elements = Elements(Plot(f.make(), std::string(f.name) + ".avi"));
    ASSERT_GT(elements.size(), 20u);
    ExpectDrawnInside(elements);
  }
}

TEST(Plot, EntriesOutsideTheFileAreMarkedAtTheTopEdgeAndCounted) {
  const std::vector<Element> elements = Elements(Plot(EntriesOutsideTheFile(), "outside.avi"));
  const Rect box = RectOf(*WithClass(elements, "frame").front());
  const std::vector<const Element*> marks = WithClass(elements, "outside");
  ASSERT_EQ(marks.size(), 1u);
  const std::vector<Point> points = PointsOf(*marks[0]);
  ASSERT_EQ(points.size(), 5u * 3);  // a triangle each
  for (size_t i = 0; i < points.size(); i += 3) EXPECT_EQ(points[i].y, box.y);
  const std::vector<const Element*> notes = WithClass(elements, "outside-note");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->text.rfind("5 entries point outside the file", 0), 0u) << notes[0]->text;
  // The clean file has neither.
  const std::vector<Element> clean = Elements(Plot(Clean(), "clean.avi"));
  EXPECT_TRUE(WithClass(clean, "outside").empty());
  EXPECT_TRUE(WithClass(clean, "outside-note").empty());
}

TEST(Plot, TitleIsTheBaseNameWithSizeDurationAndTheIndexUsed) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string facts;  // the line under the title begins with this
  };
  const Case cases[] = {
      {"clean & \xC3\xBC.avi", Clean(), "index: idx1 (60 entries)"},
      {"opendml.avi", OpenDmlInTwoRiffs(), "index: OpenDML"},
      {"without index.avi", WithoutIndex(), "index: none;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Element> elements = Elements(Plot(c.bytes, c.name));
    const std::vector<const Element*> titles = WithClass(elements, "title");
    ASSERT_EQ(titles.size(), 1u);
    // FixtureFile puts the file in a folder of its own: the title shows none of it.
    const std::string& title = titles[0]->text;
    ASSERT_GE(title.size(), std::strlen(c.name));
    EXPECT_EQ(title.substr(title.size() - std::strlen(c.name)), c.name);
    EXPECT_EQ(titles[0]->text.find('/'), std::string::npos) << titles[0]->text;
    EXPECT_EQ(titles[0]->text.find('\\'), std::string::npos) << titles[0]->text;
    const std::vector<const Element*> facts = WithClass(elements, "facts");
    ASSERT_EQ(facts.size(), 1u);
    const std::string sizeText = Decimal1(c.bytes.size() / 1024.0) + " KiB, ";
    EXPECT_EQ(facts[0]->text.rfind(sizeText, 0), 0u) << facts[0]->text;
    EXPECT_NE(facts[0]->text.find(" s, "), std::string::npos) << facts[0]->text;
    EXPECT_NE(facts[0]->text.find(c.facts), std::string::npos) << facts[0]->text;
  }
}

TEST(Plot, FileWithoutIndexSaysSoAndShowsNoKeyframes) {
  const std::vector<Element> bare = Elements(Plot(WithoutIndex(), "without_index.avi"));
  EXPECT_EQ(WithClass(bare, "no-index-note").size(), 1u);
  EXPECT_TRUE(WithClass(bare, "legend-keyframe").empty());
  EXPECT_TRUE(WithClass(bare, "keyframes").empty());
  // Its chunks are still drawn, one line a stream.
  EXPECT_EQ(WithClass(bare, "positions").size(), 2u);

  const std::vector<Element> indexed = Elements(Plot(Clean(), "clean.avi"));
  EXPECT_TRUE(WithClass(indexed, "no-index-note").empty());
  EXPECT_EQ(WithClass(indexed, "legend-keyframe").size(), 1u);
  EXPECT_EQ(WithClass(indexed, "keyframes").size(), 1u);  // the video's; every audio chunk is one
}

TEST(Plot, FindingsWithoutPositionAreListedInTheirOwnBoxTheOthersAtTheirLine) {
  const std::vector<Element> elements = Elements(Plot(CutInHalf(), "cut.avi"));
  ASSERT_EQ(WithClass(elements, "unplaced").size(), 1u);
  const Rect listBox = RectOf(*WithClass(elements, "unplaced").front());
  const Rect plotBox = RectOf(*WithClass(elements, "frame").front());
  EXPECT_GE(listBox.x, plotBox.x + plotBox.width);
  // no-index names no byte: one per stream, listed with the stream.
  const std::vector<const Element*> listed = WithClass(elements, "unplaced-finding");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(
      std::regex_match(listed[0]->text, std::regex("error no-index [0-9]+ chunks, stream 0")))
      << listed[0]->text;
  EXPECT_TRUE(
      std::regex_match(listed[1]->text, std::regex("error no-index [0-9]+ chunks, stream 1")))
      << listed[1]->text;
  for (const Element* e : listed) {
    EXPECT_TRUE(listBox.Holds({std::stod(e->Get("x")), std::stod(e->Get("y"))}));
  }
  // truncated has a position: a line across the box, labelled there.
  ASSERT_EQ(WithClass(elements, "finding").size(), 1u);
  const std::vector<const Element*> labels = WithClass(elements, "finding-label");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->text.rfind("error truncated ", 0), 0u) << labels[0]->text;
  EXPECT_EQ(labels[0]->text.substr(labels[0]->text.size() - 4), " KiB") << labels[0]->text;
  // A clean file draws no box.
  EXPECT_TRUE(WithClass(Elements(Plot(Clean(), "clean.avi")), "unplaced").empty());
}

TEST(Plot, FindingLabelsNameSeverityCodeAndKeyFigure) {
  const struct {
    const char* name;
    Bytes bytes;
    std::string label;
  } cases[] = {
      // 75 frames of video (3 s), then the audio: its first chunk comes 2.96 s late.
      {"audio_after_all_video", AudioAfterAllVideo(), "warning interleave 3.0 s"},
      {"entries_outside_the_file", EntriesOutsideTheFile(), "error entry-past-end 5 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Element> elements = Elements(Plot(c.bytes, std::string(c.name) + ".avi"));
    std::vector<std::string> labels;
    for (const Element* e : WithClass(elements, "finding-label")) labels.push_back(e->text);
    EXPECT_NE(std::find(labels.begin(), labels.end(), c.label), labels.end())
        << ::testing::PrintToString(labels);
  }
}

std::vector<const Element*> BitrateLines(const std::vector<Element>& elements) {
  return WithClass(elements, "bitrate");
}

TEST(Plot, LastBitrateBinSpansItsTrueWidthAtTheSameRate) {
  // 35 frames of 25 a second, all of one size: 1.4 s, a steady rate.
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (int frame = 0; frame < 35; ++frame) builder.AddPacket(kVideo, 500);
  const std::vector<Element> elements =
      Elements(Plot(builder.WithIdx1().Build().bytes, "steady.avi"));
  const std::vector<const Element*> lines = BitrateLines(elements);
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<Point> points = PointsOf(*lines[0]);
  ASSERT_EQ(points.size(), 4u);  // two bins, each a level segment
  const Rect panel = RectOf(*WithClass(elements, "frame")[1]);
  EXPECT_NEAR(points[0].x, panel.x, 0.1);
  EXPECT_NEAR(points[1].x, panel.x + panel.width / 1.4, 0.1);
  EXPECT_NEAR(points[2].x, points[1].x, 0.1);
  EXPECT_NEAR(points[3].x, panel.x + panel.width, 0.1);
  // The second bin holds 10 frames in 0.4 s: the rate of the first, not 10/25 of it.
  EXPECT_NEAR(points[2].y, points[0].y, 0.2);
  EXPECT_LT(points[0].y, panel.y + panel.height - 10);
}

TEST(Plot, EachStreamsBitrateFillsAPanelOfItsOwn) {
  // Raw-video-like frames of 900 KB (180 Mbit/s) beside 8 kHz mono PCM (128 kbit/s).
  AviFileBuilder builder = Interleaved(50, 900000);
  const std::vector<Element> elements =
      Elements(Plot(builder.WithIdx1().Build().bytes, "raw_and_pcm.avi"));
  const std::vector<const Element*> lines = BitrateLines(elements);
  const std::vector<const Element*> frames = WithClass(elements, "frame");
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(frames.size(), 3u);  // positions, then a panel per stream
  for (size_t s = 0; s < 2; ++s) {
    const Rect panel = RectOf(*frames[1 + s]);
    double highest = panel.y + panel.height;
    for (const Point& p : PointsOf(*lines[s])) {
      EXPECT_TRUE(panel.Holds(p));
      highest = std::min(highest, p.y);
    }
    // The peak stands at least half the panel's height.
    EXPECT_LT(highest, panel.y + panel.height / 2) << "stream " << s;
  }
  EXPECT_GE(RectOf(*frames[2]).y, RectOf(*frames[1]).y + RectOf(*frames[1]).height);
}

TEST(Plot, ErrorColourIsNoStreamsColour) {
  // Nine streams, so that the streams' colours come round again; cut, for an error.
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (int s = 1; s < 9; ++s) builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (int frame = 0; frame < 10; ++frame) {
    builder.AddPacket(kVideo, 300);
    for (size_t s = 1; s < 9; ++s) builder.AddPacket(s, 640);
  }
  std::vector<uint8_t> bytes = builder.WithIdx1().Build().bytes.Vector();
  bytes.resize(bytes.size() * 2 / 3);
  const std::vector<Element> elements = Elements(Plot(Bytes(bytes), "nine_streams_cut.avi"));
  std::set<std::string> streamColours;
  for (const Element* e : WithClass(elements, "legend-stream")) {
    streamColours.insert(e->Get("stroke"));
  }
  for (const Element* e : WithClass(elements, "positions")) streamColours.insert(e->Get("stroke"));
  EXPECT_GE(streamColours.size(), 8u);
  const std::vector<const Element*> errors = WithClass(elements, "error");
  ASSERT_FALSE(errors.empty());
  for (const Element* e : errors) EXPECT_EQ(streamColours.count(e->Get("stroke")), 0u);
  for (const Element* e : WithClass(elements, "unplaced-finding")) {
    EXPECT_EQ(streamColours.count(e->Get("fill")), 0u) << e->text;
  }
}

TEST(Plot, AxisTitlesStayClearOfTheTickLabels) {
  const std::vector<Element> elements =
      Elements(Plot(Interleaved(50, 900000).WithIdx1().Build().bytes, "big_ticks.avi"));
  double titleRight = 0;
  for (const Element& e : elements) {
    if (e.name == "text" && e.Get("transform").rfind("rotate(-90", 0) == 0) {
      titleRight = std::max(titleRight, std::stod(e.Get("x")) + 4);  // half the font's height
    }
  }
  ASSERT_GT(titleRight, 0);
  // Tick labels end at the axis; at 11 px (9 px in the panels) a character is at most 0.62
  // of that wide.
  for (const Element& e : elements) {
    if (e.name != "text" || e.Get("text-anchor") != "end" || std::stod(e.Get("x")) > 80) continue;
    const double size = e.Get("font-size").empty() ? 11 : std::stod(e.Get("font-size"));
    const double left = std::stod(e.Get("x")) - 0.62 * size * static_cast<double>(e.text.size());
    EXPECT_GT(left, titleRight) << e.text;
  }
}

TEST(Plot, CutFileShadesWhatIsMissingUpToItsDeclaredEnd) {
  const Bytes whole = Clean();
  const Bytes cut = CutInHalf();
  const std::vector<Element> elements = Elements(Plot(cut, "cut.avi"));
  const std::vector<const Element*> missing = WithClass(elements, "missing");
  ASSERT_EQ(missing.size(), 1u);
  const Rect box = RectOf(*WithClass(elements, "frame").front());
  const Rect shade = RectOf(*missing[0]);
  // The axis reaches the declared end, the whole file's length: the shade is its upper half.
  EXPECT_NEAR(shade.y, box.y, 0.1);
  const double fileEndY =
      box.y + box.height - box.height * static_cast<double>(cut.size()) / whole.size();
  EXPECT_NEAR(shade.y + shade.height, fileEndY, 0.2);
  EXPECT_TRUE(WithClass(Elements(Plot(Clean(), "clean.avi")), "missing").empty());
}

TEST(Plot, ListBoundariesAreMarkedOnThePositionAxis) {
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<std::string> marks;
  } cases[] = {
      {"clean.avi", Clean(), {"movi", "idx1"}},
      {"opendml.avi", OpenDmlInTwoRiffs(), {"movi", "RIFF 'AVIX'", "movi"}},
      {"without_index.avi", WithoutIndex(), {"movi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Element> elements = Elements(Plot(c.bytes, c.name));
    std::vector<std::string> marks;
    const std::vector<const Element*> lines = WithClass(elements, "boundary");
    for (size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].HasClass("boundary") && i + 1 < elements.size()) {
        marks.push_back(elements[i + 1].text);
      }
    }
    EXPECT_EQ(marks, c.marks);
    // Up the file: each mark above the one before.
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_LT(std::stod(lines[i]->Get("y1")), std::stod(lines[i - 1]->Get("y1")));
    }
  }
}

// Straight from a check's result: what the rules may hand over tomorrow (codes the picture has
// never seen, positions past the file, entries of streams the headers lack) is drawn inside.
TEST(Plot, AnyCodeAndAnyPositionIsDrawnInsideItsBox) {
  filecheck::CheckResult check;
  check.layout.fileSize = 5000;
  check.layout.hasIdx1 = true;
  filecheck::StreamHeader video;
  video.hasStrh = true;
  video.type = 0x73646976;  // "vids"
  video.scale = 1;
  video.rate = 25;
  check.layout.streams.push_back(video);
  check.layout.riffs.push_back({0, 5000 - 8, 0x20495641});
  for (uint32_t n = 0; n < 30; ++n) {
    const uint64_t position = n == 7   ? filecheck::kNoPosition
                              : n == 8 ? uint64_t{1} << 62
                                       : 300 + 100 * uint64_t{n};
    check.timeline.push_back({position, n / 25.0, 90, 0, n % 10 == 0});
  }
  check.timeline.push_back({400, 0.5, 90, 7, true});  // a stream the headers lack
  check.findings.push_back({"never-seen",
                            filecheck::Severity::kError,
                            0,
                            uint64_t{1} << 63,
                            {{"odd_things", 3}},
                            "A finding of a code the picture does not know."});
  check.findings.push_back({"joined",
                            filecheck::Severity::kWarning,
                            std::nullopt,
                            uint64_t{4000},
                            {{"bytes", 2048}},
                            "A second file."});
  check.findings.push_back(
      {"payload", filecheck::Severity::kInfo, 0, std::nullopt, {}, "No counts at all."});
  check.worst = filecheck::Severity::kError;
  const std::string svg = filecheck::PlotSvg(check, "made up.avi");
  const std::vector<Element> elements = Elements(svg);
  ExpectDrawnInside(elements);
  std::vector<std::string> labels;
  for (const Element* e : WithClass(elements, "finding-label")) labels.push_back(e->text);
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"error never-seen 3 odd things", "warning joined 2.0 KiB"}));
  ASSERT_EQ(WithClass(elements, "unplaced-finding").size(), 1u);
  EXPECT_EQ(WithClass(elements, "unplaced-finding")[0]->text, "info payload, stream 0");
  ASSERT_EQ(WithClass(elements, "outside-note").size(), 1u);
  EXPECT_EQ(WithClass(elements, "outside-note")[0]->text.rfind("2 entries point", 0), 0u);
}

TEST(Plot, KeyFigureIsTheCountThatSaysMost) {
  using filecheck::Severity;
  const struct {
    filecheck::Finding finding;
    std::string label;
  } cases[] = {
      {{"interleave", Severity::kWarning, 0, 10, {{"lead_ms", 2949}, {"behind_stream", 1}}, ""},
       "warning interleave 2.9 s"},
      {{"truncated",
        Severity::kError,
        0,
        10,
        {{"chunk_bytes", 6854}, {"missing_bytes", 71554}, {"chunk_bytes_present", 4956}},
        ""},
       "error truncated 69.9 KiB"},
      {{"length-mismatch", Severity::kInfo, 0, 10, {{"header_length", 15}, {"index_units", 1}}, ""},
       "info length-mismatch 1 index unit"},
      {{"odml", Severity::kError, 0, 10, {{"indexes", 1}}, ""}, "error odml 1 index"},
      {{"trailing-data", Severity::kInfo, {}, 10, {{"bytes", 3u << 20}}, ""},
       "info trailing-data 3.0 MiB"},
      {{"durations-disagree", Severity::kWarning, 1, {}, {{"duration_ms", 400}}, ""},
       "warning durations-disagree 0.40 s"},
      // Unknown codes: the first count, read by its name.
      {{"some-run", Severity::kWarning, 0, 10, {{"zero_run_bytes", 512}, {"chunks", 2}}, ""},
       "warning some-run 512 B"},
      {{"some-wait", Severity::kWarning, 0, 10, {{"gap_ms", 125000}}, ""},
       "warning some-wait 125 s"},
      {{"bare", Severity::kInfo, 0, 10, {}, ""}, "info bare"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filecheck::FindingLabel(c.finding), c.label) << c.finding.code;
  }
}

}  // namespace
}  // namespace probe_test
