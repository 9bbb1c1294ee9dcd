// The rules of --check: each compares one part of the walk's layout with another, or with what
// the parser delivered, and says what a mismatch costs the player.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>

#include "filecheck/block_reader.h"
#include "filecheck/damage_rules.h"
#include "filecheck/file_walk.h"
#include "filecheck/finding_text.h"
#include "filecheck/findings.h"
#include "filecheck/fourcc_text.h"
#include "filecheck/payload_check.h"
#include "format/fourcc.h"
#include "format/legacy_index.h"
#include "format/little_endian.h"
#include "format/mpeg_audio_frame.h"

namespace filecheck {

namespace {

constexpr uint32_t kVids = kVideoStreamType;
constexpr uint32_t kAuds = kAudioStreamType;
// A code's findings kept; more are counted in one "check-limit" finding.
constexpr size_t kPerCodeLimit = 32;
// Payload bytes searched for the first MPEG audio frame header.
constexpr uint32_t kMpegSearchBytes = 4096;
constexpr uint64_t kNanosecondsPerSecond = 1000000000;

class Rules {
 public:
  // payload: the payload scan's findings, made during the walk; none for the structure alone.
  Rules(BlockReader& reader, CheckResult& result, const ParserFacts& facts,
        std::vector<Finding> payload)
      : reader_(reader),
        layout_(result.layout),
        result_(result),
        facts_(facts),
        payload_(std::move(payload)) {}

  void Run() {
    if (!layout_.isAvi) {
      Add({"not-avi",
           Severity::kError,
           {},
           uint64_t{layout_.startOffset},
           {},
           "The file does not begin with a RIFF 'AVI ' header, so nothing in it can be played."});
      Refusal();
      Finish();
      return;
    }
    Truncation();
    const AddFinding add = [this](Finding finding) { Add(std::move(finding)); };
    UnfinishedRecording(layout_, facts_, add);
    JoinedFiles(layout_, facts_, add);
    DamagedRuns(layout_, add);
    StreamCount();
    NoIndex();
    Entries();
    Unindexed();
    LengthMismatch();
    DurationsDisagree();
    Timeline();
    Interleave();
    NoKeyframe();
    LeadingBytes();
    for (Finding& finding : payload_) Add(std::move(finding));
    OpenDml();
    TrailingData();
    Refusal();
    Finish();
  }

 private:
  void Add(Finding finding) {
    size_t& kept = perCode_[finding.code];
    if (kept == kPerCodeLimit) {
      ++dropped_[finding.code];
      return;
    }
    ++kept;
    result_.findings.push_back(std::move(finding));
  }

  void Finish() {
    for (const auto& [code, count] : dropped_) {
      Add({"check-limit",
           Severity::kInfo,
           {},
           {},
           {{"findings", count}},
           Count(count, "more finding", "more findings") + " of '" + code +
               (count == 1 ? "' is" : "' are") + " counted but not listed."});
    }
    if (layout_.moviChunksSeen > layout_.moviChunks.size() ||
        layout_.indexEntriesSeen > layout_.index.size() || layout_.indexLimitReached) {
      Add({"check-limit",
           Severity::kInfo,
           {},
           {},
           {{"chunks", layout_.moviChunksSeen}, {"entries", layout_.indexEntriesSeen}},
           "The file holds more chunks or index entries than the check keeps (" + N(kKeptLimit) +
               "); those past the limit were counted only."});
    }
    for (const Finding& finding : result_.findings) {
      if (!result_.worst || finding.severity > *result_.worst) result_.worst = finding.severity;
    }
  }

  // Whenever Open fails there is an error that says why, in the parser's own words: added to
  // the finding of the cause the parser names, else to the first finding of a cause that makes
  // it refuse a file, else in a finding of its own.
  void Refusal() {
    if (facts_.openHr == S_OK) return;
    const std::string& message = facts_.openMessage;
    const auto says = [&](const char* words) { return message.find(words) != std::string::npos; };
    std::vector<std::string> causes;
    if (says("index")) {
      causes = {"no-index"};
    } else if (says("Stream count")) {
      causes = {"stream-count"};
    } else if (says("Top level chunk")) {
      // A recording that never wrote its RIFF size leaves it at 0: too short for its form.
      causes = {"unfinished", "joined", "not-avi"};
    } else if (message.empty()) {
      // Where a read fails or memory runs out the parser stops without a word.
      causes = {"truncated", "oversized", "unfinished",   "joined",
                "odml",      "no-index",  "stream-count", "not-avi"};
    }
    char hr[16];
    std::snprintf(hr, sizeof(hr), "0x%08" PRIX32, static_cast<uint32_t>(facts_.openHr));
    const std::string said =
        message.empty() ? std::string(" without a message.") : ", saying \"" + message + "\"";
    for (const std::string& cause : causes) {
      for (Finding& finding : result_.findings) {
        if (finding.code != cause || finding.severity != Severity::kError) continue;
        finding.counts.push_back({"open_hr", static_cast<uint32_t>(facts_.openHr)});
        finding.text += " The parser refused the file (" + std::string(hr) + ")" + said;
        return;
      }
    }
    Add({"refused",
         Severity::kError,
         {},
         {},
         {{"open_hr", static_cast<uint32_t>(facts_.openHr)}},
         "The check found no cause, but the parser refused the file (" + std::string(hr) + ")" +
             said});
  }

