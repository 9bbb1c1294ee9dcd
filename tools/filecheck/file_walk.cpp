#include "filecheck/file_walk.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "format/avi_headers.h"
#include "format/chunk_id.h"
#include "format/fourcc.h"
#include "format/index_flags.h"
#include "format/legacy_index.h"
#include "format/little_endian.h"
#include "format/open_dml_index.h"

namespace filecheck {

namespace {

constexpr uint32_t kOpenDmlHeaderSize = OpenDmlIndexHeader::kSize;
// "rec " lists inside "movi" hold chunks; one inside another is already odd.
constexpr int kRecDepthLimit = 2;
// A scan that tries every position of its window.
constexpr auto kEveryPosition = [](const uint8_t*, uint32_t i, uint32_t) { return i; };

struct ChunkHeader {
  uint64_t position = 0;
  uint32_t id = 0;
  uint32_t size = 0;       // as declared
  uint32_t kept = 0;       // what lies inside the bound
  uint32_t type = 0;       // a list's type; 0 for a chunk
  uint64_t walkedEnd = 0;  // set by a visit: where the walk of the parent goes on instead
  uint64_t DataPosition() const { return position + 8; }
};

class Walker {
 public:
  Walker(BlockReader& reader, FileLayout& layout, ChunkObserver* observer, WalkRecords* records)
      : reader_(reader), layout_(layout), observer_(observer), records_(records) {}

  void Run() {
    uint64_t position = layout_.startOffset;
    const uint64_t fileSize = reader_.FileSize();
    while (position < fileSize) {
      uint8_t head[12];
      if (!reader_.Read(position, head, 12) || LoadLE32(head) != kRiffId) break;
      const uint32_t size = LoadLE32(head + 4);
      const uint32_t form = LoadLE32(head + 8);
      if (layout_.riffs.empty() && form != kAviForm) break;
      const uint64_t declaredEnd = position + 8 + size;
      if (form == kAviForm && !layout_.riffs.empty() &&
          (layout_.joins.empty() || layout_.joins.back().position != position)) {
        AddJoin(position);  // a second file after the first one's end
      }
      if (layout_.riffs.size() < kKeptLimit) layout_.riffs.push_back({position, declaredEnd, form});
      layout_.isAvi = true;
      uint64_t end = declaredEnd;
      const bool unwritten = SizeNeverWritten(position, size);
      if (unwritten) {
        end = fileSize;
      } else if (size < 4) {
        end = position + 12;  // a RIFF too small for its own type: nothing inside
      } else if (declaredEnd > fileSize) {
        layout_.overruns.push_back({position, kRiffId, declaredEnd, fileSize, true});
        end = fileSize;
      }
      riffEnd_ = end;
      riffUnwritten_ = unwritten;
      riffSizeOdd_ = (size & 1) != 0;
      uint64_t stopped = end;
      const bool walked = (form == kAviForm && layout_.riffs.size() == 1) || form == kAvixForm;
      if (form == kAviForm && layout_.riffs.size() == 1) {
        stopped = WalkList(position + 12, end, [&](ChunkHeader& c) { return AviChild(c); });
      } else if (form == kAvixForm) {
        stopped = WalkList(position + 12, end, [&](ChunkHeader& c) {
          if (unwritten && c.id == kRiffId) return false;
          ReadUnsizedType(c);
          if (c.id == kListId && c.type == kMoviList) WalkMoviList(c);
          NoteIndexChunk(c);
          return joinAt_ == 0;
        });
      }
      if (unwritten && walked) {
        AddUnwritten({position, kRiffId, size, joinAt_ != 0 ? joinAt_ : stopped});
      }
      if (walked && layout_.riffs.back().position == position) {
        layout_.riffs.back().walkedEnd = joinAt_ != 0 ? joinAt_ : stopped;
      }
      // The pad byte of an odd size belongs to the RIFF.
      uint64_t next = end + ((size & 1) && end == declaredEnd ? 1 : 0);
      if (joinAt_ != 0) {
        next = joinAt_;
      } else if (unwritten && walked) {
        next = stopped;
      }
      joinAt_ = 0;
      position = std::max(next, position + 12);
    }
    layout_.trailingPosition = std::min(position, fileSize);
    layout_.trailingBytes = fileSize - layout_.trailingPosition;
    if (!layout_.isAvi) return;
    ChooseIndex();
  }

