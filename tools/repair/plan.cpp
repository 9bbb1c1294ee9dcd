// MakePlan: the walk of the input, what can be recovered from it, and what the output mends.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "filecheck/block_reader.h"
#include "filecheck/file_walk.h"
#include "filecheck/fourcc_text.h"
#include "format/chunk_id.h"
#include "format/fourcc.h"
#include "repair/header_list_patch.h"
#include "repair/plan_keyframes.h"
#include "repair/plan_ranges.h"
#include "repair/plan_records.h"
#include "repair/plan_streams.h"
#include "repair/repair.h"

namespace repair {

namespace {

using std::to_string;

// Why nothing playable can come of the file, or empty when something can.
std::string WhyNotRepairable(const filecheck::FileLayout& layout) {
  if (!layout.isAvi) return "the file is not a RIFF AVI file";
  if (layout.headerListSize == 0) return "the header list (LIST 'hdrl') is lost";
  std::string cut;
  for (const filecheck::Overrun& overrun : layout.overruns) {
    if (overrun.position == layout.headerListPosition && overrun.id == kListId) {
      cut = " (the header list is cut short at " + to_string(overrun.boundEnd) + ")";
    }
  }
  // The output holds the first header list alone: its own main header, not a later list's.
  if (!layout.headerListHasAvih) return "the header list has no main header ('avih')" + cut;
  if (std::none_of(layout.streams.begin(), layout.streams.end(), IsUsableStream)) {
    return "the header list has no stream list ('strl') with its header ('strh'), its format "
           "('strf') and a time base" +
           cut;
  }
  return {};
}

// A stream chunk's id (as read, little-endian) with its two digits naming stream, 0 to 99; the
// letters stay.
uint32_t WithStreamDigits(uint32_t id, size_t stream) {
  return (id & 0xFFFF0000u) | uint32_t{static_cast<uint8_t>('0' + stream / 10)} |
         (uint32_t{static_cast<uint8_t>('0' + stream % 10)} << 8);
}

// The output holds only the stream lists the parser takes as streams (the header list's patch
// leaves out the others), and the parser numbers those from 0 in their order: the layout's
// streams and the chunks' streams and ids are numbered so. A chunk of a list left out gets a
// number no stream has, and KeepNamedStreams drops it. Returns the lists left out.
size_t NumberAsTheParser(filecheck::FileLayout& layout, const std::vector<bool>& taken,
                         ChunkList& chunks) {
  constexpr uint16_t kNoStream = UINT16_MAX;
  std::vector<uint16_t> number(layout.streams.size(), kNoStream);
  std::vector<filecheck::StreamHeader> streams;
  for (size_t s = 0; s < layout.streams.size(); ++s) {
    if (s >= taken.size() || !taken[s]) continue;
    number[s] = static_cast<uint16_t>(streams.size());
    streams.push_back(std::move(layout.streams[s]));
  }
  const size_t leftOut = layout.streams.size() - streams.size();
  layout.streams = std::move(streams);
  if (leftOut == 0) return 0;
  for (KeptChunk& chunk : chunks) {
    const uint16_t to = chunk.stream < number.size() ? number[chunk.stream] : kNoStream;
    if (to == chunk.stream) continue;
    chunk.stream = to;
    if (to == kNoStream) continue;
    chunk.id = WithStreamDigits(chunk.id, to);
  }
  return leftOut;
}

// Keeps the chunks of the streams the parser takes, and those of the first file only: one that
// a second file begins inside is torn.
uint64_t KeepNamedStreams(const filecheck::FileLayout& layout, ChunkList& chunks,
                          std::vector<bool>& indexed, std::vector<TornChunk>& torn) {
  const uint64_t fileEnd = FirstFileEnd(layout);
  std::vector<bool> usable(layout.streams.size());
  for (size_t s = 0; s < usable.size(); ++s) usable[s] = IsUsableStream(layout.streams[s]);
  size_t out = 0;
  uint64_t dropped = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const KeptChunk& chunk = chunks[i];
    if (chunk.source >= fileEnd) continue;
    if (fileEnd - chunk.source - 8 < chunk.size || fileEnd - chunk.source < 8) {
      const uint64_t held = fileEnd - chunk.source < 8 ? 0 : fileEnd - chunk.source - 8;
      torn.push_back(
          {{chunk.source, static_cast<uint32_t>(held), chunk.size, chunk.stream}, chunk.id});
      continue;
    }
    if (chunk.stream >= usable.size() || !usable[chunk.stream]) {
      ++dropped;
      continue;
    }
    // Until the first chunk left out, each stays where it is.
    if (out != i) {
      chunks[out] = chunk;
      indexed[out] = indexed[i];
    }
    ++out;
  }
  // No shrink_to_fit: it would hold the chunks twice while it copies them.
  chunks.resize(out);
  indexed.resize(out);
  return dropped;
}

// What the kept chunks hold, per stream and in all, counted in one pass and then for each
// stand-in as it is added.
struct ChunkTally {
  explicit ChunkTally(const filecheck::FileLayout& layout)
      : layout_(layout), streams(layout.streams.size()), held(layout.streams.size(), false) {
    counters.reserve(layout.streams.size());
    for (const filecheck::StreamHeader& stream : layout.streams) counters.emplace_back(stream);
  }