  // --- the structure ---

  void Truncation() {
    const Overrun* outer = nullptr;
    const Overrun* inner = nullptr;
    bool riffPastFile = false;
    for (const Overrun& overrun : layout_.overruns) {
      if (!overrun.pastFile) {
        Add({"bad-chunk",
             Severity::kWarning,
             {},
             overrun.position,
             {{"declared_bytes", overrun.declaredEnd - overrun.position},
              {"room_bytes", overrun.boundEnd - overrun.position}},
             "The chunk " + FourCCText(overrun.id) + " at byte " + N(overrun.position) +
                 " declares " + N(overrun.declaredEnd - overrun.boundEnd) +
                 " bytes more than the list that holds it; the walk of that list stops there."});
        continue;
      }
      if (!outer || overrun.declaredEnd > outer->declaredEnd) outer = &overrun;
      inner = &overrun;
      riffPastFile = riffPastFile || overrun.id == kRiffId;
    }
    // Those the walk did not keep lie past the listing limit, which the kept ones reached.
    if (layout_.overrunsDropped != 0) dropped_["bad-chunk"] += layout_.overrunsDropped;
    if (!outer) return;
    const uint64_t missing = outer->declaredEnd - layout_.fileSize;
    const uint64_t present = layout_.fileSize - inner->position;
    // A cut file ends before its RIFF does; a RIFF that ends inside the file but holds a chunk
    // declaring more than the file has is a size field that is wrong, and nothing is missing.
    if (!riffPastFile) {
      Oversized(*inner, missing, present);
      return;
    }
    Add({"truncated",
         Severity::kError,
         {},
         inner->position,
         {{"missing_bytes", missing},
          {"chunk_bytes", inner->declaredEnd - inner->position},
          {"chunk_bytes_present", present}},
         "The file ends at byte " + N(layout_.fileSize) + ", " + Count(missing, "byte", "bytes") +
             " before the end its chunks declare; the chunk " + FourCCText(inner->id) +
             " at byte " + N(inner->position) + " runs past the end with " + N(present) +
             " of its " + Count(inner->declaredEnd - inner->position, "byte", "bytes") + "."});
  }

  void Oversized(const Overrun& chunk, uint64_t excess, uint64_t present) {
    const bool index = chunk.id == kLegacyIndexId || chunk.id == kSwappedLegacyIndexId;
    // The parser reads the "idx1" it uses to the end its size declares, and refuses the file
    // when the file ends first; a file whose streams all have an OpenDML index never reads it.
    const bool refused = index && !layout_.openDml;
    Add({"oversized",
         refused ? Severity::kError : Severity::kWarning,
         {},
         chunk.position,
         {{"excess_bytes", excess},
          {"chunk_bytes", chunk.declaredEnd - chunk.position},
          {"chunk_bytes_present", present}},
         "The chunk " + FourCCText(chunk.id) + " at byte " + N(chunk.position) + " declares " +
             Count(excess, "byte", "bytes") +
             " more than the file holds, though its RIFF ends inside the file: its size field is "
             "wrong, the file is not cut short; " +
             N(present) + " of its " + Count(chunk.declaredEnd - chunk.position, "byte", "bytes") +
             " are present" +
             (index ? " (" +
                          Count((present > 8 ? present - 8 : 0) / LegacyIndexEntry::kSize,
                                "whole entry", "whole entries") +
                          (refused ? "); the parser reads an index to the end its size "
                                     "declares, and refuses the file."
                                   : "); the parser reads the OpenDML index instead.")
                    : ".")});
  }

  // The stream lists the parser takes as streams: a full "strh" with a rate and a scale (a
  // DivX subtitle stream needs neither) and a "strf". Its count is what avih must match.
  uint64_t StreamsTaken() const {
    uint64_t taken = 0;
    for (const StreamHeader& stream : layout_.streams) taken += ParserTakes(stream) ? 1 : 0;
    return taken;
  }

  void StreamCount() {
    const uint64_t taken = StreamsTaken();
    if (!layout_.hasAvih || layout_.declaredStreams == taken) return;
    Add({"stream-count",
         Severity::kError,
         {},
         {},
         {{"declared", layout_.declaredStreams}, {"stream_lists", taken}},
         "The main header names " + N(layout_.declaredStreams) +
             " streams but the header list "
             "holds " +
             N(taken) + " stream lists the parser takes; the parser refuses the file."});
  }

