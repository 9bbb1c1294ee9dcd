// The comparisons that run for every corpus file, each one GoogleTest test per file.
#pragma once

#include "conformance/corpus.h"

namespace conformance {

// Track facts: type, codec identifier and tag, picture size, channels, sample rate, bit
// depth, frame duration, audio format extra bytes and the stream's name, against
// -show_streams.
void CompareTracks(const CorpusFile& file);

// Per track, the packets: size, CRC-32, keyframe flag, start and stop time, against
// -show_packets.
void ComparePackets(const CorpusFile& file);

// Open's result, "Duration" and "SegmentTop" against the packets and -show_format.
void CompareSegment(const CorpusFile& file);

// The five INFO tags against -show_format's tags.
void CompareTags(const CorpusFile& file);

// Backward seeks against FFmpeg's (only for files with NAME.ffseek.json).
void CompareSeeks(const CorpusFile& file);

// Shared by the comparisons.
int64_t FfprobeNumber(const Json& value);                   // a number or a number in a string
Rational StreamTimeBase(const Json& stream);                // its "time_base"
std::optional<int64_t> PacketTime(const FfPacket& packet);  // pts, or dts without one

}  // namespace conformance