 private:
  // Calls visit for each child inside [position, end); a child that declares more than the
  // bound holds is visited with what the bound keeps, recorded, and ends the walk of the list.
  // A visit may refuse a child (false: the list ends before it) or set walkedEnd, where the
  // walk goes on. A RIFF "AVI " is a join, in any list; inside "movi" and its "rec " lists
  // (screened), bytes that are no chunk header start a damaged run. Returns where the list was
  // found to end: end, the child refused, or the join. A template, not a std::function: "movi"
  // visits each of its many chunks, and the call inlines.
  template <typename Visit>
  uint64_t WalkList(uint64_t position, uint64_t end, const Visit& visit, bool screened = false) {
    const uint64_t fileSize = reader_.FileSize();
    uint64_t previousData = position;  // of the last child with an id, where a cut may lie
    while (position < end && end - position >= 8) {
      uint8_t head[12];
      if (!reader_.Read(position, head, 8)) return end;
      ChunkHeader chunk;
      chunk.position = position;
      chunk.id = LoadLE32(head);
      chunk.size = LoadLE32(head + 4);
      if (chunk.id == kRiffId && IsRiffAviAt(position)) {
        // No list holds a RIFF "AVI ": the file begins again here, wherever the cut was.
        SetJoin(position);
        return position;
      }
      const bool named = IsChunkId(chunk.id);
      if (screened && !named) {
        position = SkipDamagedRun(position, end);
        if (joinAt_ != 0) return joinAt_;
        continue;
      }
      const uint64_t room = end - chunk.DataPosition();
      chunk.kept = chunk.size > room ? static_cast<uint32_t>(room) : chunk.size;
      if (chunk.id == kListId && chunk.kept >= 4 &&
          reader_.Read(chunk.DataPosition(), head + 8, 4)) {
        chunk.type = LoadLE32(head + 8);
      }
      const bool overruns = chunk.size > room;
      if (overruns) {
        // A header that claims more than its list: perhaps bytes of the file again, after a
        // cut inside the child before, whose size then reached to here.
        const uint64_t join = FindJoinBefore(previousData, position);
        if (join != kNoPosition) {
          SetJoin(join);
          return join;
        }
        const uint64_t declaredEnd = chunk.DataPosition() + chunk.size;
        const bool pastFile = declaredEnd > fileSize && end == fileSize;
        // Those past the file's end, at most one a nesting level, are all kept: truncation
        // is measured from them.
        if (pastFile || layout_.overruns.size() < kKeptLimit) {
          layout_.overruns.push_back({position, chunk.id, declaredEnd, end, pastFile});
        } else {
          ++layout_.overrunsDropped;
        }
      }
      if (!visit(chunk)) return joinAt_ != 0 ? joinAt_ : position;
      if (joinAt_ != 0) return joinAt_;
      if (overruns) return end;
      // Zeros read as empty chunks: the cut lies in the last child with an id.
      if (named) previousData = chunk.DataPosition();
      if (chunk.walkedEnd != 0) {
        position = chunk.walkedEnd;
        continue;
      }
      const uint64_t padded = uint64_t{chunk.size} + (chunk.size & 1);
      if (padded > end - chunk.DataPosition()) return end;
      position = chunk.DataPosition() + padded;
    }
    return end;
  }

  bool AviChild(ChunkHeader& chunk) {
    if (riffUnwritten_ && chunk.id == kRiffId) return false;  // a further RIFF: the walk's end
    ReadUnsizedType(chunk);
    if (chunk.id == kListId && chunk.type == kHeaderList && layout_.headerListSize == 0) {
      layout_.headerListPosition = chunk.position;
      layout_.headerListSize = 8 + uint64_t{chunk.kept};
    } else if (layout_.headerListSize != 0 && layout_.firstMoviPosition == 0 &&
               !(chunk.id == kListId && chunk.type == kMoviList) && chunk.id != kLegacyIndexId &&
               chunk.id != kSwappedLegacyIndexId && !IsIndexChunkId(chunk.id) &&
               layout_.betweenLists.size() < kKeptLimit) {
      // INFO, JUNK and the like: the repair keeps them as they are, pad byte included.
      const uint64_t padded =
          uint64_t{chunk.kept} + (chunk.kept == chunk.size ? chunk.kept & 1 : 0);
      const uint64_t size = std::min<uint64_t>(8 + padded, riffEnd_ - chunk.position);
      layout_.betweenLists.push_back(
          {chunk.position, size, chunk.id, chunk.type, chunk.kept == chunk.size});
    }
    NoteIndexChunk(chunk);
    if (chunk.id == kListId && chunk.type == kHeaderList) {
      const bool first = chunk.position == layout_.headerListPosition;
      walkingFirstHeaderList_ = first;
      WalkList(chunk.DataPosition() + 4, chunk.DataPosition() + chunk.kept,
               [&](ChunkHeader& c) { return HeaderChild(c); });
      walkingFirstHeaderList_ = false;
      if (first) {
        layout_.headerListStreams = static_cast<uint32_t>(layout_.streams.size());
      }
    } else if (chunk.id == kListId && chunk.type == kMoviList) {
      if (layout_.firstMoviPosition == 0) layout_.firstMoviPosition = chunk.DataPosition();
      WalkMoviList(chunk);
    } else if (chunk.id == kLegacyIndexId || chunk.id == kSwappedLegacyIndexId) {
      idx1_ = chunk;
      layout_.hasIdx1 = true;
      layout_.idx1Position = chunk.position;
      // A download resumed from the start after a cut inside the index: the file again, and
      // the RIFF's declared end falls inside it, where no RIFF follows. Only then is the
      // index searched, so that a whole file costs no second read of it.
      const uint64_t join =
          RiffEndsInForeignBytes()
              ? FindRiffAvi(chunk.DataPosition(), chunk.DataPosition() + chunk.kept)
              : kNoPosition;
      if (join != kNoPosition) {
        idx1_.kept = static_cast<uint32_t>(join - chunk.DataPosition());
        SetJoin(join);
      }
      layout_.idx1Size = 8 + uint64_t{idx1_.kept};
    }
    return true;
  }