  struct Tally {
    uint64_t count = 0;
    uint64_t bytes = 0;
  };

  std::map<uint32_t, Tally> MoviTallies() const {
    std::map<uint32_t, Tally> tallies;
    for (const ChunkAt& chunk : layout_.moviChunks) {
      Tally& tally = tallies[chunk.stream];
      ++tally.count;
      tally.bytes += chunk.size;
    }
    return tallies;
  }

  void NoIndex() {
    if (layout_.openDml || layout_.hasIdx1) {
      StreamsWithoutEntries();
      return;
    }
    const std::map<uint32_t, Tally> tallies = MoviTallies();
    if (tallies.empty()) {
      Add({"no-index",
           Severity::kError,
           {},
           {},
           {{"chunks", 0}},
           "The file has neither an 'idx1' nor an OpenDML index, and its 'movi' list holds no "
           "stream chunks; the parser refuses it."});
    }
    for (const auto& [stream, tally] : tallies) {
      Add({"no-index",
           Severity::kError,
           stream,
           {},
           {{"chunks", tally.count}, {"bytes", tally.bytes}},
           "The file has neither an 'idx1' nor an OpenDML index, so the parser refuses it; "
           "its 'movi' list still holds " +
               Count(tally.count, "chunk", "chunks") + " (" + Count(tally.bytes, "byte", "bytes") +
               ") of stream " + N(stream) + "."});
    }
  }

  // The parser refuses a file whose index gives a stream other than text no entry it indexes.
  void StreamsWithoutEntries() {
    std::vector<bool> hasEntries(layout_.streams.size());
    for (const IndexEntry& entry : layout_.index) {
      if (entry.media && entry.stream < hasEntries.size()) hasEntries[entry.stream] = true;
    }
    // Kept only when the index's entries were all read.
    if (layout_.indexEntriesSeen > layout_.index.size() || layout_.indexLimitReached) return;
    std::map<uint32_t, Tally> tallies = MoviTallies();
    withoutEntries_.assign(layout_.streams.size(), false);
    // Only the lists the parser takes are streams to it, numbered from 0 as it takes them.
    uint32_t taken = 0;
    for (const StreamHeader& stream : layout_.streams) {
      if (!ParserTakes(stream)) continue;
      const uint32_t s = taken++;
      if (hasEntries[s] || stream.type == kTextStreamType || IsDivxSubtitles(stream)) continue;
      withoutEntries_[s] = true;
      const Tally& tally = tallies[s];
      Add({"no-index",
           Severity::kError,
           s,
           {},
           {{"chunks", tally.count}, {"bytes", tally.bytes}},
           std::string(layout_.openDml ? "The OpenDML index" : "The 'idx1' index") +
               " gives stream " + N(s) +
               " no entry, so the parser refuses the file; its 'movi' list holds " +
               Count(tally.count, "chunk", "chunks") + " (" + Count(tally.bytes, "byte", "bytes") +
               ") of that stream."});
    }
  }

  // Whether the chunk an entry names lies inside the file, header and data.
  bool InFile(const IndexEntry& entry) const {
    const uint64_t fileSize = layout_.fileSize;
    return entry.position != kNoPosition && entry.position <= fileSize &&
           fileSize - entry.position >= 8 && fileSize - entry.position - 8 >= entry.size;
  }

