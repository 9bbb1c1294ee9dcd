// How the host path and the pieces it drives report a broken promise: "host path: ..." on
// stderr, then abort, so that the fuzzer keeps the input as a crash. Shared so that the
// AvoidSeeks forms and the outer object speak as the host path does.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzhost {

[[noreturn]] inline void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "host path: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline std::string Hex(long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

}  // namespace fuzzhost
