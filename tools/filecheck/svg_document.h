// The SVG text of --plot, written the same on every target: numbers are formatted by hand (no
// printf, whose rounding and locale differ between C libraries), every coordinate is clamped to
// the view box, and text is escaped.
#pragma once

#include <cstdint>
#include <string>

namespace filecheck {

// A value rounded half away from zero to tenths, without a trailing ".0": "12.3", "-4", "0".
std::string Tenths(double value);
// A value with at most `decimals` decimals (0 to 3), trailing zeros dropped: "2.9", "150000".
std::string Decimal(double value, int decimals);
// A value with exactly `decimals` decimals (0 to 3): "2.0", "0.040".
std::string Fixed(double value, int decimals);
// Bytes for a person, in powers of 1024: "512 B", "4.0 KiB", "69.9 MiB".
std::string SizeText(uint64_t bytes);
// Seconds for a person: "2.0 s", "0.040 s", "1 h 02 min".
std::string SecondsText(double seconds);

// Text as XML character data or an attribute value: markup characters escaped, control
// characters and broken UTF-8 replaced, so the document stays well-formed.
std::string XmlEscape(const std::string& text);

class SvgDocument {
 public:
  SvgDocument(int width, int height);

  // extra: further attributes, already escaped, each with its leading space.
  void Text(double x, double y, const std::string& text, const char* anchor = "start",
            const std::string& extra = "");
  void Line(double x1, double y1, double x2, double y2, const char* stroke,
            const std::string& extra = "");
  void Rect(double x, double y, double width, double height, const std::string& attributes);
  // An x,y pair for a "points" list, clamped to the view box, with a trailing space.
  std::string Point(double x, double y) const;
  double X(double x) const;
  double Y(double y) const;
  void Raw(const std::string& text) { out_ += text; }
  std::string Close();

 private:
  double width_;
  double height_;
  std::string out_;
};

}  // namespace filecheck