  void Entries() {
    struct Stats {
      uint64_t entries = 0;
      uint64_t pastEnd = 0;
      uint64_t firstPastNumber = 0;
      uint64_t firstPastAt = 0;  // the entry's own byte in its index
      uint64_t firstPastTarget = kNoPosition;
      uint64_t mismatches = 0;
      uint64_t firstMismatchNumber = 0;
      uint64_t firstMismatchPosition = 0;
      uint32_t foundId = 0;
      uint32_t foundSize = 0;
    };
    // By stream number (16 bits in an entry), grown to the highest one seen.
    std::vector<Stats> stats;
    wrongPlace_.assign(layout_.index.size(), false);
    for (const IndexEntry& entry : layout_.index) {
      // The parser passes over entries of palette changes and other chunks it does not index.
      if (!entry.media) continue;
      if (entry.stream >= stats.size()) stats.resize(size_t{entry.stream} + 1);
      Stats& s = stats[entry.stream];
      const uint64_t number = s.entries++;
      if (!InFile(entry)) {
        if (s.pastEnd++ == 0) {
          s.firstPastNumber = number;
          s.firstPastAt = entry.at;
          s.firstPastTarget = entry.position;
        }
        continue;
      }
      // The walk read the headers of "movi" through the same source: where it found a chunk at
      // this position, its header is the one a read here would give.
      const ChunkAt* walked = WalkedChunkAt(entry.position);
      if (walked && walked->stream == entry.stream && walked->declared == entry.size) continue;
      uint8_t head[8];
      uint32_t stream = 0;
      const bool read = reader_.Read(entry.position, head, 8);
      if (read && StreamOfChunkId(LoadLE32(head), false, stream) && stream == entry.stream &&
          LoadLE32(head + 4) == entry.size) {
        continue;
      }
      wrongPlace_[static_cast<size_t>(&entry - layout_.index.data())] = true;
      if (s.mismatches++ == 0) {
        s.firstMismatchNumber = number;
        s.firstMismatchPosition = entry.position;
        s.foundId = read ? LoadLE32(head) : 0;
        s.foundSize = read ? LoadLE32(head + 4) : 0;
      }
    }
    for (uint32_t stream = 0; stream < stats.size(); ++stream) {
      const Stats& s = stats[stream];
      if (s.pastEnd > 0) {
        // At the entry's own byte: where it points may lie anywhere, or nowhere.
        std::vector<std::pair<std::string, uint64_t>> counts = {{"entries", s.pastEnd},
                                                                {"first_entry", s.firstPastNumber}};
        if (s.firstPastTarget != kNoPosition) counts.push_back({"target", s.firstPastTarget});
        Add({"entry-past-end", Severity::kError, stream, s.firstPastAt, std::move(counts),
             Count(s.pastEnd, "index entry", "index entries") + " of stream " + N(stream) +
                 (s.pastEnd == 1 ? " names" : " name") +
                 " data beyond the end of the file, the first of them entry " +
                 N(s.firstPastNumber) + ", at byte " + N(s.firstPastAt) + " of the index, " +
                 (s.firstPastTarget == kNoPosition
                      ? std::string("whose offsets name no place in the file")
                      : "naming a chunk at byte " + N(s.firstPastTarget)) +
                 "; those packets are lost."});
      }
      if (s.mismatches > 0) {
        Add({"entry-mismatch",
             Severity::kError,
             stream,
             s.firstMismatchPosition,
             {{"entries", s.mismatches}, {"first_entry", s.firstMismatchNumber}},
             Count(s.mismatches, "index entry", "index entries") + " of stream " + N(stream) +
                 (s.mismatches == 1 ? " does not" : " do not") +
                 " point at a chunk of that stream and size, the first of them entry " +
                 N(s.firstMismatchNumber) + " at byte " + N(s.firstMismatchPosition) + ", where " +
                 FourCCText(s.foundId) + " of " + N(s.foundSize) +
                 " bytes stands; the player gets the wrong bytes there."});
      }
    }
  }

  // The chunk the walk found with its header at position, if any.
  // The walked chunk at position, if any. An index lists its chunks mostly in file order, so
  // the chunk after the one found last is tried before a search.
  const ChunkAt* WalkedChunkAt(uint64_t position) {
    const std::vector<ChunkAt>& chunks = layout_.moviChunks;
    if (nextWalked_ < chunks.size() && chunks[nextWalked_].position == position) {
      return &chunks[nextWalked_++];
    }
    const auto found =
        std::lower_bound(chunks.begin(), chunks.end(), position,
                         [](const ChunkAt& chunk, uint64_t at) { return chunk.position < at; });
    if (found == chunks.end() || found->position != position) return nullptr;
    nextWalked_ = static_cast<size_t>(found - chunks.begin()) + 1;
    return &*found;
  }

  void SortedPositions() {
    if (!positions_.empty()) return;
    positions_.reserve(layout_.index.size());
    for (const IndexEntry& entry : layout_.index) {
      if (entry.position != kNoPosition) positions_.push_back(entry.position);
    }
    if (!std::is_sorted(positions_.begin(), positions_.end())) {
      std::sort(positions_.begin(), positions_.end());
    }
  }

  void Unindexed() {
    if (!layout_.openDml && !layout_.hasIdx1) return;
    SortedPositions();
    std::map<uint32_t, Tally> tallies;
    std::map<uint32_t, uint64_t> firstPosition;
    // Both run in file order: one pass over the two.
    auto named = positions_.begin();
    for (const ChunkAt& chunk : layout_.moviChunks) {
      // A stream the index gives no entry has its "no-index" finding.
      if (chunk.stream < withoutEntries_.size() && withoutEntries_[chunk.stream]) continue;
      while (named != positions_.end() && *named < chunk.position) ++named;
      if (named != positions_.end() && *named == chunk.position) continue;
      Tally& tally = tallies[chunk.stream];
      if (tally.count++ == 0) firstPosition[chunk.stream] = chunk.position;
      tally.bytes += chunk.size;
    }
    for (const auto& [stream, tally] : tallies) {
      Add({"unindexed",
           Severity::kWarning,
           stream,
           firstPosition[stream],
           {{"chunks", tally.count}, {"bytes", tally.bytes}},
           Count(tally.count, "chunk", "chunks") + " (" + Count(tally.bytes, "byte", "bytes") +
               ") of stream " + N(stream) +
               (tally.count == 1
                    ? " lies in the file but no index entry names it, at byte "
                    : " lie in the file but no index entry names them, the first at byte ") +
               N(firstPosition[stream]) +
               (tally.count == 1 ? "; the player skips it." : "; the player skips them.")});
    }
  }

