// UTF-8 and the host's UTF-16 strings (OLECHAR: wchar_t on Windows), converted one way for
// every tool and test: messages, property texts, file and module names.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win.h"

namespace refhost {

using OleString = std::basic_string<OLECHAR>;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const OLECHAR* text, size_t length);
std::string ToUtf8(const OleString& text);
// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD, and sets *malformed when one is given
// (a file name that is not UTF-8 names no file).
OleString FromUtf8(const std::string& text, bool* malformed = nullptr);

}  // namespace refhost