  bool HeaderChild(const ChunkHeader& chunk) {
    if (chunk.id == kMainHeaderId && chunk.kept >= MainHeader::kMinSize) {
      uint8_t avih[MainHeader::kMinSize];
      if (!reader_.Read(chunk.DataPosition(), avih, MainHeader::kMinSize)) return true;
      layout_.hasAvih = true;
      if (walkingFirstHeaderList_) layout_.headerListHasAvih = true;
      layout_.declaredStreams = MainHeader::Parse(avih).dwStreams;
      layout_.totalFrames = MainHeader::Parse(avih).dwTotalFrames;
    } else if (chunk.id == kListId && chunk.type == kStreamList) {
      if (layout_.streams.size() >= kStreamLimit) return true;
      layout_.streams.emplace_back();
      WalkList(chunk.DataPosition() + 4, chunk.DataPosition() + chunk.kept, [&](ChunkHeader& c) {
        StreamChild(c, layout_.streams.back());
        return true;
      });
    }
    return true;
  }

  void StreamChild(const ChunkHeader& chunk, StreamHeader& stream) {
    // What the parser takes the stream by: the first "strh" of full size, and any "strf".
    if (chunk.id == kStreamHeaderId && !stream.parserStrh && chunk.size >= ::StreamHeader::kSize &&
        chunk.kept >= ::StreamHeader::kSizeWithoutFrame) {
      uint8_t strh[::StreamHeader::kSizeWithoutFrame];
      if (reader_.Read(chunk.DataPosition(), strh, sizeof(strh))) {
        const ::StreamHeader header = ::StreamHeader::Parse(strh, sizeof(strh));
        stream.parserStrh = true;
        stream.parserTimed = header.dwRate != 0 && header.dwScale != 0;
      }
    }
    if (chunk.id == kStreamFormatId) stream.parserStrf = true;
    constexpr uint32_t kStrhRead = ::StreamHeader::kSizeWithoutFrame;
    if (chunk.id == kStreamHeaderId && chunk.kept >= kStrhRead) {
      uint8_t strh[kStrhRead];
      if (!reader_.Read(chunk.DataPosition(), strh, kStrhRead)) return;
      const ::StreamHeader header = ::StreamHeader::Parse(strh, kStrhRead);
      stream.hasStrh = true;
      stream.type = header.fccType;
      stream.handler = header.fccHandler;
      stream.scale = header.dwScale;
      stream.rate = header.dwRate;
      stream.start = header.dwStart;
      stream.length = header.dwLength;
      stream.sampleSize = header.dwSampleSize;
    } else if (chunk.id == kStreamFormatId && chunk.kept >= 2) {
      // wFormatTag and biCompression, all the check needs of the format besides its size.
      uint8_t format[BitmapInfoHeader::kCompressionOffset + 4] = {};
      const uint32_t count = chunk.kept < sizeof(format) ? 2 : sizeof(format);
      if (reader_.Read(chunk.DataPosition(), format, count)) {
        stream.formatTag = LoadLE16(format);
        stream.formatSize = chunk.size;
        stream.formatHeld = chunk.kept;
        if (count == sizeof(format)) {
          stream.compression = LoadLE32(format + BitmapInfoHeader::kCompressionOffset);
        }
        stream.hasStrf = true;
      }
      // nBlockAlign, for the units the repair counts an audio stream's length in.
      constexpr uint32_t kBlockAlignOffset = 12;
      uint8_t blockAlign[2];
      if (chunk.kept >= kBlockAlignOffset + 2 &&
          reader_.Read(chunk.DataPosition() + kBlockAlignOffset, blockAlign, 2)) {
        stream.blockAlign = LoadLE16(blockAlign);
      }
    } else if (chunk.id == kOpenDmlIndexId && chunk.kept >= kOpenDmlHeaderSize) {
      ReadIndx(chunk, stream);
    }
  }

  void ReadIndx(const ChunkHeader& chunk, StreamHeader& stream) {
    uint8_t head[kOpenDmlHeaderSize];
    if (!reader_.Read(chunk.DataPosition(), head, kOpenDmlHeaderSize)) return;
    const OpenDmlIndexHeader header = OpenDmlIndexHeader::Parse(head);
    stream.hasIndx = true;
    stream.indxType = header.bIndexType;
    indxChunks_.resize(layout_.streams.size());
    indxChunks_.back() = chunk;
    if (stream.indxType != 0) return;
    const uint64_t slots = (chunk.kept - kOpenDmlHeaderSize) / SuperIndexEntry::kSize;
    const uint64_t count = std::min<uint64_t>(header.nEntriesInUse, slots);
    uint64_t position = chunk.DataPosition() + kOpenDmlHeaderSize;
    for (uint64_t i = 0; i < count && stream.superEntries.size() < kKeptLimit; ++i) {
      uint8_t raw[SuperIndexEntry::kSize];
      if (!reader_.Read(position, raw, SuperIndexEntry::kSize)) return;
      const SuperIndexEntry named = SuperIndexEntry::Parse(raw);
      stream.superEntries.push_back({named.qwOffset, named.dwSize, named.dwDuration});
      position += SuperIndexEntry::kSize;
    }
  }