  // Units of the stream's time base that its index holds.
  std::vector<uint64_t> IndexUnits() const {
    std::vector<uint64_t> units(layout_.streams.size());
    for (const IndexEntry& entry : layout_.index) {
      // A palette change is no frame: the parser counts only the chunks it indexes.
      if (entry.stream >= units.size() || !entry.media) continue;
      const uint32_t sampleSize = layout_.streams[entry.stream].sampleSize;
      units[entry.stream] += sampleSize > 0 ? entry.size / sampleSize : 1;
    }
    return units;
  }

  void LengthMismatch() {
    if (layout_.index.empty()) return;
    const std::vector<uint64_t> units = IndexUnits();
    for (uint32_t s = 0; s < layout_.streams.size(); ++s) {
      const StreamHeader& stream = layout_.streams[s];
      if (!stream.hasStrh || stream.length == units[s]) continue;
      // A stream the index gives no entry has its "no-index" finding.
      if (s < withoutEntries_.size() && withoutEntries_[s]) continue;
      const uint64_t difference =
          stream.length > units[s] ? stream.length - units[s] : units[s] - stream.length;
      // A span, so without the stream's start.
      const uint64_t ms =
          Milliseconds(StreamSeconds(stream, difference) - StreamSeconds(stream, 0));
      Add({"length-mismatch",
           ms > 1000 ? Severity::kWarning : Severity::kInfo,
           s,
           {},
           {{"header_length", stream.length}, {"index_units", units[s]}},
           "The header of stream " + N(s) + " gives a length of " +
               Count(stream.length, "unit", "units") + " but its index holds " + N(units[s]) +
               " (" + Seconds(ms) +
               " apart); players that trust the header show the wrong duration."});
    }
  }

  void DurationsDisagree() {
    if (!facts_.opened) return;
    std::optional<uint32_t> shortest;
    std::optional<uint32_t> longest;
    std::vector<uint64_t> durations(facts_.tracks.size());
    for (uint32_t t = 0; t < facts_.tracks.size(); ++t) {
      const TrackFacts& track = facts_.tracks[t];
      if (track.packets == 0 || (track.type != 1 && track.type != 2)) continue;
      // Wrapping arithmetic: times from a broken file must not overflow here.
      durations[t] = track.lastStop > track.firstStart ? static_cast<uint64_t>(track.lastStop) -
                                                             static_cast<uint64_t>(track.firstStart)
                                                       : 0;
      if (!shortest || durations[t] < durations[*shortest]) shortest = t;
      if (!longest || durations[t] > durations[*longest]) longest = t;
    }
    if (!shortest || *shortest == *longest) return;
    const uint64_t gap = durations[*longest] - durations[*shortest];
    if (gap <= kNanosecondsPerSecond || gap <= durations[*longest] / 10) return;
    const uint64_t shortMs = durations[*shortest] / 1000000;
    const uint64_t longMs = durations[*longest] / 1000000;
    Add({"durations-disagree",
         Severity::kWarning,
         *shortest,
         {},
         {{"duration_ms", shortMs}, {"longest_stream", *longest}, {"longest_ms", longMs}},
         "Stream " + N(*shortest) + " lasts " + Seconds(shortMs) + " and stream " + N(*longest) +
             " " + Seconds(longMs) +
             "; a header's rate or scale may be wrong, and the streams drift apart."});
  }

  // --- time against file position ---

  bool IsWrongPlace(const IndexEntry& entry) const {
    const size_t i = static_cast<size_t>(&entry - layout_.index.data());
    return i < wrongPlace_.size() && wrongPlace_[i];
  }

  void Timeline() {
    std::vector<uint64_t> units(layout_.streams.size());
    result_.timeline.reserve(layout_.index.size());
    for (const IndexEntry& entry : layout_.index) {
      if (entry.stream >= units.size() || !entry.media) continue;
      const StreamHeader& stream = layout_.streams[entry.stream];
      // An entry outside the file has no place on the position axis. A chunk's slot it keeps,
      // as the parser counts it; a size it does not lend: one that points outside is rot as
      // likely as not, and would move the rest of its stream hours on.
      // An entry that names no chunk of its stream and size is rot as well: its size would put
      // gigabytes into one second of the bitrate and its place would invent an interleave.
      if (IsWrongPlace(entry)) {
        if (stream.sampleSize == 0) ++units[entry.stream];
        continue;
      }
      if (!InFile(entry)) {
        result_.outside.push_back({entry.position, StreamSeconds(stream, units[entry.stream]),
                                   entry.size, entry.stream, entry.key});
        if (stream.sampleSize == 0) ++units[entry.stream];
        continue;
      }
      result_.timeline.push_back({entry.position, StreamSeconds(stream, units[entry.stream]),
                                  entry.size, entry.stream, entry.key});
      units[entry.stream] += stream.sampleSize > 0 ? entry.size / stream.sampleSize : 1;
    }
  }

