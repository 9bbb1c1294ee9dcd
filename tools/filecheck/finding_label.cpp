/*
 * Builds a finding's short label in one pass: FindingLabel joins severity and code, then appends
 * what KeyFigure returns. KeyFigure chooses one count through a constant table, and Figure words
 * it by the ending of the count's name, so renaming a count can change its unit.
 */
#include "filecheck/finding_label.h"

#include <cstring>

#include "filecheck/svg_document.h"

namespace filecheck {

namespace {

// The count a code's label shows first; codes not listed show their first count.
struct KeyCount {
  const char* code;
  const char* count;
};
// Both strings must match the finding's spelling exactly; a mismatch quietly falls back to the
// first count. "payload" has no row, so three damaged chunks show as "3 chunks".
constexpr KeyCount kKeyCounts[] = {
    {"truncated", "missing_bytes"},
    {"bad-chunk", "declared_bytes"},
    {"no-index", "chunks"},
    {"entry-past-end", "entries"},
    {"entry-mismatch", "entries"},
    {"unindexed", "chunks"},
    {"length-mismatch", "index_units"},
    {"durations-disagree", "duration_ms"},
    {"interleave", "lead_ms"},
    {"no-keyframe", "keyframes"},
    {"leading-bytes", "bytes"},
    {"odml", "indexes"},
    {"trailing-data", "bytes"},
    {"check-limit", "findings"},
    {"unfinished", "chunks"},
    {"joined", "bytes"},
};

bool EndsWith(const std::string& text, const char* end) {
  const size_t length = std::strlen(end);
  // The size test comes first because the subtraction would wrap for a text shorter than the
  // ending.
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

std::string Figure(const std::string& name, uint64_t value) {
  if (EndsWith(name, "_ms")) return SecondsText(static_cast<double>(value) / 1000);
  if (EndsWith(name, "bytes")) return SizeText(value);
  std::string words = name;
  for (char& c : words) {
    if (c == '_') c = ' ';
  }
  // "1 entry", "1 index", "1 chunk".
  if (value == 1 && words.size() > 3) {
    // The longer endings go before the plain "s", or "entries" would become "entrie" and "indexes"
    // "indexe".
    if (EndsWith(words, "ies")) {
      words.replace(words.size() - 3, 3, "y");
    } else if (EndsWith(words, "xes")) {
      words.resize(words.size() - 2);
    } else if (EndsWith(words, "s")) {
      words.pop_back();
    }
  }
  return std::to_string(value) + " " + words;
}

}  // namespace

std::string KeyFigure(const Finding& finding) {
  if (finding.counts.empty()) return "";
  const char* wanted = nullptr;
  for (const KeyCount& key : kKeyCounts) {
    if (finding.code == key.code) wanted = key.count;
  }
  if (wanted) {
    for (const auto& [name, value] : finding.counts) {
      if (name == wanted) return Figure(name, value);
    }
  }
  // Also reached when the table's count is absent from this finding; the check for empty counts
  // above makes front() valid.
  return Figure(finding.counts.front().first, finding.counts.front().second);
}

std::string FindingLabel(const Finding& finding) {
  std::string label = std::string(SeverityName(finding.severity)) + " " + finding.code;
  const std::string figure = KeyFigure(finding);
  if (!figure.empty()) label += " " + figure;
  return label;
}

}  // namespace filecheck