  // A "movi" list: its children within its declared size; then, where that size was never
  // written and stream chunks follow, on to the RIFF's end, the list's effective end.
  void WalkMoviList(ChunkHeader& list) {
    lastData_ = list.DataPosition() + 4;
    MoviAt bounds;
    bounds.position = list.position;
    bounds.declaredEnd = list.DataPosition() + list.size;
    bounds.riff = static_cast<uint32_t>(layout_.riffs.size() - 1);
    bounds.walkedEnd = WalkMovi(list.DataPosition() + 4, list.DataPosition() + list.kept, 0, false);
    const uint64_t declaredEnd =
        list.DataPosition() + std::max<uint64_t>(list.size, 4) + (list.size & 1);
    if (joinAt_ == 0 && declaredEnd < riffEnd_ && MoviChunksFollow(declaredEnd, riffEnd_)) {
      const uint64_t end = WalkMovi(declaredEnd, riffEnd_, 0, true);
      AddUnwritten({list.position, kMoviList, list.size, end});
      list.walkedEnd = end;
      bounds.walkedEnd = end;
    }
    if (joinAt_ != 0) bounds.walkedEnd = joinAt_;
    if (layout_.moviLists.size() < kKeptLimit) layout_.moviLists.push_back(bounds);
  }

  // "ix##": an OpenDML standard index, wherever it stands.
  static bool IsIndexChunkId(uint32_t id) { return (id & 0xFFFF) == (FourCC("ix00") & 0xFFFF); }

  void NoteIndexChunk(const ChunkHeader& chunk) {
    if (IsIndexChunkId(chunk.id) && layout_.indexChunks.size() < kKeptLimit) {
      layout_.indexChunks.push_back({chunk.position, 8 + uint64_t{chunk.kept}, chunk.id, 0});
    }
  }

  // --- the chunks of "movi", in the layout or in the caller's records ---

  void AddChunk(const ChunkAt& chunk, uint32_t id) {
    ++layout_.moviChunksSeen;
    if (records_ != nullptr) {
      records_->AddChunk(chunk, id);
    } else if (layout_.moviChunks.size() < kKeptLimit) {
      layout_.moviChunks.push_back(chunk);
      if (observer_) observer_->Kept(layout_, layout_.moviChunks.size() - 1);
    }
  }

  bool LastChunk(ChunkAt& chunk) const {
    if (records_ != nullptr) return records_->LastChunk(chunk);
    if (layout_.moviChunks.empty()) return false;
    chunk = layout_.moviChunks.back();
    return true;
  }

  void CutLastChunk(uint32_t size) {
    if (records_ != nullptr) {
      records_->CutLastChunk(size);
    } else {
      layout_.moviChunks.back().size = size;
    }
  }

  void DropLastChunk() {
    --layout_.moviChunksSeen;
    if (records_ != nullptr) {
      records_->DropLastChunk();
    } else {
      layout_.moviChunks.pop_back();
    }
  }

  // The children of "movi" (depth 0) or of a "rec " list in it, in [position, end). past: the
  // walk is past an unwritten size, and what belongs after "movi" ends it. Returns where the
  // walk stopped.
  uint64_t WalkMovi(uint64_t position, uint64_t end, int depth, bool past) {
    return WalkList(
        position, end,
        [&](ChunkHeader& c) {
          uint32_t stream = 0;
          if (past && (c.id == kLegacyIndexId || c.id == kSwappedLegacyIndexId || c.id == kRiffId ||
                       (c.id == kListId && c.type != kRecList))) {
            return false;
          }
          if (c.id == kListId && c.type == kRecList && depth < kRecDepthLimit) {
            lastData_ = c.DataPosition() + 4;
            WalkMovi(c.DataPosition() + 4, c.DataPosition() + c.kept, depth + 1, false);
          } else if (StreamOfChunkId(c.id, false, stream)) {
            AddChunk({c.position, c.kept, c.size, stream}, c.id);
          } else {
            NoteIndexChunk(c);
          }
          // What a later splice search may look through: a chunk's data, never a list
          // walked already.
          lastData_ = c.id == kListId ? c.DataPosition() + c.kept : c.DataPosition();
          return true;
        },
        // A "rec " list's children are screened as "movi"'s are: the repair writes them
        // into "movi" itself, where its walk must take the same chunks.
        true);
  }

  // --- how the file breaks ---

  // A RIFF whose size (declared at position) is 0, or ends where the data of an AVI goes on.
  bool SizeNeverWritten(uint64_t position, uint32_t size) {
    const uint64_t fileSize = reader_.FileSize();
    const uint64_t next = size < 4 ? position + 12 : position + 8 + size + (size & 1);
    if (next >= fileSize || fileSize - next < 12) return false;
    uint8_t head[12];
    if (!reader_.Read(next, head, 12)) return false;
    const uint32_t id = LoadLE32(head);
    const uint32_t type = LoadLE32(head + 8);
    uint32_t stream = 0;
    if (id == kListId) return type == kHeaderList || type == kMoviList || type == kRecList;
    if (id == kLegacyIndexId) return size >= 4;
    return size >= 4 && StreamOfChunkId(id, false, stream) &&
           LoadLE32(head + 4) <= fileSize - next - 8;
  }

  // Whether a chunk of a stream the header list names stands at position, inside end (or cut
  // by the file's end, for a recording cut too).
  bool StreamChunkFollows(uint64_t position, uint64_t end) {
    if (position > end || end - position < 8) return false;
    uint8_t head[8];
    uint32_t stream = 0;
    if (!reader_.Read(position, head, 8)) return false;
    if (!StreamOfChunkId(LoadLE32(head), false, stream) || stream >= layout_.streams.size()) {
      return false;
    }
    return LoadLE32(head + 4) <= end - position - 8 || end == reader_.FileSize();
  }