  // The entries of the video and audio streams, as places in timeline, in file order.
  static std::vector<size_t> InFileOrder(const std::vector<TimedEntry>& timeline,
                                         const FileLayout& layout) {
    const size_t streams = layout.streams.size();
    std::vector<size_t> order;
    std::vector<bool> considered(streams);
    for (uint32_t s = 0; s < streams; ++s) {
      // Video and audio only: a subtitle's few chunks leave long gaps no player buffers for.
      const uint32_t type = layout.streams[s].type;
      considered[s] = type == kVids || type == kAuds;
    }
    for (size_t i = 0; i < timeline.size(); ++i) {
      if (considered[timeline[i].stream]) order.push_back(i);
    }
    auto byPosition = [&](size_t a, size_t b) {
      return timeline[a].position < timeline[b].position;
    };
    if (!std::is_sorted(order.begin(), order.end(), byPosition)) {
      std::stable_sort(order.begin(), order.end(), byPosition);
    }
    return order;
  }

  // Each stream's entries in file order, as a list threaded through order: head is the place
  // in order of each stream's first entry, nextOf that of the same stream's entry after each.
  struct Threads {
    std::vector<size_t> nextOf;
    std::vector<size_t> head;
  };

  static Threads ThreadByStream(const std::vector<TimedEntry>& timeline,
                                const std::vector<size_t>& order, size_t streams) {
    std::vector<size_t> nextOf(order.size(), SIZE_MAX);
    std::vector<size_t> head(streams, SIZE_MAX);
    for (size_t k = order.size(); k-- > 0;) {
      const uint16_t s = timeline[order[k]].stream;
      nextOf[k] = head[s];
      head[s] = k;
    }
    return {std::move(nextOf), std::move(head)};
  }

  // Where the reading in file order stands: each stream's time of its last chunk read, whether
  // one was read, and the position in order of its next chunk.
  struct Reading {
    std::vector<double> last;
    std::vector<bool> started;
    std::vector<size_t> next;
  };

  // The two latest streams read and the two earliest still to come, so that the best pair of
  // different streams is found in one pass over the streams.
  struct Extremes {
    double high[2] = {0, 0};
    double low[2] = {0, 0};
    int64_t highStream[2] = {-1, -1};
    int64_t lowStream[2] = {-1, -1};
  };

  static Extremes FindExtremes(const std::vector<TimedEntry>& timeline,
                               const std::vector<size_t>& order,
                               const std::vector<uint32_t>& active, const Reading& reading) {
    const std::vector<double>& last = reading.last;
    const std::vector<bool>& started = reading.started;
    const std::vector<size_t>& next = reading.next;
    Extremes e;
    for (const uint32_t s : active) {
      if (started[s] && (e.highStream[0] < 0 || last[s] > e.high[0])) {
        e.high[1] = e.high[0], e.highStream[1] = e.highStream[0];
        e.high[0] = last[s], e.highStream[0] = s;
      } else if (started[s] && (e.highStream[1] < 0 || last[s] > e.high[1])) {
        e.high[1] = last[s], e.highStream[1] = s;
      }
      if (next[s] == SIZE_MAX) continue;
      const double t = timeline[order[next[s]]].time;
      if (e.lowStream[0] < 0 || t < e.low[0]) {
        e.low[1] = e.low[0], e.lowStream[1] = e.lowStream[0];
        e.low[0] = t, e.lowStream[0] = s;
      } else if (e.lowStream[1] < 0 || t < e.low[1]) {
        e.low[1] = t, e.lowStream[1] = s;
      }
    }
    return e;
  }

  // The largest lead of one stream over another, and where it was read.
  struct Lead {
    double bestLead = 0;
    uint64_t bestPosition = 0;
    uint32_t leader = 0;
    uint32_t behind = 0;
  };

  static void KeepLargerLead(const Extremes& e, uint64_t position, Lead& best) {
    for (int h = 0; h < 2; ++h) {
      for (int l = 0; l < 2; ++l) {
        if (e.highStream[h] < 0 || e.lowStream[l] < 0 || e.highStream[h] == e.lowStream[l]) {
          continue;
        }
        if (e.high[h] - e.low[l] > best.bestLead) {
          best.bestLead = e.high[h] - e.low[l];
          best.bestPosition = position;
          best.leader = static_cast<uint32_t>(e.highStream[h]);
          best.behind = static_cast<uint32_t>(e.lowStream[l]);
        }
      }
    }
  }

