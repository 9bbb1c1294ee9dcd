// The output's layout: the counts of the header list, then the chunks dealt out to RIFFs from
// front to back, each RIFF closed when the next chunk and its index entries would take it past
// the limit. An OpenDML header list holds one super index slot per RIFF in each stream list,
// and the number of RIFFs depends on the header list's size: the layout is redone with more
// slots until they suffice.

#include "repair/output_layout.h"

#include "format/chunk_id.h"
#include "format/fourcc.h"
#include "format/index_flags.h"

namespace repair {

namespace {

constexpr uint64_t kRiffHeaderSize = 12;  // "RIFF", size, form
constexpr uint64_t kListHeaderSize = 12;  // "LIST", size, type
constexpr uint64_t kChunkHeaderSize = 8;
constexpr uint64_t kIdx1EntrySize = 16;
constexpr uint64_t kStandardIndexHeaderSize = 8 + 24;  // "ix##" chunk header and index header
constexpr uint64_t kStandardIndexEntrySize = 8;
// The streams an "ix##" id can name.
constexpr uint32_t kIndexableStreams = 100;

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// The chunk id a stream list's indexes name when the plan holds none of its media chunks.
uint32_t DefaultChunkId(uint32_t stream, uint32_t type) {
  const char* letters = type == kAudioStreamType ? "wb" : type == kTextStreamType ? "sb" : "dc";
  return ('0' + stream / 10 % 10) | (('0' + stream % 10) << 8) |
         (static_cast<uint32_t>(letters[0]) << 16) | (static_cast<uint32_t>(letters[1]) << 24);
}

// The stream a chunk's standard index belongs to, or false when no standard index names it:
// a palette change, a chunk of no stream list, a stream past "ix99". parsed is its id.
bool IndexedStream(const KeptChunk& chunk, size_t streamLists, const StreamChunkId& parsed,
                   uint32_t& stream) {
  if (chunk.stream >= streamLists || chunk.stream >= kIndexableStreams) return false;
  if (!parsed.IsMediaChunk()) return false;
  stream = chunk.stream;
  return true;
}

bool IndexedStream(const KeptChunk& chunk, size_t streamLists, uint32_t& stream) {
  return IndexedStream(chunk, streamLists, ParseStreamChunkId(chunk.id), stream);
}

bool IsVideoFrame(const KeptChunk& chunk, const std::vector<StreamListInfo>& lists,
                  const StreamChunkId& parsed) {
  return chunk.stream < lists.size() && lists[chunk.stream].type == kVideoStreamType &&
         parsed.kind == ChunkKind::kVideo;
}

bool IsVideoFrame(const KeptChunk& chunk, const std::vector<StreamListInfo>& lists) {
  return IsVideoFrame(chunk, lists, ParseStreamChunkId(chunk.id));
}

// Deals the chunks out to RIFFs. firstFixed is what the first RIFF holds besides its "movi"
// contents and idx1: its header, the header list and the kept lists.
void DealChunks(const Plan& plan, OutputLayout& layout, uint64_t firstFixed, uint64_t riffLimit) {
  const size_t lists = layout.streamLists.size();
  layout.riffs.clear();
  std::vector<uint32_t> entries(lists, 0);
  std::vector<uint64_t> bytes(lists, 0);
  uint64_t position = 0;  // of the RIFF being filled
  uint64_t used = 0;      // its bytes so far, headers, chunks, index entries and idx1 included
  uint64_t indexBytes = 0;
  RiffAt riff;

  const auto open = [&](size_t chunk) {
    riff = RiffAt{};
    riff.position = position;
    riff.firstChunk = chunk;
    const bool first = layout.riffs.empty();
    const uint64_t fixed = first ? firstFixed : kRiffHeaderSize;
    riff.moviPosition = position + fixed;
    used = fixed + kListHeaderSize + (first ? kChunkHeaderSize : 0);  // idx1's own header
    indexBytes = 0;
    entries.assign(lists, 0);
    bytes.assign(lists, 0);
  };
  const auto close = [&](size_t chunk) {
    riff.endChunk = chunk;
    // The standard indexes follow the chunks inside "movi", by stream.
    uint64_t at = riff.position + used - indexBytes;
    if (layout.riffs.empty()) at -= kChunkHeaderSize + kIdx1EntrySize * (chunk - riff.firstChunk);
    for (uint32_t s = 0; s < lists; ++s) {
      if (entries[s] == 0) continue;
      StandardIndexAt index;
      index.stream = s;
      index.entries = entries[s];
      index.bytes = bytes[s];
      index.position = at;
      at += index.ChunkSize();
      riff.indexes.push_back(index);
    }
    riff.size = used;
    if (layout.riffs.empty()) {
      layout.idx1Position = at;
      layout.idx1Entries = chunk - riff.firstChunk;
    }
    layout.riffs.push_back(riff);
    position += used;
  };

  open(0);
  for (size_t i = 0; i < plan.chunks.size(); ++i) {
    const KeptChunk& chunk = plan.chunks[i];
    uint64_t add = ChunkSpan(chunk) + (layout.riffs.empty() ? kIdx1EntrySize : 0);
    uint64_t addIndex = 0;
    uint32_t s = 0;
    const bool indexed = layout.openDml && IndexedStream(chunk, lists, s);
    if (indexed) {
      addIndex = kStandardIndexEntrySize + (entries[s] == 0 ? kStandardIndexHeaderSize : 0);
    }
    // A RIFF holds at least one chunk, however large.
    if (layout.openDml && i > riff.firstChunk &&
        (add + addIndex > riffLimit - used || used > riffLimit)) {
      close(i);
      open(i);
      add = ChunkSpan(chunk);
      addIndex = kStandardIndexEntrySize + kStandardIndexHeaderSize;
      if (!indexed) addIndex = 0;
    }
    used += add + addIndex;
    indexBytes += addIndex;
    if (indexed) {
      ++entries[s];
      bytes[s] += chunk.size;
    }
  }
  close(plan.chunks.size());
}

// What DealChunks makes of count chunks of spans bytes without a limit, an AVI 1.0 output's
// one RIFF, worked out from their sum: headers, chunks, then the idx1 of an entry each.
void OneRiff(size_t count, uint64_t firstFixed, uint64_t spans, OutputLayout& layout) {
  RiffAt riff;
  riff.position = 0;
  riff.firstChunk = 0;
  riff.endChunk = count;
  riff.moviPosition = firstFixed;
  const uint64_t idx1 = kChunkHeaderSize + kIdx1EntrySize * count;
  riff.size = firstFixed + kListHeaderSize + spans + idx1;
  layout.riffs.assign(1, riff);
  layout.idx1Position = riff.size - idx1;
  layout.idx1Entries = count;
}

uint64_t KeptListsSize(const Plan& plan) {
  uint64_t size = 0;
  for (const ByteRange& range : plan.keptLists) size += KeptListSize(range);
  return size;
}

// Sets the counts the header list gets from the chunks dealt out; all holds each stream's
// video frames in the whole output.
void SetCounts(const Plan& plan, const std::vector<uint64_t>& all, OutputLayout& layout) {
  HeaderListValues& values = layout.values;
  const size_t lists = layout.streamLists.size();
  values.lengths.assign(lists, std::nullopt);
  for (const StreamPlan& stream : plan.streams) {
    if (stream.stream < lists) values.lengths[stream.stream] = Clamp32(stream.lengthUnits);
  }
  // Frames of each video stream: in the first RIFF (for avih, which AVI 1.0 readers take for
  // the file's) and in all (for dmlh); the longest video stream gives each. A single RIFF holds
  // them all.
  std::vector<uint64_t> first = all;
  if (layout.riffs.size() > 1) {
    first.assign(lists, 0);
    for (size_t i = 0; i < layout.riffs.front().endChunk; ++i) {
      const KeptChunk& chunk = plan.chunks[i];
      if (IsVideoFrame(chunk, layout.streamLists)) ++first[chunk.stream];
    }
  }
  uint64_t mainFrames = 0;
  uint64_t totalFrames = 0;
  for (size_t s = 0; s < lists; ++s) {
    if (first[s] > mainFrames) mainFrames = first[s];
    if (all[s] > totalFrames) totalFrames = all[s];
  }
  values.mainTotalFrames = Clamp32(mainFrames);
  values.openDmlTotalFrames = Clamp32(totalFrames);
}

// Fails the layout when a size field cannot hold what it must; tooLarge is the first chunk
// whose size no index can hold, or null.
void CheckFields(const KeptChunk* tooLarge, OutputLayout& layout) {
  if (tooLarge != nullptr) {
    layout.problem = "the chunk at byte " + std::to_string(tooLarge->source) +
                     " is 2 GiB or larger: no AVI index can name it";
    return;
  }
  for (const RiffAt& riff : layout.riffs) {
    if (riff.size - 8 > UINT32_MAX) {
      layout.problem = "a RIFF of the output would pass 4 GiB: its size does not fit its field";
      return;
    }
  }
  if (layout.headerListSize - 8 > UINT32_MAX) layout.problem = "the header list is too large";
}

}  // namespace

uint32_t StandardIndexDuration(const StreamListInfo& list, const StandardIndexAt& index) {
  return list.sampleSize > 0 ? Clamp32(index.bytes / list.sampleSize) : index.entries;
}

OutputLayout LayOut(const Plan& plan, uint64_t riffLimit) {
  OutputLayout layout;
  if (plan.headerList.size() != plan.headerListSize || plan.headerList.empty()) {
    layout.problem = "the plan does not hold the bytes of the header list";
    return layout;
  }
  layout.streamLists = ReadStreamLists(plan.headerList);
  const size_t lists = layout.streamLists.size();
  layout.chunkIds.assign(lists, 0);
  // One pass for what the chunks tell whatever the RIFFs: the ids, the frames, a size too large,
  // and the bytes of "movi" that a single RIFF holds.
  std::vector<uint64_t> frames(lists, 0);
  const KeptChunk* tooLarge = nullptr;
  size_t unnamed = lists;  // stream lists without an id yet
  uint64_t spans = 0;
  for (const KeptChunk& chunk : plan.chunks) {
    spans += ChunkSpan(chunk);
    // Both indexes keep a flag in the size's top bit, or the parser masks it off.
    if (chunk.size > kStandardIndexSizeMask && tooLarge == nullptr) tooLarge = &chunk;
    const bool video =
        chunk.stream < lists && layout.streamLists[chunk.stream].type == kVideoStreamType;
    if (unnamed == 0 && !video) continue;
    const StreamChunkId parsed = ParseStreamChunkId(chunk.id);
    uint32_t s = 0;
    if (unnamed > 0 && IndexedStream(chunk, lists, parsed, s) && layout.chunkIds[s] == 0) {
      layout.chunkIds[s] = chunk.id;
      --unnamed;
    }
    if (IsVideoFrame(chunk, layout.streamLists, parsed)) ++frames[chunk.stream];
  }
  for (uint32_t s = 0; s < lists; ++s) {
    if (layout.chunkIds[s] == 0) layout.chunkIds[s] = DefaultChunkId(s, layout.streamLists[s].type);
  }
  const uint64_t kept = KeptListsSize(plan);

  // AVI 1.0 when all of it fits in one RIFF.
  layout.openDml = false;
  layout.headerListSize = PatchHeaderList(plan.headerList, layout.values).size();
  OneRiff(plan.chunks.size(), kRiffHeaderSize + layout.headerListSize + kept, spans, layout);
  if (layout.riffs.front().size > riffLimit) {
    layout.openDml = true;
    layout.values.openDml = true;
    uint32_t slots = 1;
    for (;;) {
      layout.values.superIndexes.clear();
      for (const StreamListInfo& list : layout.streamLists) {
        layout.values.superIndexes.emplace_back(SuperIndexDataSize(list, slots), 0);
      }
      layout.headerListSize = PatchHeaderList(plan.headerList, layout.values).size();
      DealChunks(plan, layout, kRiffHeaderSize + layout.headerListSize + kept, riffLimit);
      // More RIFFs than slots: more slots make the header list larger, the first RIFF
      // smaller; the count only grows, and never past one RIFF per chunk.
      if (layout.riffs.size() <= slots) break;
      slots = static_cast<uint32_t>(layout.riffs.size());
    }
  }
  SetCounts(plan, frames, layout);
  layout.size = layout.riffs.back().position + layout.riffs.back().size;
  CheckFields(tooLarge, layout);
  return layout;
}

}  // namespace repair