  // Whether stream chunks follow at position, perhaps behind the chunks a recorder reserves at
  // the start of "movi" before its first frame: standard indexes ("ix##") and JUNK, which
  // stay empty when it crashes.
  bool MoviChunksFollow(uint64_t position, uint64_t end) {
    static constexpr int kReservedLimit = 8;
    for (int skipped = 0; skipped <= kReservedLimit; ++skipped) {
      if (StreamChunkFollows(position, end)) return true;
      if (position > end || end - position < 8) return false;
      uint8_t head[8];
      if (!reader_.Read(position, head, 8)) return false;
      const uint32_t id = LoadLE32(head);
      const uint64_t size = LoadLE32(head + 4);
      if (!IsIndexChunkId(id) && id != kJunkId) return false;
      if (size > end - position - 8) return false;
      position += 8 + size + (size & 1);
    }
    return false;
  }

  // Four letters, digits or spaces: the ids that writers give chunks. Zeros and foreign bytes
  // rarely pass.
  // By table: the walk asks it of every chunk header.
  static bool IsChunkId(uint32_t id) {
    static constexpr std::array<bool, 256> kIdCharacter = [] {
      std::array<bool, 256> table{};
      for (uint32_t c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        table[c] = letter || (c >= '0' && c <= '9') || c == ' ' || c == '_';
      }
      return table;
    }();
    return kIdCharacter[id & 0xFF] && kIdCharacter[(id >> 8) & 0xFF] &&
           kIdCharacter[(id >> 16) & 0xFF] && kIdCharacter[id >> 24];
  }

  // A "movi" whose size was never written (0) still names its type.
  void ReadUnsizedType(ChunkHeader& chunk) {
    uint8_t type[4];
    if (chunk.id == kListId && chunk.size < 4 && reader_.Read(chunk.DataPosition(), type, 4)) {
      chunk.type = LoadLE32(type);
    }
  }

  // Whether bytes follow the RIFF being walked that begin no RIFF.
  bool RiffEndsInForeignBytes() {
    const uint64_t fileSize = reader_.FileSize();
    const uint64_t next = riffEnd_ + (riffSizeOdd_ ? 1 : 0);
    uint8_t id[4];
    if (next >= fileSize || fileSize - next < 4) return false;
    return reader_.Read(next, id, 4) && LoadLE32(id) != kRiffId;
  }

  bool IsRiffAviAt(uint64_t position) {
    uint8_t head[12];
    return reader_.Read(position, head, 12) && LoadLE32(head) == kRiffId &&
           LoadLE32(head + 8) == kAviForm;
  }

  // Whether a chunk that resynchronises the walk begins at position: a stream the header list
  // names, its data inside end, and after it the list's end or a header that fits too.
  bool ChunkFitsAt(uint64_t position, const uint8_t* head, uint64_t end) {
    uint32_t stream = 0;
    if (!StreamOfChunkId(LoadLE32(head), false, stream) || stream >= layout_.streams.size()) {
      return false;
    }
    const uint32_t size = LoadLE32(head + 4);
    if (position > end || end - position < 8 || size > end - position - 8) return false;
    const uint64_t after = position + 8 + size + (size & 1);
    if (after >= end || end - after < 8) return true;
    uint8_t next[8];
    if (!reader_.Read(after, next, 8)) return false;
    const uint32_t nextId = LoadLE32(next);
    if (!IsChunkId(nextId)) return false;
    return LoadLE32(next + 4) <= end - after - 8 || nextId == kRiffId ||
           (end == reader_.FileSize() && StreamChunkFollows(after, end));
  }

  // Calls test for each position in [from, to), in file order, with the bytes from there that
  // a window of the file holds (at least 12 unless the file ends sooner), until it answers
  // true. Returns that position, or kNoPosition. One pass through the file at most: a run
  // costs what it spans, never more.
  // next(bytes, i, end) is the first position in [i, end) of the window that test may answer
  // true at (end where none): a search for one signature skips the rest with memchr.
  template <class Test, class Next = decltype(kEveryPosition)>
  uint64_t ScanForward(uint64_t from, uint64_t to, Test test, Next next = kEveryPosition) {
    const uint64_t fileSize = reader_.FileSize();
    uint64_t at = from;
    while (at < to && at < fileSize) {
      const uint64_t left = fileSize - at;
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(scan_.size(), left));
      if (!reader_.Read(at, scan_.data(), count)) return kNoPosition;
      const bool last = count == left;
      // The last 11 positions of a window that the file goes on after begin the next one.
      const uint32_t usable = last ? count : count - 11;
      const uint8_t* window = scan_.data();
      for (uint32_t i = next(window, 0, usable); i < usable && at + i < to;
           i = next(window, i + 1, usable)) {
        if (test(at + i, window + i, count - i)) return at + i;
      }
      if (last) return kNoPosition;
      at += usable;
    }
    return kNoPosition;
  }

