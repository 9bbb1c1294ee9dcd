#include "filecheck/file_walk.h"

#include <algorithm>
#include <functional>

#include "format/little_endian.h"

namespace filecheck {

namespace {

constexpr uint32_t kRiff = MakeFourCC("RIFF");
constexpr uint32_t kList = MakeFourCC("LIST");
constexpr uint32_t kAviForm = MakeFourCC("AVI ");
constexpr uint32_t kAvixForm = MakeFourCC("AVIX");
constexpr uint32_t kIdx1 = MakeFourCC("idx1");
constexpr uint32_t kSwappedIdx1 = MakeFourCC("1idx");
constexpr uint32_t kAviifList = 0x1;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint32_t kNotKeyframe = 0x80000000u;
constexpr uint32_t kOpenDmlHeaderSize = 24;
// "rec " lists inside "movi" hold chunks; one inside another is already odd.
constexpr int kRecDepthLimit = 2;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

struct ChunkHeader {
  uint64_t position = 0;
  uint32_t id = 0;
  uint32_t size = 0;  // as declared
  uint32_t kept = 0;  // what lies inside the bound
  uint32_t type = 0;  // a list's type; 0 for a chunk
  uint64_t DataPosition() const { return position + 8; }
};

class Walker {
 public:
  Walker(BlockReader& reader, FileLayout& layout) : reader_(reader), layout_(layout) {}

