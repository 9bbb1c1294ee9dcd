// Open's walk of the file's top level: "JUNK" and RIFF chunks up to the end of the AVI data.
#pragma once

#include <cstdint>

#include "host/host_interfaces.h"
#include "parsed/parsed_file.h"
#include "reader/open_budgets.h"

enum class TopLevelResult {
  kOpened,
  // The top level is not that of an AVI file; the message has gone to the sink.
  kRejected,
  // The "AVI " contents could not be read; ReadAviList has reported why.
  kAviListFailed,
};

// Reads the top level of source from start: hands the first RIFF "AVI " to ReadAviList, sets
// file's startOffset, readAheadEnd and segmentTop and, once opened, trims the start of MP3
// streams and completes every index list (CompleteIndexList: the entries its cursors reach).
[[nodiscard]] TopLevelResult ReadTopLevel(IByteSource* source, uint64_t start, ParsedFile& file,
                                          OpenBudgets& budgets, IMessageSink* sink) noexcept;
