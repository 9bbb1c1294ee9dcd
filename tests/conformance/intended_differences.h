// Where our reading of a file differs from FFmpeg's on purpose, or where ffprobe reports the
// same data in another shape. Each difference is listed here once, with its reason, and is
// applied by the comparison only at the one place that names it; anything else that differs
// fails.
#pragma once

namespace conformance {

struct IntendedDifference {
  const char* name;
  const char* reason;
};

// Empty chunks are never delivered: they hold nothing to decode. Their index entries still
// count on the stream's time base, so the next packet's time is unchanged; ffprobe passes
// them over as well, and a packet of size 0 in its list is skipped.
inline constexpr IntendedDifference kEmptyChunks{
    "empty chunks", "never delivered; their units still count on the stream's time base"};

// An MPEG layer-3 stream begins at its first frame header: the bytes before it are cut from
// the first packet, and every start and stop time of the stream moves by their duration
// (timeOffset = cut bytes × 10^9 / nAvgBytesPerSec for a stream counted in bytes). FFmpeg's
// parser keeps those bytes at the front of its first packet and times the stream without
// the offset.
inline constexpr IntendedDifference kMp3LeadTrimmed{
    "MP3 lead trimmed",
    "bytes before the first frame header are cut; the stream's times move by timeOffset"};

// ffprobe marks every audio packet as a keyframe, whatever the index says; ours carry the
// index's flag. An audio packet that ffprobe calls a keyframe may therefore be none of ours.
inline constexpr IntendedDifference kAudioKeyframes{
    "audio keyframes",
    "ffprobe sets the keyframe flag on every audio packet; ours follow the index"};

// FFmpeg's demuxer and audio parsers cut the chunk stream their own way: a long PCM chunk
// into pieces of 1024 samples, an MPEG audio stream into frames, which may straddle chunks.
// Both sides are joined, in their order within the track (the order of ffprobe's pos), until
// they end at the same byte, and the joined runs are compared: size, CRC-32 and the start
// time of the run. Video chunks are never joined.
inline constexpr IntendedDifference kAudioReframed{
    "audio re-framed by FFmpeg",
    "ffprobe's audio packets are joined until both sides end at the same byte"};

// An AVI chunk carries its decode-order time. ffprobe gives no pts where its parser cannot
// place a reordered frame in presentation order; the chunk's time is then its dts.
inline constexpr IntendedDifference kDecodeOrderTimes{
    "decode-order times", "for a packet without pts the chunk's time is ffprobe's dts"};

// Open's "Duration" is the longest stream measured by its index (the end of its last
// chunk); ffprobe's format duration comes from the stream headers' lengths, which FFmpeg's
// writer counts differently. Compared with the end of ffprobe's last packet per track.
inline constexpr IntendedDifference kDurationByIndex{
    "duration by index", "the longest stream by its index, not the headers' dwLength"};

// A tag's text is every byte stored in its INFO chunk, the terminating zero included;
// ffprobe shows the text without it.
inline constexpr IntendedDifference kTagsKeepTheirZero{"tags keep their terminating zero",
                                                       "a tag's text is all its stored bytes"};

// Without an ISFT chunk, "Tags.Rating" is the text of the first JUNK chunk that holds text
// or begins with a zero byte. FFmpeg's writer reserves header space with zero-filled JUNK
// chunks, so in its files without a software tag the text is empty; ffprobe reads no tag.
inline constexpr IntendedDifference kRatingFromJunk{
    "rating from JUNK", "without ISFT, Tags.Rating is the first JUNK text (empty when zeros)"};

inline constexpr IntendedDifference kAllIntendedDifferences[] = {
    kEmptyChunks,      kMp3LeadTrimmed,  kAudioKeyframes,    kAudioReframed,
    kDecodeOrderTimes, kDurationByIndex, kTagsKeepTheirZero, kRatingFromJunk,
};

}  // namespace conformance