  uint64_t FindRiffAvi(uint64_t from, uint64_t to) {
    return ScanForward(
        from, to,
        [](uint64_t, const uint8_t* bytes, uint32_t available) {
          return available >= 12 && LoadLE32(bytes) == kRiffId && LoadLE32(bytes + 8) == kAviForm;
        },
        [](const uint8_t* window, uint32_t i, uint32_t end) -> uint32_t {
          if (i >= end) return end;
          const void* found = std::memchr(window + i, 'R', end - i);
          return found ? static_cast<uint32_t>(static_cast<const uint8_t*>(found) - window) : end;
        });
  }

  // A RIFF "AVI " in [from, to), the data of a chunk that a cut may have ended. What an
  // earlier search covered is not searched again: the walk may step back to a header inside
  // the chunk before, but no byte is searched twice.
  uint64_t FindJoinBefore(uint64_t from, uint64_t to) {
    const uint64_t join = FindRiffAvi(std::max(from, joinSearchedTo_), to);
    joinSearchedTo_ = std::max(joinSearchedTo_, to);
    return join;
  }

  // No chunk header at position inside "movi": a join where the chunk before it was cut, or
  // a damaged run up to the next chunk that fits. Returns where the walk goes on.
  uint64_t SkipDamagedRun(uint64_t position, uint64_t end) {
    // A download resumed from the start: the file again, inside the chunk the cut ended.
    const uint64_t join = FindJoinBefore(lastData_, position);
    if (join != kNoPosition) {
      ChunkAt cut;
      if (LastChunk(cut) && cut.position + 8 <= join && join - cut.position - 8 < cut.size) {
        CutLastChunk(static_cast<uint32_t>(join - cut.position - 8));
      }
      SetJoin(join);
      return join;
    }
    // A splice: bytes went missing inside the chunk before, whose size then reaches past the
    // next header. That header fits inside the chunk's data; the chunk is cut, and the run
    // begins with it.
    const uint64_t inside = ScanForward(
        lastData_, position, [&](uint64_t at, const uint8_t* bytes, uint32_t available) {
          return available >= 8 && at != lastData_ && ChunkFitsAt(at, bytes, end);
        });
    if (inside != kNoPosition) {
      uint64_t start = lastData_;
      ChunkAt last;
      if (LastChunk(last) && last.position + 8 == lastData_) {
        start = last.position;
        DropLastChunk();
      }
      if (layout_.damagedRuns.size() < kKeptLimit) {
        layout_.damagedRuns.push_back({start, inside, true, false, true});
      }
      lastData_ = inside;
      return inside;
    }
    bool zeros = true;
    bool isJoin = false;
    const uint64_t found =
        ScanForward(position, end, [&](uint64_t at, const uint8_t* bytes, uint32_t available) {
          if (available >= 12 && LoadLE32(bytes) == kRiffId && LoadLE32(bytes + 8) == kAviForm) {
            isJoin = true;
            return true;
          }
          if (available >= 8 && at != position && ChunkFitsAt(at, bytes, end)) return true;
          zeros = zeros && bytes[0] == 0;
          return false;
        });
    const bool resumed = found != kNoPosition;
    const uint64_t resumedAt = resumed ? found : end;
    if (layout_.damagedRuns.size() < kKeptLimit) {
      layout_.damagedRuns.push_back({position, resumedAt, resumed && !isJoin, zeros, false});
    }
    if (isJoin) SetJoin(found);
    lastData_ = resumedAt;
    return resumedAt;
  }

  // The walk of this RIFF ends at a RIFF "AVI " found inside it.
  void SetJoin(uint64_t position) {
    if (joinAt_ != 0) return;
    joinAt_ = position;
    AddJoin(position);
  }

  void AddJoin(uint64_t position) {
    Join join;
    join.position = position;
    if (!layout_.riffs.empty()) {
      join.riffPosition = layout_.riffs.back().position;
      join.cutsRiff = position < layout_.riffs.back().end;
    }
    // The first part against the bytes from the join: the same file again?
    const uint64_t start = layout_.startOffset;
    // The comparisons of all joins together read no more than the file holds.
    const uint64_t compared = std::min({position - std::min(position, start), kJoinCompared,
                                        reader_.FileSize() - position, compareBudget_});
    compareBudget_ -= compared;
    const uint32_t half = static_cast<uint32_t>(scan_.size() / 2);
    while (join.sameBytes < compared) {
      const uint32_t count =
          static_cast<uint32_t>(std::min<uint64_t>(half, compared - join.sameBytes));
      if (!reader_.Read(start + join.sameBytes, scan_.data(), count) ||
          !reader_.Read(position + join.sameBytes, scan_.data() + half, count)) {
        break;
      }
      const uint8_t* bytes = scan_.data();
      const auto differ = std::mismatch(bytes, bytes + count, bytes + half);
      join.sameBytes += static_cast<uint64_t>(differ.first - bytes);
      if (differ.first != bytes + count) break;
    }
    join.sameFile = compared > 0 && join.sameBytes == compared;
    if (layout_.joins.size() < kKeptLimit) layout_.joins.push_back(join);
  }

  void AddUnwritten(const UnwrittenSize& unwritten) {
    if (layout_.unwrittenSizes.size() < kKeptLimit) layout_.unwrittenSizes.push_back(unwritten);
  }

  // --- the index ---

  void ChooseIndex() {
    bool openDml = !layout_.streams.empty();
    for (const StreamHeader& stream : layout_.streams) openDml = openDml && stream.hasIndx;
    layout_.openDml = openDml;
    if (openDml) {
      for (uint32_t s = 0; s < layout_.streams.size(); ++s) ReadOpenDml(s);
    } else if (layout_.hasIdx1) {
      ReadIdx1();
    }
  }

