#include "filecheck/file_walk.h"

#include <algorithm>
#include <functional>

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
      if (!reader_.Read(position, head, 12) || LoadLE32(head) != kRiffId) break;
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
        layout_.overruns.push_back({position, kRiffId, declaredEnd, fileSize, true});
        end = fileSize;
      }
      if (form == kAviForm && layout_.riffs.size() == 1) {
        WalkList(position + 12, end, [&](const ChunkHeader& c) { AviChild(c); });
      } else if (form == kAvixForm) {
        WalkList(position + 12, end, [&](const ChunkHeader& c) {
          if (c.id == kListId && c.type == kMoviList) WalkMovi(c, 0);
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
      if (chunk.id == kListId && chunk.kept >= 4 &&
          reader_.Read(chunk.DataPosition(), head + 8, 4)) {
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
    if (chunk.id == kListId && chunk.type == kHeaderList) {
      WalkList(chunk.DataPosition() + 4, chunk.DataPosition() + chunk.kept,
               [&](const ChunkHeader& c) { HeaderChild(c); });
    } else if (chunk.id == kListId && chunk.type == kMoviList) {
      if (layout_.firstMoviPosition == 0) layout_.firstMoviPosition = chunk.DataPosition();
      WalkMovi(chunk, 0);
    } else if (chunk.id == kLegacyIndexId || chunk.id == kSwappedLegacyIndexId) {
      idx1_ = chunk;
      layout_.hasIdx1 = true;
    }
  }

  void HeaderChild(const ChunkHeader& chunk) {
    if (chunk.id == kMainHeaderId && chunk.kept >= MainHeader::kMinSize) {
      uint8_t avih[MainHeader::kMinSize];
      if (!reader_.Read(chunk.DataPosition(), avih, MainHeader::kMinSize)) return;
      layout_.hasAvih = true;
      layout_.declaredStreams = MainHeader::Parse(avih).dwStreams;
    } else if (chunk.id == kListId && chunk.type == kStreamList) {
      if (layout_.streams.size() >= kStreamLimit) return;
      layout_.streams.emplace_back();
      WalkList(chunk.DataPosition() + 4, chunk.DataPosition() + chunk.kept,
               [&](const ChunkHeader& c) { StreamChild(c, layout_.streams.back()); });
    }
  }

  void StreamChild(const ChunkHeader& chunk, StreamHeader& stream) {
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
        if (count == sizeof(format)) {
          stream.compression = LoadLE32(format + BitmapInfoHeader::kCompressionOffset);
        }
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

  void WalkMovi(const ChunkHeader& list, int depth) {
    WalkList(list.DataPosition() + 4, list.DataPosition() + list.kept, [&](const ChunkHeader& c) {
      uint32_t stream = 0;
      if (c.id == kListId && c.type == kRecList && depth < kRecDepthLimit) {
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
    const bool swapped = idx1_.id == kSwappedLegacyIndexId;
    const uint64_t count = idx1_.kept / LegacyIndexEntry::kSize;
    const size_t first = layout_.index.size();
    std::vector<uint32_t> offsets;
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
        entry.position = e.dwChunkOffset;  // made absolute below, once the base is known
        entry.size = e.dwChunkLength;
        entry.stream = static_cast<uint16_t>(stream);
        entry.key = (e.dwFlags & kLegacyIndexKeyframe) != 0;
        entry.at = position + uint64_t{i} * LegacyIndexEntry::kSize;
        entry.media = ParseStreamChunkId(e.ckid, swapped).IsMediaChunk();
        AddEntry(entry);
      }
      done += batch;
      position += uint64_t{batch} * LegacyIndexEntry::kSize;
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
      if (layout_.index.size() >= kKeptLimit) {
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
  ChunkHeader idx1_;
  std::vector<ChunkHeader> indxChunks_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(BlockReader::kBlockSize);
};

}  // namespace

FileLayout WalkFile(BlockReader& reader, uint64_t startOffset) {
  FileLayout layout;
  layout.fileSize = reader.FileSize();
  layout.startOffset = startOffset;
  Walker(reader, layout).Run();
  return layout;
}

}  // namespace filecheck