  // The reading in file order: after each entry, the lead of the latest stream read over the
  // earliest still to come.
  static Lead LargestLead(const std::vector<TimedEntry>& timeline, const std::vector<size_t>& order,
                          const Threads& threads, const std::vector<uint32_t>& active,
                          size_t streams) {
    Reading reading{std::vector<double>(streams, 0), std::vector<bool>(streams, false),
                    threads.head};
    Lead best;
    for (size_t k = 0; k < order.size(); ++k) {
      const TimedEntry& entry = timeline[order[k]];
      reading.last[entry.stream] = entry.time;
      reading.started[entry.stream] = true;
      reading.next[entry.stream] = threads.nextOf[k];
      KeepLargerLead(FindExtremes(timeline, order, active, reading), entry.position, best);
    }
    return best;
  }

  // After each chunk in file order, a player has read every stream up to the time of its last
  // chunk read, and needs each other stream from the time of its next chunk: the largest
  // difference between two streams is what it must buffer, or seek for.
  void Interleave() {
    const std::vector<TimedEntry>& timeline = result_.timeline;
    const size_t streams = layout_.streams.size();
    const std::vector<size_t> order = InFileOrder(timeline, layout_);
    const Threads threads = ThreadByStream(timeline, order, streams);
    std::vector<uint32_t> active;
    for (uint32_t s = 0; s < streams; ++s) {
      if (threads.head[s] != SIZE_MAX) active.push_back(s);
    }
    if (active.size() < 2) return;
    const auto [bestLead, bestPosition, leader, behind] =
        LargestLead(timeline, order, threads, active, streams);
    if (!(bestLead > 1.0)) return;
    const uint64_t ms = Milliseconds(bestLead);
    Add({"interleave",
         Severity::kWarning,
         leader,
         bestPosition,
         {{"lead_ms", ms}, {"behind_stream", behind}},
         "At byte " + N(bestPosition) + " stream " + N(leader) + " has been read " + Seconds(ms) +
             " ahead of stream " + N(behind) +
             "; a player must buffer that much or seek back and forth."});
  }

  void NoKeyframe() {
    std::vector<uint64_t> entries(layout_.streams.size());
    std::vector<uint64_t> keys(layout_.streams.size());
    std::vector<uint64_t> firstPosition(layout_.streams.size());
    std::vector<bool> firstKey(layout_.streams.size());
    for (const IndexEntry& entry : layout_.index) {
      // Entries outside the file have their "entry-past-end" finding; their flags say nothing.
      if (entry.stream >= entries.size() || !entry.media || !InFile(entry)) continue;
      if (entries[entry.stream]++ == 0) {
        firstKey[entry.stream] = entry.key;
        firstPosition[entry.stream] = entry.position;
      }
      if (entry.key) ++keys[entry.stream];
    }
    for (uint32_t s = 0; s < layout_.streams.size(); ++s) {
      if (layout_.streams[s].type != kVids || entries[s] == 0 || firstKey[s]) continue;
      const std::string what =
          keys[s] == 0 ? "no packet of video stream " + N(s) + " is marked a keyframe"
                       : "the first packet of video stream " + N(s) + " is not a keyframe";
      Add({"no-keyframe",
           Severity::kWarning,
           s,
           firstPosition[s],
           {{"packets", entries[s]}, {"keyframes", keys[s]}},
           "By the index, " + what +
               (keys[s] == 0 ? "; seeking cannot find a place to start."
                             : "; playback starts with broken pictures.")});
    }
  }

  void LeadingBytes() {
    // The first entry of each stream, found in one pass.
    std::vector<const IndexEntry*> first(layout_.streams.size(), nullptr);
    for (const IndexEntry& entry : layout_.index) {
      if (entry.stream < first.size() && !first[entry.stream] && entry.media && InFile(entry)) {
        first[entry.stream] = &entry;
      }
    }
    for (uint32_t s = 0; s < layout_.streams.size(); ++s) {
      const StreamHeader& stream = layout_.streams[s];
      // The streams the parser trims, found as the parser finds their frames.
      if (!IsTrimmedMpegAudio(stream.type, stream.formatTag, stream.formatSize)) continue;
      if (!first[s]) continue;
      const std::optional<uint64_t> position = first[s]->position;
      const uint32_t size = first[s]->size;
      const uint32_t count = std::min(size, kMpegSearchBytes);
      if (count < 4 || *position > layout_.fileSize - 8) continue;
      std::vector<uint8_t> bytes(count);
      if (!reader_.Read(*position + 8, bytes.data(), count)) continue;
      for (uint32_t i = 0; i + 4 <= count; ++i) {
        if (!IsMpegFrameHeader(bytes.data() + i)) continue;
        if (i > 0) {
          Add({"leading-bytes",
               Severity::kInfo,
               s,
               *position + 8,
               {{"bytes", i}},
               Count(i, "byte comes", "bytes come") +
                   " before the first MPEG audio frame header of stream " + N(s) +
                   "; the parser trims them."});
        }
        break;
      }
    }
  }