  void AddEntry(const IndexEntry& entry) {
    ++layout_.indexEntriesSeen;
    if (records_ != nullptr) {
      records_->AddIndexEntry(entry);
    } else if (layout_.index.size() < kKeptLimit) {
      layout_.index.push_back(entry);
    }
  }

  // Whether standard indexes are to be left unread. Given to records, the entries read in all
  // stay within what the file can hold, one entry per 8 bytes of it.
  bool IndexFull() const {
    if (records_ == nullptr) return layout_.index.size() >= kKeptLimit;
    return layout_.indexEntriesSeen >=
           std::max<uint64_t>(kKeptLimit, reader_.FileSize() / StandardIndexEntry::kSize);
  }

  void AddOdmlProblem(const OdmlProblem& problem) {
    if (layout_.odmlProblems.size() < kKeptLimit) layout_.odmlProblems.push_back(problem);
  }

  void ReadIdx1() {
    const bool swapped = idx1_.id == kSwappedLegacyIndexId;
    // As the parser decides: offsets count from "movi" when a chunk id stands where the first
    // entry of the first stream with entries says its header is; otherwise from the AVI data.
    // Given to records, entries go out whole: the first one is read first, for the base.
    const auto baseFor = [&](uint64_t firstOffset) {
      uint8_t id[4];
      uint32_t stream = 0;
      const uint64_t moviBase = layout_.firstMoviPosition;
      if (!reader_.Read(moviBase + firstOffset, id, 4) ||
          !StreamOfChunkId(LoadLE32(id), swapped, stream)) {
        return layout_.startOffset;
      }
      return moviBase;
    };
    if (records_ != nullptr) {
      uint64_t base = layout_.firstMoviPosition;
      ForEachIdx1Entry(
          swapped, [&](IndexEntry&) { return false; }, &base, baseFor);
      ForEachIdx1Entry(swapped, [&](IndexEntry& entry) {
        entry.position += base;
        AddEntry(entry);
        return true;
      });
      return;
    }
    const size_t first = layout_.index.size();
    ForEachIdx1Entry(swapped, [&](IndexEntry& entry) {
      AddEntry(entry);  // its position made absolute below, once the base is known
      return true;
    });
    if (first < layout_.index.size()) {
      const uint64_t base = baseFor(layout_.index[first].position);
      for (size_t i = first; i < layout_.index.size(); ++i) layout_.index[i].position += base;
    }
  }

  // Calls visit with each stream entry of "idx1", its position relative, until visit answers
  // false; then, when base is given, sets it from that entry's position.
  template <class Visit, class BaseFor = uint64_t (*)(uint64_t)>
  void ForEachIdx1Entry(bool swapped, Visit visit, uint64_t* base = nullptr,
                        BaseFor baseFor = nullptr) {
    const uint64_t count = idx1_.kept / LegacyIndexEntry::kSize;
    uint64_t position = idx1_.DataPosition();
    uint8_t* raw = buffer_.data();
    for (uint64_t done = 0; done < count;) {
      const uint32_t batch = static_cast<uint32_t>(
          std::min<uint64_t>(count - done, buffer_.size() / LegacyIndexEntry::kSize));
      if (!reader_.Read(position, raw, batch * LegacyIndexEntry::kSize)) break;
      for (uint32_t i = 0; i < batch; ++i) {
        const LegacyIndexEntry e = LegacyIndexEntry::Parse(raw + i * LegacyIndexEntry::kSize);
        uint32_t stream = 0;
        if ((e.dwFlags & kLegacyIndexList) || !StreamOfChunkId(e.ckid, swapped, stream)) {
          continue;
        }
        IndexEntry entry;
        entry.position = e.dwChunkOffset;
        entry.size = e.dwChunkLength;
        entry.stream = static_cast<uint16_t>(stream);
        entry.key = (e.dwFlags & kLegacyIndexKeyframe) != 0;
        entry.at = position + uint64_t{i} * LegacyIndexEntry::kSize;
        entry.media = ParseStreamChunkId(e.ckid, swapped).IsMediaChunk();
        if (!visit(entry)) {
          if (base != nullptr) *base = baseFor(entry.position);
          return;
        }
      }
      done += batch;
      position += uint64_t{batch} * LegacyIndexEntry::kSize;
    }
  }

  void ReadOpenDml(uint32_t s) {
    const StreamHeader& stream = layout_.streams[s];
    const uint32_t expectedId = StandardIndexChunkId(s);
    if (stream.indxType == 1) {
      // An "indx" that holds a standard index itself.
      ReadStandardIndex(s, indxChunks_[s], 0, false);
      return;
    }
    for (const SuperEntry& super : stream.superEntries) {
      const uint64_t start = layout_.startOffset;
      if (super.offset > reader_.FileSize() - std::min(start, reader_.FileSize())) {
        AddOdmlProblem({OdmlProblem::kChunkDoesNotFit, s, kNoPosition, super.size, 0});
        continue;
      }
      ChunkHeader chunk;
      chunk.position = start + super.offset;
      uint8_t head[8];
      if (!reader_.Read(chunk.position, head, 8)) {
        AddOdmlProblem({OdmlProblem::kChunkDoesNotFit, s, chunk.position, super.size, 0});
        continue;
      }
      chunk.id = LoadLE32(head);
      chunk.size = LoadLE32(head + 4);
      const uint64_t room = reader_.FileSize() - chunk.DataPosition();
      chunk.kept = chunk.size > room ? static_cast<uint32_t>(room) : chunk.size;
      if (chunk.id != expectedId || uint64_t{chunk.size} + 8 != super.size) {
        AddOdmlProblem({OdmlProblem::kChunkDoesNotFit, s, chunk.position, super.size,
                        uint64_t{chunk.size} + 8});
        if (chunk.id != expectedId) continue;
      }
      ReadStandardIndex(s, chunk, super.duration, true);
    }
  }

