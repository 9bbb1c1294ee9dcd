// Writing one answer into a caller's VARIANT. Each routine accepts a VARIANT that arrives
// empty or already holding the answer's type, and refuses any other with E_FAIL, leaving
// it untouched. What is written belongs to the caller, who frees it with VariantClear.
#pragma once

#include <cstdint>

#include "platform/win.h"

HRESULT SetVariantUI4(VARIANT* value, uint32_t number) noexcept;
HRESULT SetVariantUI8(VARIANT* value, uint64_t number) noexcept;
HRESULT SetVariantBool(VARIANT* value, bool flag) noexcept;
// The bytes up to the first zero byte, as UTF-8.
HRESULT SetVariantUtf8(VARIANT* value, const char* text) noexcept;
// All count bytes in the ANSI code page; a zero byte becomes a zero character.
HRESULT SetVariantAnsi(VARIANT* value, const uint8_t* bytes, uint32_t count) noexcept;
// A byte array; only into an empty VARIANT.
HRESULT SetVariantBytes(VARIANT* value, const uint8_t* bytes, uint32_t count) noexcept;

// Property names match exactly, code unit by code unit, case included.
bool NameIs(LPCOLESTR name, const OLECHAR* expected) noexcept;
