// The parser's own property bag: what the host reads of the whole file, and the one switch
// it can set.
#pragma once

#include "parsed/parsed_file.h"
#include "platform/win.h"

// "Duration", "SegmentTop", "Subs.NoFastSwitch" and the "Tags.*" texts of file.
HRESULT ReadSegmentProperty(const ParsedFile& file, LPCOLESTR name, VARIANT* value) noexcept;

// "AvoidSeeks": the value, changed to a VT_BOOL in place, sets avoidSeeks.
HRESULT WriteSegmentProperty(LPCOLESTR name, VARIANT* value, bool& avoidSeeks) noexcept;
