// The registry entries by which COM finds the parser class and the host finds the parser.
#pragma once

#include "platform/win.h"

// The host's detection value: a file whose first 12 bytes, masked, match the pattern
// ("RIFF", any size, "AVI ") is parsed by the class.
extern const OLECHAR kHostKey[];
extern const OLECHAR kHostValueName[];
extern const OLECHAR kHostValueData[];
extern const OLECHAR kClassKey[];

HRESULT WriteHostValue() noexcept;
void DeleteHostValue() noexcept;
// Writes CLSID\{...} with its name, "Programmable" and "InprocServer32" (the module's
// path, threading model "Both"), replacing whatever key of that name was there.
HRESULT RegisterParserClass(HMODULE module) noexcept;
HRESULT UnregisterParserClass() noexcept;
