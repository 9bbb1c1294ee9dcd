// The picture of --plot: plain SVG that any browser shows. At the top the file's name, size,
// duration and index; then each stream's packets by file position against time, keyframes
// marked, the findings drawn at their byte position, the "movi", idx1 and AVIX boundaries on the
// position axis and the part of a cut file that is missing shaded; beside it the legend and the
// findings that have no position; below, a panel per stream of its bitrate.
#pragma once

#include <string>

#include "filecheck/findings.h"

namespace filecheck {

constexpr int kPlotWidth = 960;
constexpr int kPlotHeight = 640;

// fileName is the file's name without its folder, shown as the title, escaped.
std::string PlotSvg(const CheckResult& check, const std::string& fileName);

}  // namespace filecheck