  // Every chunk's stream is one of the layout's (KeepNamedStreams).
  void Add(const KeptChunk& chunk) {
    StreamPlan& stream = streams[chunk.stream];
    ++stream.chunks;
    stream.bytes += chunk.size;
    if (chunk.key) ++stream.keyframes;
    // The chunks the parser indexes: palette changes and text have none.
    const bool indexed = ParseStreamChunkId(chunk.id).IsMediaChunk();
    media += indexed;
    if (indexed) held[chunk.stream] = true;
    if (indexed || layout_.streams[chunk.stream].type == kTextStreamType) {
      counters[chunk.stream].Add(chunk.size);
    }
  }

  const filecheck::FileLayout& layout_;
  std::vector<StreamPlan> streams;  // their counts only
  std::vector<UnitCounter> counters;
  std::vector<bool> held;  // the stream keeps a chunk the parser indexes
  uint64_t media = 0;      // the chunks the parser indexes
};

void PlanStreams(const filecheck::FileLayout& layout, const std::vector<StreamKeys>& keys,
                 ChunkTally& tally, Plan& plan) {
  const size_t count = layout.streams.size();
  plan.streams = std::move(tally.streams);
  for (size_t s = 0; s < count; ++s) {
    const filecheck::StreamHeader& header = layout.streams[s];
    StreamPlan& stream = plan.streams[s];
    stream.stream = static_cast<uint32_t>(s);
    stream.type = header.type;
    stream.codec = keys[s].codec;
    stream.keySource = keys[s].source;
    stream.keySourceText = keys[s].text;
    stream.lengthUnits = tally.counters[s].Units();
    stream.secondsBefore = SecondsOf(header, header.length);
    stream.secondsAfter = SecondsOf(header, stream.lengthUnits);
  }
}

// The streams' ends apart by more than one frame of the first video stream.
void MeasureDrift(const filecheck::FileLayout& layout, Plan& plan) {
  double frame = 0;
  double earliest = 0;
  double latest = 0;
  bool any = false;
  for (const StreamPlan& stream : plan.streams) {
    const filecheck::StreamHeader& header = layout.streams[stream.stream];
    if (!IsUsableStream(header) || stream.chunks == 0 || header.type == kTextStreamType) continue;
    if (header.type == kVideoStreamType && frame == 0) frame = SecondsOf(header, 1);
    earliest = any ? std::min(earliest, stream.secondsAfter) : stream.secondsAfter;
    latest = any ? std::max(latest, stream.secondsAfter) : stream.secondsAfter;
    any = true;
  }
  // Ends a frame apart, to the rounding of the sums, are no drift.
  if (frame > 0 && latest - earliest > frame * (1 + 1e-9)) plan.drift = latest - earliest;
}

std::string IndexSentence(const filecheck::FileLayout& layout, const IndexAgreement& agreement,
                          uint64_t chunks) {
  if (!layout.hasIdx1 && !layout.openDml)
    return "the file has no index: one is built from the data";
  if (agreement.Disagreeing() == 0 && agreement.agreeing == chunks) {
    return "the index is written anew from the data; it agrees with it, and its flags are kept";
  }
  std::string text = "the index is rebuilt from the data";
  std::vector<std::string> parts;
  if (agreement.pastEnd > 0) parts.push_back(to_string(agreement.pastEnd) + " point past the end");
  if (agreement.wrongChunk > 0) {
    parts.push_back(to_string(agreement.wrongChunk) + " at no chunk or the wrong one");
  }
  if (agreement.wrongSize > 0)
    parts.push_back(to_string(agreement.wrongSize) + " give a wrong size");
  if (agreement.agreeing < chunks) {
    parts.push_back(to_string(chunks - agreement.agreeing) + " chunks have no entry");
  }
  for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? ": " : ", ") + parts[i];
  return text;
}

