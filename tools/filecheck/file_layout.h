// What the bounded walk of a file found: its RIFFs, the header list's streams, the chunks of
// every "movi" list and the entries of both kinds of index, each with its byte position.
// Nothing here is trusted: the rules that turn it into findings compare one part with another.
// It is whole in itself, for the check and for the repair alike: each kept chunk's position,
// stream and size, and, where the structure broke, where the walk went on and why.
#pragma once

#include <cstdint>
#include <vector>

#include "format/chunk_id.h"
#include "format/fourcc.h"

namespace filecheck {

// Entries and chunks kept per list: beyond this the walk still counts, but keeps no more.
constexpr uint32_t kKeptLimit = 1u << 22;
// An entry whose position cannot be worked out (its offsets wrap below the file's start).
constexpr uint64_t kNoPosition = UINT64_MAX;

struct SuperEntry {
  uint64_t offset = 0;  // of the standard index chunk's header, from the RIFF header
  uint32_t size = 0;    // of that chunk, header included
  uint32_t duration = 0;
};

struct StreamHeader {
  bool hasStrh = false;
  uint32_t type = 0;
  uint32_t handler = 0;  // fccHandler
  uint32_t scale = 0;
  uint32_t rate = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t sampleSize = 0;
  uint16_t formatTag = 0;    // of an audio stream's format
  uint32_t formatSize = 0;   // the "strf" size, as declared
  uint32_t formatHeld = 0;   // what its list holds of it: the size a repaired copy keeps
  uint32_t compression = 0;  // of a video stream's format: biCompression; 0 when too short
  bool hasStrf = false;
  uint16_t blockAlign = 0;  // of an audio stream's format: nBlockAlign; 0 when too short
  // What the parser takes the stream list by (a stream when all hold, or for DivX subtitles
  // the first two): the first "strh" of full size, its rate and scale not 0, and a "strf".
  bool parserStrh = false;
  bool parserTimed = false;
  bool parserStrf = false;
  bool hasIndx = false;
  uint8_t indxType = 0;
  std::vector<SuperEntry> superEntries;
};

// DivX subtitles stored as a video stream: the parser takes them as text, without a time base.
inline bool IsDivxSubtitles(const StreamHeader& stream) {
  return stream.type == kVideoStreamType && (stream.handler | 0x20202020u) == FourCC("divx") &&
         stream.compression == FourCC("DXSB");
}

// Whether the parser takes a stream list as a stream: what the main header's count must
// match, what it numbers the chunk ids by (the lists it takes, from 0), and what it wants
// index entries for.
inline bool ParserTakes(const StreamHeader& stream) {
  return stream.parserStrh && stream.parserStrf && (stream.parserTimed || IsDivxSubtitles(stream));
}

struct ChunkAt {
  uint64_t position = 0;  // of the header
  uint32_t size = 0;      // of the data that the file and the list hold
  uint32_t declared = 0;  // the header's size
  uint32_t stream = 0;
};

struct IndexEntry {
  uint64_t position = 0;  // of the chunk header; kNoPosition when it cannot be worked out
  uint64_t at = 0;        // of the entry itself, in "idx1" or in its standard index chunk
  uint32_t size = 0;      // of the chunk data
  uint16_t stream = 0;
  bool key = false;
  bool media = true;  // an id the parser indexes; "##pc" palette changes and the like are not
};

struct RiffAt {
  uint64_t position = 0;
  uint64_t end = 0;  // as declared, past the file's end for a cut file
  uint32_t form = 0;
  // Where the walk found it to end: the declared end within the file, the file's end, the end
  // of its data past a size never written, or a join. 0 for a RIFF the walk did not enter.
  uint64_t walkedEnd = 0;
};

// A chunk or list as a byte range of the file, header included, clipped to what holds it.
struct ChunkRange {
  uint64_t position = 0;
  uint64_t size = 0;
  uint32_t id = 0;
  uint32_t type = 0;  // a list's type; 0 for a chunk
  // Its declared size fits in what holds it. A copy of one that does not would lie about
  // where the next chunk stands, and a walk like the parser's would jump past it.
  bool whole = true;
};

// A "movi" list's bounds, for the repair and the plot.
struct MoviAt {
  uint64_t position = 0;     // of the LIST header
  uint64_t declaredEnd = 0;  // by its size, past the file's end for a cut file
  uint64_t walkedEnd = 0;    // where its walk ended: past an unwritten size, at a cut, a join
  uint32_t riff = 0;         // the number of the RIFF that holds it, in riffs
};

// A chunk or list that runs past the end of the file or of the list that holds it.
struct Overrun {
  uint64_t position = 0;
  uint32_t id = 0;
  uint64_t declaredEnd = 0;
  uint64_t boundEnd = 0;  // where the file or the parent ends
  bool pastFile = false;
};

struct OdmlProblem {
  enum Kind { kChunkDoesNotFit, kDurationDisagrees } kind = kChunkDoesNotFit;
  uint32_t stream = 0;
  uint64_t position = 0;
  uint64_t expected = 0;
  uint64_t found = 0;
};

// --- How the file breaks: what the walk met where the structure does not hold, and how it
// went on. The repair stands on these as much as on the chunks. ---

// A RIFF or "movi" list whose size was never written (0, or left at its value from the start
// of the recording) while its chunks follow: the walk went on past the declared end.
struct UnwrittenSize {
  uint64_t position = 0;   // of the RIFF or LIST header
  uint32_t id = 0;         // kRiffId or kMoviList
  uint32_t declared = 0;   // the size field as found
  uint64_t walkedEnd = 0;  // where the walk found the list to end: the effective end
};

// Bytes inside "movi" where no chunk header stands (zeros, foreign bytes, a splice): the walk
// scanned forward for the next header that fits (a stream the header list names, a size
// within the list, and a chunk after it that fits too) and went on there. Where bytes went
// missing (a splice), the chunk before reaches past that header: the run begins with that
// chunk, which is not kept.
struct DamagedRun {
  uint64_t position = 0;   // where the walk found no chunk header, or the chunk cut by a splice
  uint64_t resumedAt = 0;  // the header it went on at; the list's end when none fitted
  bool resumed = false;    // false: nothing fitted before the list's end
  bool zeros = false;      // every byte of the run is 0
  bool splice = false;     // it begins with a chunk that reaches past the header that fits
};

// A RIFF "AVI " where the file's structure says none should stand: after the first file (two
// files joined), or inside it, the start of a file again (a download resumed from the start).
struct Join {
  uint64_t position = 0;      // of the second "RIFF"
  uint64_t riffPosition = 0;  // of the RIFF before it
  bool cutsRiff = false;      // it lies inside that RIFF's declared size: the first part is cut
  // Bytes from the second "RIFF" on that equal those from the first, up to kJoinCompared: the
  // same file again when it holds the whole first part or kJoinCompared.
  uint64_t sameBytes = 0;
  bool sameFile = false;
};
constexpr uint64_t kJoinCompared = 64u << 10;

struct FileLayout {
  uint64_t fileSize = 0;
  uint64_t startOffset = 0;
  bool isAvi = false;
  std::vector<RiffAt> riffs;
  std::vector<Overrun> overruns;
  // Chunks longer than their list beyond kKeptLimit: counted, not kept, so that a file of
  // nothing but short lists with long chunks cannot take memory in proportion to its size.
  uint64_t overrunsDropped = 0;
  // After the last RIFF: from trailingPosition to the end of the file.
  uint64_t trailingPosition = 0;
  uint64_t trailingBytes = 0;

