/*
 * Builds an SVG file as one growing string, with every number turned into text here. Values pass
 * from Scaled, which yields a rounded integer, to Fixed, which places the point, and on to Decimal
 * and Tenths, which trim zeros. The drawing methods clamp coordinates through X and Y, format them
 * with Tenths and append an element to out_, so elements appear in call order and later ones paint
 * over earlier ones. The constructor opens the root element and Close ends it, so Close must come
 * last.
 */
#include "filecheck/svg_document.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace filecheck {

namespace {

// value * 10^decimals, rounded half away from zero; values beyond 2^62 are clamped.
int64_t Scaled(double value, int decimals) {
  double scaled = value;
  for (int i = 0; i < decimals; ++i) scaled *= 10;
  // This must come before the clamp and the cast, since NaN has no integer value to convert to.
  if (!(scaled == scaled)) return 0;  // NaN
  // The bound lies just under 2^62, so the cast stays in range, even for an infinity, and Fixed
  // can negate the result without overflow.
  scaled = std::max(-4.6e18, std::min(4.6e18, scaled));
  return static_cast<int64_t>(scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5));
}

}  // namespace

std::string Fixed(double value, int decimals) {
  decimals = std::max(0, std::min(3, decimals));
  const int64_t scaled = Scaled(value, decimals);
  // The sign is read after rounding: -0.04 at one decimal scales to 0 and gives "0.0", with no
  // minus.
  const bool negative = scaled < 0;
  std::string digits = std::to_string(negative ? -scaled : scaled);
  if (decimals > 0) {
    if (digits.size() <= static_cast<size_t>(decimals)) {
      // Leaves at least one digit before the point: 0.04 at three decimals is "40", padded to
      // "0040", then split into "0.040".
      digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<size_t>(decimals), 1, '.');
  }
  if (negative && digits.find_first_not_of("0.") != std::string::npos) digits.insert(0, 1, '-');
  return digits;
}

std::string Decimal(double value, int decimals) {
  std::string digits = Fixed(value, decimals);
  // Without a point the zeros are significant, as in "150000", and must stay.
  if (digits.find('.') != std::string::npos) {
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  return digits == "-0" ? "0" : digits;
}

std::string Tenths(double value) { return Decimal(value, 1); }

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Moves up a unit early so that rounding does not show 1024.0 of the smaller one: 1048575 bytes
  // become "1.0 MiB". EiB is the last unit, whatever the value.
  while (value >= 1023.95 && unit + 1 < sizeof(units) / sizeof(units[0])) {
    value /= 1024;
    ++unit;
  }
  return Fixed(value, value < 100 ? 1 : 0) + " " + units[unit];
}

std::string SecondsText(double seconds) {
  // Written as a negated test so that NaN becomes 0 too.
  if (!(seconds >= 0)) seconds = 0;
  // The limits allow for rounding: 0.997 goes on to the next line and reads "1.0 s", not "1.00 s".
  if (seconds < 0.995) return Fixed(seconds, seconds < 0.1 ? 3 : 2) + " s";
  if (seconds < 99.95) return Fixed(seconds, 1) + " s";
  if (seconds < 3600) return Fixed(seconds, 0) + " s";
  // Whole minutes, rounded down: 3725 s gives 62, shown as "1 h 02 min". The cap keeps the cast in
  // range for huge or infinite input.
  const uint64_t minutes = static_cast<uint64_t>(std::min(seconds / 60, 1e15));
  const std::string rest = std::to_string(minutes % 60);
  return std::to_string(minutes / 60) + " h " + (rest.size() < 2 ? "0" : "") + rest + " min";
}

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
      // XML 1.0 forbids most of these even as references; a carriage return is replaced as well.
      out += '?';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A well-formed UTF-8 sequence of 2 to 4 bytes passes; anything else becomes U+FFFD.
      const size_t length = c >= 0xF0 && c < 0xF5   ? 4
                            : c >= 0xE0             ? 3
                            : c >= 0xC2 && c < 0xE0 ? 2
                                                    : 0;
      // The length test comes first, so the loop below never reads past the end of a cut sequence.
      bool valid = length > 0 && text.size() - i >= length;
      for (size_t k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      }
      if (valid) {
        out.append(text, i, length);
        // The loop's own increment steps over the last byte.
        i += length - 1;
      } else {
        // Only this one byte is consumed; the next is judged afresh, so valid text after a broken
        // sequence survives.
        out += "\xEF\xBF\xBD";
      }
    }
  }
  return out;
}

SvgDocument::SvgDocument(int width, int height) : width_(width), height_(height) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
          "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  out_ += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

// NaN fails the comparison and becomes 0, so no coordinate prints as a non-number.
double SvgDocument::X(double x) const { return x >= 0 ? std::min(x, width_) : 0; }
double SvgDocument::Y(double y) const { return y >= 0 ? std::min(y, height_) : 0; }

// Only text is escaped here; anchor and extra enter the markup as given.
void SvgDocument::Text(double x, double y, const std::string& text, const char* anchor,
                       const std::string& extra) {
  out_ += "<text x=\"" + Tenths(X(x)) + "\" y=\"" + Tenths(Y(y)) + "\" text-anchor=\"" + anchor +
          "\"" + extra + ">" + XmlEscape(text) + "</text>\n";
}

void SvgDocument::Line(double x1, double y1, double x2, double y2, const char* stroke,
                       const std::string& extra) {
  out_ += "<line x1=\"" + Tenths(X(x1)) + "\" y1=\"" + Tenths(Y(y1)) + "\" x2=\"" + Tenths(X(x2)) +
          "\" y2=\"" + Tenths(Y(y2)) + "\" stroke=\"" + stroke + "\"" + extra + "/>\n";
}

void SvgDocument::Rect(double x, double y, double width, double height,
                       const std::string& attributes) {
  const double left = X(x);
  const double top = Y(y);
  // The size is the distance between clamped edges, so a rectangle crossing the border is cut, not
  // shifted: x -10 with width 30 gives x 0 and width 20.
  out_ += "<rect x=\"" + Tenths(left) + "\" y=\"" + Tenths(top) + "\" width=\"" +
          Tenths(X(x + width) - left) + "\" height=\"" + Tenths(Y(y + height) - top) + "\" " +
          attributes + "/>\n";
}

std::string SvgDocument::Point(double x, double y) const {
  return Tenths(X(x)) + "," + Tenths(Y(y)) + " ";
}

std::string SvgDocument::Close() {
  out_ += "</svg>\n";
  // Hands the buffer over without a copy, so the object holds no usable document afterwards.
  return std::move(out_);
}

}  // namespace filecheck
