/*
 * Turns an HRESULT into report text by looking it up in one fixed table of well-known codes. The
 * four public functions below HexResult share Find and differ in how much of the entry they put
 * together: name, meaning, or both with the hex digits. A code outside the table falls back to its
 * hex form and, where words are wanted, to a meaning worked out from its bits. Nothing is kept
 * between calls.
 */
#include "aviprobe/result_codes.h"

#include <cstdint>
#include <cstdio>

namespace aviprobe {

namespace {

// The code is unsigned so that failure codes, which have the top bit set, can be written as plain
// hex literals; Find casts the HRESULT to match.
struct KnownResult {
  uint32_t code;
  const char* name;
  const char* meaning;
};

// Written out rather than taken from the system headers, so both targets show the same words.
const KnownResult kKnownResults[] = {
    {0x00000000u, "S_OK", "success"},
    {0x00000001u, "S_FALSE", "success, nothing more"},
    {0x80004001u, "E_NOTIMPL", "not implemented"},
    {0x80004002u, "E_NOINTERFACE", "interface not supported"},
    {0x80004003u, "E_POINTER", "a pointer was null"},
    {0x80004004u, "E_ABORT", "aborted"},
    {0x80004005u, "E_FAIL", "unspecified failure"},
    {0x8000FFFFu, "E_UNEXPECTED", "unexpected failure"},
    {0x80070005u, "E_ACCESSDENIED", "access denied"},
    {0x80070006u, "E_HANDLE", "invalid handle"},
    {0x8007000Eu, "E_OUTOFMEMORY", "out of memory"},
    {0x80070057u, "E_INVALIDARG", "invalid argument"},
    {0x80040110u, "CLASS_E_NOAGGREGATION", "the class cannot be aggregated"},
    {0x80040111u, "CLASS_E_CLASSNOTAVAILABLE", "the module does not serve that class"},
    {0x80040154u, "REGDB_E_CLASSNOTREG", "class not registered"},
    {0x80020005u, "DISP_E_TYPEMISMATCH", "type mismatch"},
    {0x8002000Du, "DISP_E_ARRAYISLOCKED", "the array is locked"},
    {0x80040249u, "VFW_E_SAMPLE_TIME_NOT_SET", "the sample has no time"},
};

// The result points into the static table and so stays valid; null means the code is not listed,
// and callers need a fallback for it.
const KnownResult* Find(HRESULT hr) {
  for (const KnownResult& known : kKnownResults) {
    if (known.code == static_cast<uint32_t>(hr)) return &known;
  }
  return nullptr;
}

}  // namespace

std::string HexResult(HRESULT hr) {
  // Ten characters and the terminating zero fill this exactly.
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(hr)));
  return text;
}

std::string ResultName(HRESULT hr) {
  const KnownResult* known = Find(hr);
  return known ? known->name : HexResult(hr);
}

std::string ResultMeaning(HRESULT hr) {
  if (const KnownResult* known = Find(hr)) return known->meaning;
  const uint32_t code = static_cast<uint32_t>(hr);
  // 0x8007 in the upper half marks a wrapped Win32 error, whose number is the lower half:
  // 0x80070002 gives "Windows error 2". Listed codes such as E_ACCESSDENIED have already returned
  // above.
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    return "Windows error " + std::to_string(code & 0xFFFFu);
  }
  return SUCCEEDED(hr) ? "success of some kind" : "failure";
}

std::string NamedResult(HRESULT hr) {
  const KnownResult* known = Find(hr);
  return known ? std::string(known->name) + " (" + HexResult(hr) + ")" : HexResult(hr);
}

std::string DescribeResult(HRESULT hr) {
  const KnownResult* known = Find(hr);
  // An unlisted code has no name to show, so 0x80070002 comes out as "0x80070002, Windows error
  // 2".
  if (!known) return HexResult(hr) + ", " + ResultMeaning(hr);
  return std::string(known->name) + " (" + HexResult(hr) + "), " + known->meaning;
}

}  // namespace aviprobe
