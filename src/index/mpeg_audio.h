// MPEG audio frame headers, for trimming the start of MP3 streams.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "host/host_interfaces.h"
#include "parsed/index_list.h"
#include "parsed/stream_info.h"

// Offset of the first four bytes that look like an MPEG-1 or MPEG-2 audio frame header
// (12-bit sync, a layer, a bitrate other than free or bad, a valid rate and emphasis), or -1.
[[nodiscard]] int32_t FindMpegFrameHeader(const uint8_t* bytes, uint32_t length) noexcept;

// Runs TrimMpegAudioStart for every MPEG layer-3 audio stream.
void TrimMpegAudioStreams(IByteSource* source, const GrowableArray<StreamInfo>& streams,
                          GrowableArray<IndexList>& indexLists) noexcept;

// Drops the leading chunks of the stream's list that hold no frame header, makes the first
// one left begin at a header and sets the list's timeOffset to the length cut off; format is
// the stream's WAVEFORMATEX.
void TrimMpegAudioStart(IByteSource* source, const StreamHeader& header, IndexList& list,
                        const uint8_t* format) noexcept;