// What the output mends, one sentence each; false when it mends nothing but writing the same
// index again.
// media: the chunks an index has entries for.
bool Mend(const filecheck::FileLayout& layout, const IndexAgreement& agreement,
          uint64_t droppedChunks, uint64_t media, Plan& plan) {
  const std::string index = IndexSentence(layout, agreement, media);
  bool mends = agreement.Disagreeing() > 0 || agreement.agreeing != media ||
               (!layout.hasIdx1 && !layout.openDml);
  plan.mended.push_back(index);
  for (const filecheck::UnwrittenSize& size : layout.unwrittenSizes) {
    plan.mended.push_back("the size of the " + filecheck::FourCCText(size.id) + " at " +
                          to_string(size.position) + " is written (it said " +
                          to_string(size.declared) + ")");
    mends = true;
  }
  bool overrun = false;
  for (const filecheck::Overrun& run : layout.overruns) {
    overrun = overrun || run.id == kRiffId || run.id == kListId;
  }
  if (overrun || !plan.cut.empty()) {
    bool onlyIndex = true;
    for (const ByteRange& cut : plan.cut)
      onlyIndex = onlyIndex && cut.reason == CutReason::kOldIndex;
    if (overrun || !onlyIndex) {
      plan.mended.push_back("the RIFF and 'movi' sizes are written for what is kept");
      mends = true;
    }
  }
  const StreamPlan* video = nullptr;
  for (const StreamPlan& stream : plan.streams) {
    if (stream.type == kVideoStreamType && IsUsableStream(layout.streams[stream.stream])) {
      video = &stream;
      break;
    }
  }
  // Writers count an OpenDML file's main header frames their own ways (the first RIFF's, give
  // or take one): there only a count of none, or of more frames than there are, is wrong.
  bool avix = false;
  for (const filecheck::RiffAt& riff : layout.riffs) {
    avix = avix || (riff.form == kAvixForm && riff.position < FirstFileEnd(layout));
  }
  if (video != nullptr && video->lengthUnits != layout.totalFrames &&
      (!avix || layout.totalFrames == 0 || layout.totalFrames > video->lengthUnits)) {
    plan.mended.push_back("the main header's total frames is set to " +
                          to_string(video->lengthUnits) + " (it said " +
                          to_string(layout.totalFrames) + ")");
    mends = true;
  }
  for (const StreamPlan& stream : plan.streams) {
    const filecheck::StreamHeader& header = layout.streams[stream.stream];
    if (!IsUsableStream(header) || stream.lengthUnits == header.length) continue;
    plan.mended.push_back("the length of stream " + to_string(stream.stream) + " is set to " +
                          to_string(stream.lengthUnits) + " (it said " + to_string(header.length) +
                          ")");
    mends = true;
  }
  if (droppedChunks > 0) {
    plan.mended.push_back(to_string(droppedChunks) +
                          " chunks of streams the header list does not name are left out");
    mends = true;
  }
  if (!layout.odmlProblems.empty()) mends = true;
  return mends;
}

// One empty chunk for stream s when it holds none and is of the kind asked for: its chunks
// kept by the plan (usable) or left out. Every stream the output keeps is one the parser takes
// (NumberAsTheParser), and each wants an entry, text aside, whatever the repair keeps of its
// chunks: DivX subtitles too.
void StandInIfEmpty(const filecheck::FileLayout& layout, size_t s, bool usable, ChunkTally& tally,
                    Plan& plan) {
  const filecheck::StreamHeader& stream = layout.streams[s];
  if (tally.held[s] || IsUsableStream(stream) != usable || stream.type == kTextStreamType) return;
  const char kind[2] = {stream.type == kAudioStreamType ? 'w' : 'd',
                        stream.type == kAudioStreamType ? 'b' : 'c'};
  KeptChunk empty;
  empty.source = 0;  // nothing is read for it
  empty.size = 0;
  empty.id = WithStreamDigits((uint32_t{static_cast<uint8_t>(kind[0])} << 16) |
                                  (uint32_t{static_cast<uint8_t>(kind[1])} << 24),
                              s);
  empty.stream = static_cast<uint16_t>(s);
  empty.key = true;
  plan.chunks.push_back(empty);
  tally.Add(empty);
  plan.mended.push_back("stream " + to_string(s) +
                        " keeps no chunk: an empty one stands in for it, as players refuse a "
                        "stream without index entries");
}

// The parser refuses a file with an audio or video stream that its index gives no entry: a
// stream of the header list that keeps no chunk (a recording torn before its first audio
// chunk) gets one empty chunk at the end of "movi", a frame dropped or a silence, so that the
// streams that hold data play.
//
// The stand-ins of streams whose chunks the plan keeps come first, then those of streams whose
// chunks it leaves out (one the parser takes but whose time base or header the plan cannot
// use): repairing the output again keeps the first kind as the chunks they are, leaves the
// second out and puts it back at the end, so this order is the one that gives the same bytes
// again.
//
// Only the chunks the parser indexes count as held (tally.held): a "##tx" or "##pc" chunk gives
// no entry.
void StandInForEmptyStreams(const filecheck::FileLayout& layout, ChunkTally& tally, Plan& plan) {
  for (const bool usable : {true, false}) {
    for (size_t s = 0; s < layout.streams.size() && s < 100; ++s) {
      StandInIfEmpty(layout, s, usable, tally, plan);
    }
  }
}

}  // namespace