  void Run() {
    uint64_t position = layout_.startOffset;
    const uint64_t fileSize = reader_.FileSize();
    while (position < fileSize) {
      uint8_t head[12];
      if (!reader_.Read(position, head, 12) || LoadLE32(head) != kRiff) break;
      const uint32_t size = LoadLE32(head + 4);
      const uint32_t form = LoadLE32(head + 8);
      if (layout_.riffs.empty() && form != kAviForm) break;
      const uint64_t declaredEnd = position + 8 + size;
      if (layout_.riffs.size() < kKeptLimit) layout_.riffs.push_back({position, declaredEnd, form});
      layout_.isAvi = true;
      uint64_t end = declaredEnd;
      if (size < 4) {
        end = position + 12;  // a RIFF too small for its own type: nothing inside
      } else if (declaredEnd > fileSize) {
        layout_.overruns.push_back({position, kRiff, declaredEnd, fileSize, true});
        end = fileSize;
      }
      if (form == kAviForm && layout_.riffs.size() == 1) {
        WalkList(position + 12, end, [&](const ChunkHeader& c) { AviChild(c); });
      } else if (form == kAvixForm) {
        WalkList(position + 12, end, [&](const ChunkHeader& c) {
          if (c.id == kList && c.type == MakeFourCC("movi")) WalkMovi(c, 0);
        });
      }
      // The pad byte of an odd size belongs to the RIFF.
      const uint64_t next = end + ((size & 1) && end == declaredEnd ? 1 : 0);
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
  void WalkList(uint64_t position, uint64_t end,
                const std::function<void(const ChunkHeader&)>& visit) {
    const uint64_t fileSize = reader_.FileSize();
    while (position < end && end - position >= 8) {
      uint8_t head[12];
      if (!reader_.Read(position, head, 8)) return;
      ChunkHeader chunk;
      chunk.position = position;
      chunk.id = LoadLE32(head);
      chunk.size = LoadLE32(head + 4);
      const uint64_t room = end - chunk.DataPosition();
      chunk.kept = chunk.size > room ? static_cast<uint32_t>(room) : chunk.size;
      if (chunk.id == kList && chunk.kept >= 4 && reader_.Read(chunk.DataPosition(), head + 8, 4)) {
        chunk.type = LoadLE32(head + 8);
      }
      const bool overruns = chunk.size > room;
      if (overruns) {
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
      visit(chunk);
      if (overruns) return;
      const uint64_t padded = uint64_t{chunk.size} + (chunk.size & 1);
      if (padded > end - chunk.DataPosition()) return;
      position = chunk.DataPosition() + padded;
    }
  }

  void AviChild(const ChunkHeader& chunk) {
    if (chunk.id == kList && chunk.type == MakeFourCC("hdrl")) {
      WalkList(chunk.DataPosition() + 4, chunk.DataPosition() + chunk.kept,
               [&](const ChunkHeader& c) { HeaderChild(c); });
    } else if (chunk.id == kList && chunk.type == MakeFourCC("movi")) {
      if (layout_.firstMoviPosition == 0) layout_.firstMoviPosition = chunk.DataPosition();
      WalkMovi(chunk, 0);
    } else if (chunk.id == kIdx1 || chunk.id == kSwappedIdx1) {
      idx1_ = chunk;
      layout_.hasIdx1 = true;
    }
  }

  void HeaderChild(const ChunkHeader& chunk) {
    if (chunk.id == MakeFourCC("avih") && chunk.kept >= 28) {
      uint8_t avih[28];
      if (!reader_.Read(chunk.DataPosition(), avih, 28)) return;
      layout_.hasAvih = true;
      layout_.declaredStreams = LoadLE32(avih + 24);
    } else if (chunk.id == kList && chunk.type == MakeFourCC("strl")) {
      if (layout_.streams.size() >= kStreamLimit) return;
      layout_.streams.emplace_back();
      WalkList(chunk.DataPosition() + 4, chunk.DataPosition() + chunk.kept,
               [&](const ChunkHeader& c) { StreamChild(c, layout_.streams.back()); });
    }
  }

  void StreamChild(const ChunkHeader& chunk, StreamHeader& stream) {
    if (chunk.id == MakeFourCC("strh") && chunk.kept >= 48) {
      uint8_t strh[48];
      if (!reader_.Read(chunk.DataPosition(), strh, 48)) return;
      stream.hasStrh = true;
      stream.type = LoadLE32(strh);
      stream.scale = LoadLE32(strh + 20);
      stream.rate = LoadLE32(strh + 24);
      stream.start = LoadLE32(strh + 28);
      stream.length = LoadLE32(strh + 32);
      stream.sampleSize = LoadLE32(strh + 44);
    } else if (chunk.id == MakeFourCC("strf") && chunk.kept >= 2) {
      uint8_t tag[2];
      if (reader_.Read(chunk.DataPosition(), tag, 2)) stream.formatTag = LoadLE16(tag);
    } else if (chunk.id == MakeFourCC("indx") && chunk.kept >= kOpenDmlHeaderSize) {
      ReadIndx(chunk, stream);
    }
  }

  void ReadIndx(const ChunkHeader& chunk, StreamHeader& stream) {
    uint8_t head[kOpenDmlHeaderSize];
    if (!reader_.Read(chunk.DataPosition(), head, kOpenDmlHeaderSize)) return;
    stream.hasIndx = true;
    stream.indxType = head[3];
    indxChunks_.resize(layout_.streams.size());
    indxChunks_.back() = chunk;
    if (stream.indxType != 0) return;
    const uint64_t slots = (chunk.kept - kOpenDmlHeaderSize) / 16;
    const uint64_t count = std::min<uint64_t>(LoadLE32(head + 4), slots);
    uint64_t position = chunk.DataPosition() + kOpenDmlHeaderSize;
    for (uint64_t i = 0; i < count && stream.superEntries.size() < kKeptLimit; ++i) {
      uint8_t raw[16];
      if (!reader_.Read(position, raw, 16)) return;
      stream.superEntries.push_back({LoadLE64(raw), LoadLE32(raw + 8), LoadLE32(raw + 12)});
      position += 16;
    }
  }

  void WalkMovi(const ChunkHeader& list, int depth) {
    WalkList(list.DataPosition() + 4, list.DataPosition() + list.kept, [&](const ChunkHeader& c) {
      uint32_t stream = 0;
      if (c.id == kList && c.type == MakeFourCC("rec ") && depth < kRecDepthLimit) {
        WalkMovi(c, depth + 1);
      } else if (StreamOfChunkId(c.id, false, stream)) {
        ++layout_.moviChunksSeen;
        if (layout_.moviChunks.size() < kKeptLimit) {
          layout_.moviChunks.push_back({c.position, c.kept, c.size, stream});
        }
      }
    });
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
    if (layout_.index.size() < kKeptLimit) layout_.index.push_back(entry);
  }

  void AddOdmlProblem(const OdmlProblem& problem) {
    if (layout_.odmlProblems.size() < kKeptLimit) layout_.odmlProblems.push_back(problem);
  }

  void ReadIdx1() {
    const bool swapped = idx1_.id == kSwappedIdx1;
    const uint64_t count = idx1_.kept / 16;
    const size_t first = layout_.index.size();
    std::vector<uint32_t> offsets;
    uint64_t position = idx1_.DataPosition();
    uint8_t* raw = buffer_.data();
    for (uint64_t done = 0; done < count;) {
      const uint32_t batch =
          static_cast<uint32_t>(std::min<uint64_t>(count - done, buffer_.size() / 16));
      if (!reader_.Read(position, raw, batch * 16)) break;
      for (uint32_t i = 0; i < batch; ++i) {
        const uint8_t* e = raw + i * 16;
        uint32_t stream = 0;
        if ((LoadLE32(e + 4) & kAviifList) || !StreamOfChunkId(LoadLE32(e), swapped, stream)) {
          continue;
        }
        IndexEntry entry;
        entry.position = LoadLE32(e + 8);  // made absolute below, once the base is known
        entry.size = LoadLE32(e + 12);
        entry.stream = static_cast<uint16_t>(stream);
        entry.key = (LoadLE32(e + 4) & kAviifKeyframe) != 0;
        AddEntry(entry);
      }
      done += batch;
      position += uint64_t{batch} * 16;
    }
    // As the parser decides: offsets count from "movi" when a chunk id stands where the first
    // entry of the first stream with entries says its header is; otherwise from the AVI data.
    const uint64_t moviBase = layout_.firstMoviPosition;
    uint64_t base = moviBase;
    if (first < layout_.index.size()) {
      uint8_t id[4];
      uint32_t stream = 0;
      if (!reader_.Read(moviBase + layout_.index[first].position, id, 4) ||
          !StreamOfChunkId(LoadLE32(id), swapped, stream)) {
        base = layout_.startOffset;
      }
    }
    for (size_t i = first; i < layout_.index.size(); ++i) layout_.index[i].position += base;
  }

  void ReadOpenDml(uint32_t s) {
    const StreamHeader& stream = layout_.streams[s];
    const uint32_t expectedId = MakeIndexId(s);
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

  uint32_t MakeIndexId(uint32_t s) const {
    return MakeFourCC("ix00") + ((s / 10 % 10) << 16) + ((s % 10) << 24);
  }

  void ReadStandardIndex(uint32_t s, const ChunkHeader& chunk, uint32_t duration,
                         bool checkDuration) {
    if (chunk.kept < kOpenDmlHeaderSize) return;
    uint8_t head[kOpenDmlHeaderSize];
    if (!reader_.Read(chunk.DataPosition(), head, kOpenDmlHeaderSize)) return;
    const uint64_t base = LoadLE64(head + 12);
    const uint64_t slots = (chunk.kept - kOpenDmlHeaderSize) / 8;
    const uint64_t count = std::min<uint64_t>(LoadLE32(head + 4), slots);
    const StreamHeader& stream = layout_.streams[s];
    uint64_t position = chunk.DataPosition() + kOpenDmlHeaderSize;
    uint64_t bytes = 0;
    uint8_t* raw = buffer_.data();
    for (uint64_t done = 0; done < count;) {
      // Super index entries may name one standard index many times: the entries read in all
      // stay within what is kept, or the work would grow with the square of the file.
      if (layout_.index.size() >= kKeptLimit) {
        layout_.indexLimitReached = true;
        break;
      }
      const uint32_t batch =
          static_cast<uint32_t>(std::min<uint64_t>(count - done, buffer_.size() / 8));
      if (!reader_.Read(position, raw, batch * 8)) break;
      for (uint32_t i = 0; i < batch; ++i) {
        const uint32_t offset = LoadLE32(raw + i * 8);
        const uint32_t size = LoadLE32(raw + i * 8 + 4);
        IndexEntry entry;
        entry.size = size & ~kNotKeyframe;
        entry.key = (size & kNotKeyframe) == 0;
        entry.stream = static_cast<uint16_t>(s);
        // Offsets name the data; the header sits 8 bytes before it.
        const uint64_t data = base + offset;
        entry.position = data < 8 || data < base || layout_.startOffset > UINT64_MAX - data
                             ? kNoPosition
                             : layout_.startOffset + data - 8;
        bytes += entry.size;
        AddEntry(entry);
      }
      done += batch;
      position += uint64_t{batch} * 8;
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
  ChunkHeader idx1_;
  std::vector<ChunkHeader> indxChunks_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(BlockReader::kBlockSize);
};

}  // namespace

bool StreamOfChunkId(uint32_t id, bool swapped, uint32_t& stream) {
  const uint8_t c[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                        static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
  const int at = swapped ? 2 : 0;
  if (!IsDigit(c[at]) || !IsDigit(c[at + 1])) return false;
  // "ix##" has its digits last, and is no data chunk.
  stream = static_cast<uint32_t>((c[at] - '0') * 10 + (c[at + 1] - '0'));
  return true;
}

FileLayout WalkFile(BlockReader& reader, uint64_t startOffset) {
  FileLayout layout;
  layout.fileSize = reader.FileSize();
  layout.startOffset = startOffset;
  Walker(reader, layout).Run();
  return layout;
}

}  // namespace filecheck
