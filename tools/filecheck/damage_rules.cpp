/*
 * Turns the breaks recorded in a FileLayout into findings worded for a reader, each with a
 * severity, a byte position and named numbers. The three rules read the layout without changing it
 * and share no state, so they can run in any order once the walk has filled it. Two of them also
 * weigh whether the parser opened the file, which decides between warning and error and changes
 * the wording. Each finding leaves through the add callback, and a layout without breaks yields
 * none.
 */
#include "filecheck/damage_rules.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "filecheck/finding_text.h"
#include "format/fourcc.h"

namespace filecheck {

namespace {

std::string Which(const UnwrittenSize& size) {
  // An id other than kRiffId is worded as the 'movi' list, which holds because an UnwrittenSize
  // carries one of those two ids.
  return std::string(size.id == kRiffId ? "the RIFF" : "the 'movi' list") + " at byte " +
         N(size.position) + " declares " + Count(size.declared, "byte", "bytes");
}

}  // namespace

void UnfinishedRecording(const FileLayout& layout, const ParserFacts& facts,
                         const AddFinding& add) {
  // This return also makes the front() calls below valid.
  if (layout.unwrittenSizes.empty()) return;
  // The "movi" list whose size is wrong names the recording; a RIFF when only its size is.
  const UnwrittenSize* named = &layout.unwrittenSizes.front();
  for (const UnwrittenSize& size : layout.unwrittenSizes) {
    if (size.id == kMoviList) {
      named = &size;
      break;
    }
  }
  // The text names at most the first two sizes, in file order, while the finding's position and
  // declared_bytes come from named, which may be the second of them or a later one.
  std::string what = Which(layout.unwrittenSizes.front());
  if (layout.unwrittenSizes.size() > 1) what += " and " + Which(layout.unwrittenSizes[1]);
  struct Tally {
    uint64_t chunks = 0;
    uint64_t bytes = 0;
  };
  // Keyed by stream number in an ordered map, so the findings come out in ascending stream order,
  // and a stream without kept chunks gets none.
  std::map<uint32_t, Tally> tallies;
  for (const ChunkAt& chunk : layout.moviChunks) {
    Tally& tally = tallies[chunk.stream];
    ++tally.chunks;
    tally.bytes += chunk.size;
  }
  const Severity severity = facts.opened ? Severity::kWarning : Severity::kError;
  const std::string consequence = facts.opened
                                      ? "the parser plays only what the sizes and the index declare"
                                      : "the parser refuses the file";
  // With no chunks there is no stream to report on, so a single finding without a stream stands
  // for the whole recording.
  if (tallies.empty()) {
    add({"unfinished",
         severity,
         {},
         named->position,
         {{"chunks", 0}, {"declared_bytes", named->declared}},
         "The recording's sizes were never written (" + what + ") and its data holds no " +
             "stream chunks; " + consequence + "."});
    return;
  }
  for (const auto& [stream, tally] : tallies) {
    // Stays 0 when chunks carry a stream number that no header describes; their count and bytes
    // are still reported.
    uint64_t ms = 0;
    if (stream < layout.streams.size()) {
      const StreamHeader& header = layout.streams[stream];
      // With a sample size, units come from the bytes: 176400 bytes at sampleSize 4 make 44100
      // units, and a partial sample at the end is dropped. With sampleSize 0 each chunk is one
      // unit, and the test also prevents a division by zero.
      const uint64_t units = header.sampleSize > 0 ? tally.bytes / header.sampleSize : tally.chunks;
      // Taking the difference from unit 0 leaves the length of the data alone, without any offset
      // common to both times.
      ms = Milliseconds(StreamSeconds(header, units) - StreamSeconds(header, 0));
    }
    add({"unfinished",
         severity,
         stream,
         named->position,
         {{"chunks", tally.chunks},
          {"bytes", tally.bytes},
          {"duration_ms", ms},
          {"declared_bytes", named->declared}},
         "The recording's sizes were never written (" + what + ", while its data runs on to byte " +
             N(named->walkedEnd) + "), so " + consequence + "; its data still holds " +
             Count(tally.chunks, "chunk", "chunks") + " (" + Count(tally.bytes, "byte", "bytes") +
             ", " + Seconds(ms) + ") of stream " + N(stream) + ", which avirepair can rebuild."});
  }
}

void JoinedFiles(const FileLayout& layout, const ParserFacts& facts, const AddFinding& add) {
  for (const Join& join : layout.joins) {
    // Lost: the parser refuses the file, or the file before the join is cut by it.
    const bool lost = !facts.opened || join.cutsRiff;
    const uint64_t before = join.position - join.riffPosition;
    // Counts to the end of the file, so with several joins an earlier one's bytes include the
    // later ones'. For a RIFF at 0, a join at 1000 and a file of 5000 bytes, before is 1000 and
    // after is 4000.
    const uint64_t after = layout.fileSize - join.position;
    std::string text = "At byte " + N(join.position);
    if (join.sameFile && join.cutsRiff) {
      // The comparison stops at kJoinCompared (65536 bytes), so the text claims no more than that:
      // a first part of 1000 bytes gives 1000, one of 200000 gives 65536.
      text += " the file begins again (its first " +
              Count(std::min(before, kJoinCompared), "byte", "bytes") +
              " repeat there), as a download resumed from the start leaves it";
    } else if (join.sameFile) {
      text += " the same file follows again, after its end";
    } else {
      text += std::string(" a second RIFF 'AVI ' begins, another file joined") +
              (join.cutsRiff ? " inside the first" : " to the first");
    }
    text += join.cutsRiff ? "; the first part is cut there after " + Count(before, "byte", "bytes")
                          : "";
    text += "; the parser ignores the " + Count(after, "byte", "bytes") + " from there" +
            (facts.opened ? "." : " and refuses the file.");
    add({"joined",
         lost ? Severity::kError : Severity::kWarning,
         {},
         join.position,
         {{"bytes", after}, {"first_part_bytes", before}, {"same_start_bytes", join.sameBytes}},
         text});
  }
}

void DamagedRuns(const FileLayout& layout, const AddFinding& add) {
  for (const DamagedRun& run : layout.damagedRuns) {
    const uint64_t bytes = run.resumedAt - run.position;
    // Zeros up to the list's end are padding a writer left, not damage.
    if (!run.resumed && run.zeros) continue;
    std::string text;
    // The cut chunk is itself part of the loss: if it starts at 1000 and the next fitting header
    // stands at 5000, 4000 bytes are reported, its header included.
    if (run.splice) {
      text = "The chunk at byte " + N(run.position) + " in 'movi' reaches past the chunk at byte " +
             N(run.resumedAt) + ": bytes went missing inside it (a splice or a cut); the walk " +
             "goes on there, and the " + Count(bytes, "byte", "bytes") + " before are lost.";
    } else {
      // When nothing fitted, resumedAt is the list's end rather than a chunk, hence the two
      // endings of the sentence.
      text = "At byte " + N(run.position) + " 'movi' holds " + N(bytes) + " " +
             (run.zeros ? "zero bytes" : "bytes that hold no chunk header") +
             (run.resumed ? " (damage or a splice); the walk goes on at the chunk at byte " +
                                N(run.resumedAt) + ", and what the run held is lost."
                          : " up to the list's end at byte " + N(run.resumedAt) +
                                "; no chunk that fits follows, and what the run held is lost.");
    }
    add({"damaged-run",
         Severity::kWarning,
         {},
         run.position,
         {{"bytes", bytes}, {"resumed_at", run.resumedAt}},
         text});
  }
}

}  // namespace filecheck
