// Trimming the start of MP3 streams to their first MPEG audio frame header.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "format/avi_headers.h"
#include "host/host_interfaces.h"
#include "parsed/index_list.h"
#include "parsed/stream_info.h"

// Runs TrimMpegAudioStart for every MPEG layer-3 audio stream.
void TrimMpegAudioStreams(IByteSource* source, const GrowableArray<StreamInfo>& streams,
                          GrowableArray<IndexList>& indexLists) noexcept;

// Drops the leading chunks of the stream's list that hold no frame header, makes the first
// one left begin at a header and sets the list's timeOffset to the length cut off.
void TrimMpegAudioStart(IByteSource* source, const StreamHeader& header, IndexList& list,
                        const WaveFormatEx& format) noexcept;