  void OpenDml() {
    struct Aggregate {
      uint64_t count = 0;
      const OdmlProblem* first = nullptr;
    };
    std::map<std::pair<int, uint32_t>, Aggregate> groups;
    for (const OdmlProblem& problem : layout_.odmlProblems) {
      Aggregate& group = groups[{problem.kind, problem.stream}];
      if (group.count++ == 0) group.first = &problem;
    }
    for (const auto& [key, group] : groups) {
      const OdmlProblem& p = *group.first;
      const uint64_t at = p.position == kNoPosition ? 0 : p.position;
      if (p.kind == OdmlProblem::kChunkDoesNotFit) {
        // A super index entry that names a place past the file's end has no chunk to point at.
        const bool outside = p.position == kNoPosition;
        Add({"odml",
             Severity::kError,
             p.stream,
             outside ? std::optional<uint64_t>() : std::optional<uint64_t>(at),
             {{"indexes", group.count}, {"super_index_size", p.expected}, {"chunk_size", p.found}},
             Count(group.count, "standard index chunk", "standard index chunks") + " of stream " +
                 N(p.stream) +
                 (group.count == 1 ? " does not fit its super index entry, "
                                   : " do not fit their super index entries, the first ") +
                 (outside ? std::string("named past the end of the file")
                          : "at byte " + N(at) + " (" + N(p.found) +
                                " bytes where the super index says " + N(p.expected) + ")") +
                 "; its packets may be lost."});
      } else {
        Add({"odml",
             Severity::kWarning,
             p.stream,
             at,
             {{"indexes", group.count},
              {"super_index_duration", p.expected},
              {"index_units", p.found}},
             "The super index of stream " + N(p.stream) + " gives durations that disagree with " +
                 N(group.count) + " of its standard indexes, the first at byte " + N(at) + " (" +
                 N(p.expected) + " where the index holds " + N(p.found) +
                 " units); seeking by the super index lands in the wrong place."});
      }
    }
    if (!layout_.openDml) return;
    SortedPositions();
    for (size_t r = 1; r < layout_.riffs.size(); ++r) {
      const RiffAt& riff = layout_.riffs[r];
      if (riff.form != kAvixForm) continue;
      const auto inside = std::lower_bound(positions_.begin(), positions_.end(), riff.position);
      if (inside != positions_.end() && *inside < riff.end) continue;
      Add({"odml",
           Severity::kWarning,
           {},
           riff.position,
           {{"bytes", std::min(riff.end, layout_.fileSize) - riff.position}},
           "No index entry reaches the 'AVIX' RIFF at byte " + N(riff.position) +
               "; the player never plays what it holds."});
    }
  }

  void TrailingData() {
    if (layout_.trailingBytes == 0) return;
    Add({"trailing-data",
         Severity::kInfo,
         {},
         layout_.trailingPosition,
         {{"bytes", layout_.trailingBytes}},
         Count(layout_.trailingBytes, "byte follows", "bytes follow") + " the last RIFF at byte " +
             N(layout_.trailingPosition) + "; the parser ignores them."});
  }

  BlockReader& reader_;
  FileLayout& layout_;
  CheckResult& result_;
  const ParserFacts& facts_;
  size_t nextWalked_ = 0;  // where WalkedChunkAt looks first
  std::vector<Finding> payload_;
  std::map<std::string, size_t> perCode_;
  // By index entry: it names no chunk of its stream and size (set by Entries).
  std::vector<bool> wrongPlace_;
  std::map<std::string, uint64_t> dropped_;
  std::vector<uint64_t> positions_;   // of the index's entries, in file order
  std::vector<bool> withoutEntries_;  // by stream: the index gives it no entry
};

}  // namespace

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kInfo:
      break;
  }
  return "info";
}

double StreamSeconds(const StreamHeader& stream, uint64_t units) {
  if (stream.rate == 0 || stream.scale == 0) return 0;
  return (static_cast<double>(stream.start) + static_cast<double>(units)) * stream.scale /
         stream.rate;
}

CheckResult CheckFile(IByteSource* source, uint64_t fileSize, uint64_t startOffset,
                      const ParserFacts& facts, bool payloadChecks) {
  BlockReader reader(source, fileSize);
  CheckResult result;
  // The payload scan reads each chunk as the walk finds it: one pass over the file.
  std::optional<PayloadScan> scan;
  if (payloadChecks) scan.emplace(reader);
  result.layout = WalkFile(reader, startOffset, scan ? &*scan : nullptr);
  Rules(reader, result, facts, scan ? std::move(scan->Findings()) : std::vector<Finding>()).Run();
  return result;
}

}  // namespace filecheck