  bool hasAvih = false;  // in any header list: the parser takes the last one's
  // In the first header list, the one a repair keeps.
  bool headerListHasAvih = false;
  uint32_t declaredStreams = 0;
  uint32_t totalFrames = 0;  // avih's dwTotalFrames
  // The first RIFF's "hdrl" LIST: header included, clipped to the RIFF; size 0 when none.
  uint64_t headerListPosition = 0;
  uint64_t headerListSize = 0;
  // The chunks and lists at the top of the first RIFF between the header list and the first
  // "movi" (INFO, JUNK, ...), in file order.
  std::vector<ChunkRange> betweenLists;
  std::vector<MoviAt> moviLists;  // every walked "movi", AVIX ones included, in file order
  // The "ix##" chunks met in the RIFFs and their "movi" lists: the OpenDML standard indexes.
  std::vector<ChunkRange> indexChunks;
  // Of every header list, as the parser counts them; the first list's come first, and
  // headerListStreams of them are its.
  std::vector<StreamHeader> streams;
  uint32_t headerListStreams = 0;

  // Stream data chunks of every "movi", in file order: their positions ascend.
  std::vector<ChunkAt> moviChunks;
  uint64_t moviChunksSeen = 0;
  uint64_t firstMoviPosition = 0;  // the "movi" FourCC of the first list; 0 when none

  bool hasIdx1 = false;
  uint64_t idx1Position = 0;      // of its header
  uint64_t idx1Size = 0;          // header included, clipped to the file, or to a join inside it
  bool openDml = false;           // every stream has an "indx": the OpenDML index is the one used
  std::vector<IndexEntry> index;  // of the index used, in the index's order
  uint64_t indexEntriesSeen = 0;
  bool indexLimitReached = false;  // standard indexes were left unread
  std::vector<OdmlProblem> odmlProblems;

  // How the file breaks (the structs above), each in file order. Stream chunks the walk found
  // past an unwritten size or after a damaged run are in moviChunks like any others; a chunk
  // cut by a join keeps the size up to the join; nothing from a joined file is walked.
  std::vector<UnwrittenSize> unwrittenSizes;
  std::vector<DamagedRun> damagedRuns;
  std::vector<Join> joins;
};

// The stream number of a data chunk id "##xx" (or "xx##" when swapped), whatever its two
// letters: the walk keeps every numbered chunk, also those the parser does not index. False
// for any other id ("ix##" among them).
[[nodiscard]] inline bool StreamOfChunkId(uint32_t id, bool swapped, uint32_t& stream) {
  const StreamChunkId parsed = ParseStreamChunkId(id, swapped);
  if (parsed.numbered) stream = parsed.stream;
  return parsed.numbered;
}

}  // namespace filecheck