Plan MakePlan(IByteSource* source, uint64_t fileSize, const Progress& progress) {
  Plan plan;
  plan.inputSize = fileSize;
  if (progress) progress(0, fileSize);
  filecheck::BlockReader reader(source, fileSize);
  ChunkRecords records(fileSize, progress);
  filecheck::FileLayout layout = filecheck::WalkFile(reader, 0, records);
  // The output keeps the first header list alone (a second one is cut, and so are the stream
  // lists of one further on in the RIFF, a second file's whose RIFF header a cut lost): its
  // streams are all the output has.
  if (layout.streams.size() > layout.headerListStreams) {
    layout.streams.resize(layout.headerListStreams);
  }
  plan.whyNot = WhyNotRepairable(layout);
  if (!plan.whyNot.empty()) return plan;
  plan.headerListPosition = layout.headerListPosition;
  plan.headerListSize = layout.headerListSize;
  // The writer patches its counts in a copy of the header list, read now.
  if (!ReadHeaderListBytes(source, plan, &plan.whyNot)) return plan;

  std::vector<bool> indexed;
  records.TakeChunks(plan.chunks, indexed);
  std::vector<TornChunk> torn = records.Torn();
  const size_t listsLeftOut =
      NumberAsTheParser(layout, StreamListsTaken(plan.headerList), plan.chunks);
  const uint64_t dropped = KeepNamedStreams(layout, plan.chunks, indexed, torn);
  if (plan.chunks.empty()) {
    plan.whyNot = "no chunk of the streams in 'movi' is whole: there is nothing to play";
    return plan;
  }
  plan.repairable = true;
  const std::vector<StreamKeys> keys = SetKeyframes(reader, layout, plan.chunks, indexed, progress);
  std::vector<bool>().swap(indexed);

  const uint64_t fileEnd = FirstFileEnd(layout);
  ByteRange header;
  header.position = plan.headerListPosition;
  header.size = plan.headerListSize;
  plan.kept.push_back(header);
  std::vector<ByteRange> noChunks;
  for (const filecheck::ChunkRange& list : layout.betweenLists) {
    if (list.position >= fileEnd) continue;
    ByteRange range;
    range.position = list.position;
    range.size = std::min(list.size, fileEnd - list.position);
    // The output holds only what the parser's walk of it goes through to "movi": zeros or rot
    // where a chunk should stand stop that walk, a size past the RIFF sends it past "movi",
    // and a second header list would count its streams again.
    char text[4];
    const char* why = nullptr;
    if (!FourCCCharacters(list.id, text)) {
      why = "bytes between the header list and 'movi' that are no chunk";
    } else if (!list.whole) {
      why = "a chunk between the header list and 'movi' whose size runs past its RIFF";
    } else if (list.id == kListId && list.type == kHeaderList) {
      why = "a second header list, whose streams the parser would count again";
    }
    if (why != nullptr) {
      range.reason = CutReason::kDamagedRun;
      range.why = why;
      noChunks.push_back(range);
      continue;
    }
    plan.keptLists.push_back(range);
    plan.kept.push_back(range);
  }
  plan.cut = CutRanges(layout, torn);
  for (ByteRange& range : noChunks) plan.cut.push_back(std::move(range));
  std::sort(plan.cut.begin(), plan.cut.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.position < b.position; });
  AddTornHeader(layout, plan.chunks, plan.cut);
  ClipCutsToChunks(plan.chunks, plan.cut);
  AddMoviRanges(layout, plan.chunks, plan.cut, plan.kept);
  ChunkTally tally(layout);
  for (const KeptChunk& chunk : plan.chunks) tally.Add(chunk);
  StandInForEmptyStreams(layout, tally, plan);

  PlanStreams(layout, keys, tally, plan);
  MeasureDrift(layout, plan);
  plan.nothingToRepair = !Mend(layout, records.Agreement(), dropped, tally.media, plan);
  if (listsLeftOut > 0) {
    plan.mended.push_back(to_string(listsLeftOut) +
                          " stream lists that the parser takes as no stream are left out");
    plan.nothingToRepair = false;
  }
  if (progress) progress(fileSize, fileSize);
  SizeOutput(plan);
  return plan;
}

}  // namespace repair