  void ReadStandardIndex(uint32_t s, const ChunkHeader& chunk, uint32_t duration,
                         bool checkDuration) {
    if (chunk.kept < kOpenDmlHeaderSize) return;
    uint8_t head[kOpenDmlHeaderSize];
    if (!reader_.Read(chunk.DataPosition(), head, kOpenDmlHeaderSize)) return;
    const OpenDmlIndexHeader header = OpenDmlIndexHeader::Parse(head);
    const uint64_t base = header.qwBaseOffset;
    const uint64_t slots = (chunk.kept - kOpenDmlHeaderSize) / StandardIndexEntry::kSize;
    const uint64_t count = std::min<uint64_t>(header.nEntriesInUse, slots);
    const StreamHeader& stream = layout_.streams[s];
    uint64_t position = chunk.DataPosition() + kOpenDmlHeaderSize;
    uint64_t bytes = 0;
    uint8_t* raw = buffer_.data();
    for (uint64_t done = 0; done < count;) {
      // Super index entries may name one standard index many times: the entries read in all
      // stay within what is kept, or the work would grow with the square of the file.
      if (IndexFull()) {
        layout_.indexLimitReached = true;
        break;
      }
      const uint32_t batch = static_cast<uint32_t>(
          std::min<uint64_t>(count - done, buffer_.size() / StandardIndexEntry::kSize));
      if (!reader_.Read(position, raw, batch * StandardIndexEntry::kSize)) break;
      for (uint32_t i = 0; i < batch; ++i) {
        const StandardIndexEntry stored =
            StandardIndexEntry::Parse(raw + i * StandardIndexEntry::kSize);
        const uint32_t offset = stored.dwOffset;
        IndexEntry entry;
        entry.size = stored.DataSize();
        entry.key = stored.IsKeyframe();
        entry.stream = static_cast<uint16_t>(s);
        // Offsets name the data; the header sits 8 bytes before it.
        const uint64_t data = base + offset;
        entry.position = data < 8 || data < base || layout_.startOffset > UINT64_MAX - data
                             ? kNoPosition
                             : layout_.startOffset + data - 8;
        entry.at = position + uint64_t{i} * StandardIndexEntry::kSize;
        bytes += entry.size;
        AddEntry(entry);
      }
      done += batch;
      position += uint64_t{batch} * StandardIndexEntry::kSize;
    }
    if (!checkDuration) return;
    // Units of the stream's time base: chunks, or samples of a fixed size.
    const uint64_t units = stream.sampleSize > 0 ? bytes / stream.sampleSize : count;
    if (duration != units && duration != count) {
      AddOdmlProblem({OdmlProblem::kDurationDisagrees, s, chunk.position, duration, units});
    }
  }

  static constexpr size_t kStreamLimit = 100;  // stream numbers have two digits

  BlockReader& reader_;
  FileLayout& layout_;
  ChunkObserver* observer_;
  WalkRecords* records_;  // null: the layout holds the chunks and the index
  ChunkHeader idx1_;
  std::vector<ChunkHeader> indxChunks_;
  ScratchBlock<BlockReader::kBlockSize> buffer_;
  // --- how the file breaks ---
  ScratchBlock<BlockReader::kBlockSize> scan_;
  uint64_t riffEnd_ = 0;                 // the bound of the RIFF being walked
  bool riffSizeOdd_ = false;             // its pad byte follows
  bool riffUnwritten_ = false;           // its size was never written: it ends where its data does
  uint64_t joinAt_ = 0;                  // a RIFF "AVI " found inside it: its walk ends there
  bool walkingFirstHeaderList_ = false;  // the header list a repair keeps
  uint64_t lastData_ = 0;  // the data of the last chunk walked in "movi" or a "rec " list
  uint64_t compareBudget_ = reader_.FileSize();  // bytes left to compare at joins
  uint64_t joinSearchedTo_ = 0;                  // the end of what was searched for a join
};

}  // namespace

FileLayout WalkFile(BlockReader& reader, uint64_t startOffset, ChunkObserver* observer) {
  FileLayout layout;
  layout.fileSize = reader.FileSize();
  layout.startOffset = startOffset;
  Walker(reader, layout, observer, nullptr).Run();
  if (observer) observer->Finish(layout);
  return layout;
}

FileLayout WalkFile(BlockReader& reader, uint64_t startOffset, WalkRecords& records) {
  FileLayout layout;
  layout.fileSize = reader.FileSize();
  layout.startOffset = startOffset;
  Walker(reader, layout, nullptr, &records).Run();
  return layout;
}

}  // namespace filecheck
