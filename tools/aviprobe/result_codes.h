// Result codes as the reports show them: "0x%08X" for programs, a name and plain words for
// people.
#pragma once

#include <string>

#include "platform/win.h"

namespace aviprobe {

// "0x80004005": eight upper-case hex digits.
std::string HexResult(HRESULT hr);
// "E_FAIL", or the hex form for a code without a well-known name.
std::string ResultName(HRESULT hr);
// What the code means, in a few words: "unspecified failure".
std::string ResultMeaning(HRESULT hr);
// "S_FALSE (0x00000001)".
std::string NamedResult(HRESULT hr);
// "E_FAIL (0x80004005), unspecified failure".
std::string DescribeResult(HRESULT hr);

}  // namespace aviprobe
