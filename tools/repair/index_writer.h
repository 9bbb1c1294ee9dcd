// The output's indexes, from the plan's chunks and the layout's positions: the first RIFF's
// "idx1" for every reader, and, on an OpenDML output, each RIFF's standard indexes ("ix##")
// and each stream's super index ("indx"), which names them.
#pragma once

#include <cstdint>
#include <vector>

#include "repair/output_buffer.h"
#include "repair/output_layout.h"
#include "repair/repair.h"

namespace repair {

// The whole "idx1" chunk: an entry per chunk of the first RIFF, offsets from the "movi"
// FourCC (as the parser and FFmpeg take them), the keyframe flag from the plan.
bool WriteLegacyIndex(const Plan& plan, const OutputLayout& layout, OutputBuffer& out);

// The "ix##" chunks of one RIFF, by stream, as the layout placed them.
bool WriteStandardIndexes(const Plan& plan, const OutputLayout& layout, const RiffAt& riff,
                          OutputBuffer& out);

// Per stream list, the data of its "indx": a super index with one entry per RIFF that holds
// the stream's chunks, unused slots zero.
std::vector<std::vector<uint8_t>> SuperIndexes(const OutputLayout& layout);

}  // namespace repair
