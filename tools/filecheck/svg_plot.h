// The picture of --plot: plain SVG that any browser shows. Above, each stream's packets by
// file position against time, keyframes marked and findings drawn at their byte position;
// below, each stream's bitrate per second.
#pragma once

#include <string>

#include "filecheck/findings.h"

namespace filecheck {

constexpr int kPlotWidth = 960;
constexpr int kPlotHeight = 640;

// title is shown at the top, escaped.
std::string PlotSvg(const CheckResult& check, const std::string& title);

// Text as XML character data or an attribute value: markup characters escaped, control
// characters and broken UTF-8 replaced, so the document stays well-formed.
std::string XmlEscape(const std::string& text);

}  // namespace filecheck
