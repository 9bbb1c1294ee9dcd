/*
 * Turns what the walk found into sorted byte ranges that are cut from the input, and the remaining
 * "movi" chunks into ranges that are kept. CutRanges gathers the cuts, sorts them and takes out
 * overlaps; AddTornHeader can append one more at the tail, and ClipCutsToChunks takes back what
 * the kept chunks hold. AddMoviRanges then walks chunks and cuts side by side, so both must be in
 * file order by then. Every position is an input offset, and chunk sizes leave out the 8-byte
 * header, which is added wherever a chunk's end is needed.
 */
#include "repair/plan_ranges.h"

#include <algorithm>
#include <string>

#include "filecheck/fourcc_text.h"
#include "format/fourcc.h"

namespace repair {

namespace {

using std::to_string;

ByteRange Cut(uint64_t position, uint64_t size, CutReason reason, std::string why) {
  ByteRange range;
  range.position = position;
  range.size = size;
  range.reason = reason;
  range.why = std::move(why);
  return range;
}

void AddTorn(const filecheck::FileLayout& layout, const TornChunk& torn, uint64_t fileEnd,
             std::vector<ByteRange>& cuts) {
  const filecheck::ChunkAt& chunk = torn.chunk;
  if (chunk.position >= fileEnd) return;
  const uint64_t held = 8 + uint64_t{chunk.size};
  // The cut includes the chunk header but stops at the first file's end: a chunk at 1000 holding
  // 500 bytes, with that end at 1200, gives 200 bytes and not 508.
  const uint64_t size = std::min(held, fileEnd - chunk.position);
  std::string why = "the chunk " + filecheck::FourCCText(torn.id) + " at " +
                    to_string(chunk.position) + " holds " + to_string(chunk.size) + " of its " +
                    to_string(chunk.declared) + " bytes: ";
  // The join is tested first and needs an exact meeting: the held bytes stop right where the
  // second file starts. Only then does reaching the physical end count, and what remains was cut
  // short by its list.
  if (chunk.position + held == fileEnd && fileEnd < layout.fileSize) {
    why += "a second file begins inside it";
  } else if (chunk.position + held >= layout.fileSize) {
    why += "the file ends inside it";
  } else {
    why += "its list ends inside it";
  }
  cuts.push_back(Cut(chunk.position, size, CutReason::kTornChunk, why));
}

void AddDamagedRun(const filecheck::DamagedRun& run, std::vector<ByteRange>& cuts) {
  // The min keeps the unsigned subtraction from wrapping: a resumedAt before the position gives
  // size 0.
  const uint64_t size = run.resumedAt - std::min(run.resumedAt, run.position);
  std::string why;
  if (run.splice) {
    why = "the chunk at " + to_string(run.position) + " reaches past the chunk header at " +
          to_string(run.resumedAt) + ": bytes went missing inside it";
  } else {
    why = to_string(size) + (run.zeros ? " bytes of zeros" : " bytes") +
          " inside 'movi' where no chunk header stands";
    why += run.resumed ? "; the data goes on at " + to_string(run.resumedAt)
                       : "; no chunk follows before the list's end";
  }
  cuts.push_back(Cut(run.position, size, CutReason::kDamagedRun, why));
}

}  // namespace

uint64_t FirstFileEnd(const filecheck::FileLayout& layout) {
  return layout.joins.empty() ? layout.fileSize : layout.joins.front().position;
}

std::vector<ByteRange> CutRanges(const filecheck::FileLayout& layout,
                                 const std::vector<TornChunk>& torn) {
  const uint64_t fileEnd = FirstFileEnd(layout);
  std::vector<ByteRange> cuts;
  for (const TornChunk& chunk : torn) AddTorn(layout, chunk, fileEnd, cuts);
  for (const filecheck::DamagedRun& run : layout.damagedRuns) {
    if (run.position < fileEnd) AddDamagedRun(run, cuts);
  }
  // A joined file's cut runs to the physical end, so trailing bytes need a cut of their own only
  // when there is no join.
  if (!layout.joins.empty()) {
    const filecheck::Join& join = layout.joins.front();
    cuts.push_back(Cut(join.position, layout.fileSize - join.position, CutReason::kJoinedFile,
                       join.sameFile
                           ? "the file begins again here, as a download resumed from its start "
                             "would: only the first copy is kept"
                           : "a second file begins here: only the first one is kept"));
  } else if (layout.trailingBytes > 0) {
    cuts.push_back(Cut(layout.trailingPosition, layout.trailingBytes, CutReason::kTrailingData,
                       to_string(layout.trailingBytes) +
                           " bytes after the last RIFF belong to no part of the file"));
  }
  if (layout.hasIdx1 && layout.idx1Position < fileEnd) {
    cuts.push_back(Cut(layout.idx1Position,
                       std::min(layout.idx1Size, fileEnd - layout.idx1Position),
                       CutReason::kOldIndex, "the index 'idx1' is rebuilt from the data"));
  }
  for (const filecheck::ChunkRange& chunk : layout.indexChunks) {
    if (chunk.position >= fileEnd) continue;
    cuts.push_back(
        Cut(chunk.position, std::min(chunk.size, fileEnd - chunk.position), CutReason::kOldIndex,
            "the standard index " + filecheck::FourCCText(chunk.id) + " is rebuilt from the data"));
  }
  // Stable, so cuts that begin at the same byte stay in the order added above, and the earlier
  // one's reason wins the bytes they share.
  std::stable_sort(cuts.begin(), cuts.end(),
                   [](const ByteRange& a, const ByteRange& b) { return a.position < b.position; });
  // A run the walk scanned from inside a chunk it passed (an index chunk, say) begins inside
  // that chunk's cut: each byte is cut once, by the first range that holds it.
  std::vector<ByteRange> apart;
  // Ends in apart only rise, so comparing with the last one is enough. After a cut of 100 to 200,
  // one of 150 to 260 becomes 200 to 260 (size 110 - 50 = 60), and one of 120 to 180 goes.
  for (ByteRange& cut : cuts) {
    if (!apart.empty()) {
      const uint64_t end = apart.back().position + apart.back().size;
      if (cut.position + cut.size <= end) continue;
      if (cut.position < end) {
        cut.size -= end - cut.position;
        cut.position = end;
      }
    }
    apart.push_back(std::move(cut));
  }
  return apart;
}

void AddTornHeader(const filecheck::FileLayout& layout, const ChunkList& chunks,
                   std::vector<ByteRange>& cuts) {
  // In both cases the tail of the file already has its cut.
  if (!layout.joins.empty() || layout.trailingBytes > 0) return;
  uint64_t end = 0;
  if (!chunks.empty()) {
    const KeptChunk& last = chunks.back();
    end = last.source + 8 + last.size + (last.size & 1);
  }
  for (const ByteRange& cut : cuts) end = std::max(end, cut.position + cut.size);
  // 12 bytes are the LIST header and its type, which counts an empty "movi" as walked.
  for (const filecheck::MoviAt& movi : layout.moviLists) end = std::max(end, movi.position + 12);
  if (layout.hasIdx1) end = std::max(end, layout.idx1Position + layout.idx1Size);
  // The first test also keeps the subtraction from wrapping. With end at 10000 and a file of 10005
  // bytes, the last 5 are cut; 8 or more could hold a whole header and are left alone.
  if (end >= layout.fileSize || layout.fileSize - end >= 8) return;
  const uint64_t size = layout.fileSize - end;
  // No cut reaches past end, so appending keeps the file order.
  cuts.push_back(
      Cut(end, size, CutReason::kTornChunk,
          "the file ends inside a chunk header: its last " + to_string(size) + " bytes"));
}

void ClipCutsToChunks(const ChunkList& chunks, std::vector<ByteRange>& cuts) {
  std::vector<ByteRange> clipped;
  for (ByteRange& cut : cuts) {
    // Needs chunks sorted by source: next is the first chunk at or after the cut's start, and the
    // one before it may reach into the cut.
    auto next = std::lower_bound(
        chunks.begin(), chunks.end(), cut.position,
        [](const KeptChunk& chunk, uint64_t position) { return chunk.source < position; });
    uint64_t start = cut.position;
    uint64_t end = cut.position + cut.size;
    if (next != chunks.begin()) {
      const KeptChunk& before = *(next - 1);
      // The pad byte is not counted as the chunk's, so a cut may begin on it.
      start = std::max(start, before.source + 8 + before.size);
    }
    // The cut stops at the next kept chunk even if it reached further. Between a chunk at 1000 of
    // 100 bytes and one at 2000, a cut of 1050 to 2500 becomes 1108 to 2000.
    if (next != chunks.end()) end = std::min(end, next->source);
    if (end <= start) continue;
    cut.position = start;
    cut.size = end - start;
    clipped.push_back(std::move(cut));
  }
  cuts = std::move(clipped);
}

void AddMoviRanges(const filecheck::FileLayout& layout, const ChunkList& chunks,
                   const std::vector<ByteRange>& cuts, std::vector<ByteRange>& kept) {
  size_t cut = 0;   // the first cut that begins after the span's start
  size_t list = 0;  // the "movi" that holds the span
  bool open = false;
  ByteRange span;
  uint64_t listEnd = 0;
  for (const KeptChunk& chunk : chunks) {
    const uint64_t end = chunk.source + 8 + chunk.size + (chunk.size & 1);
    while (cut < cuts.size() && cuts[cut].position < chunk.source) ++cut;
    // A span never crosses from one "movi" into the next.
    bool breaks = !open || chunk.source >= listEnd;
    // A cut between the span's end and this chunk.
    if (open && cut > 0 && cuts[cut - 1].position >= span.position + span.size) breaks = true;
    if (breaks) {
      if (open) kept.push_back(span);
      while (list < layout.moviLists.size() && layout.moviLists[list].walkedEnd <= chunk.source) {
        ++list;
      }
      // Past the last list there is no end to cross, so only a cut can break the span.
      listEnd = list < layout.moviLists.size() ? layout.moviLists[list].walkedEnd : UINT64_MAX;
      span = ByteRange();
      span.position = chunk.source;
      open = true;
    }
    // The pad byte may be the first byte of a cut (a RIFF of odd size ends there).
    const uint64_t bound = cut < cuts.size() ? cuts[cut].position : layout.fileSize;
    // Measured anew from the span's start with each chunk. A chunk at 1000 of 101 bytes ends at
    // 1110 with its pad; a cut at 1109 holds the span to 109 bytes, and the test above then finds
    // that cut at the span's end and breaks there.
    span.size = std::min({end, layout.fileSize, bound}) - span.position;
  }
  // The last span has no later chunk to close it.
  if (open) kept.push_back(span);
}

}  // namespace repair
