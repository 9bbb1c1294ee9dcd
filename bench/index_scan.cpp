/*
 * Walks the top-level chunks of an AVI file, collects each stream's timing and "indx" data, and
 * turns one of two index forms into payload ranges and totals. The first pass only notes where
 * "movi" and "idx1" lie; the index entries are read afterwards, once it is known whether all
 * streams have an "indx". Both branches fill the same per-stream counts and payload list, which
 * the closing steps sort and sum. On failure error is set and out may be partly filled.
 */
#include "index_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "format/avi_headers.h"
#include "format/chunk_id.h"
#include "format/fourcc.h"
#include "format/index_flags.h"
#include "format/legacy_index.h"
#include "format/little_endian.h"
#include "format/open_dml_index.h"

namespace bench {
namespace {

struct File {
  int fd = -1;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
  // pread may return fewer bytes than asked, so the loop continues until the range is full.
  // Reaching the end of the file counts as failure.
  bool Read(uint64_t position, void* destination, size_t count) const {
    size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd, static_cast<uint8_t*>(destination) + done, count - done,
                                  static_cast<off_t>(position + done));
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }
  // Returns all count bytes or an empty vector, never a shorter piece.
  std::vector<uint8_t> Bytes(uint64_t position, size_t count) const {
    std::vector<uint8_t> bytes(count);
    if (!Read(position, bytes.data(), count)) bytes.clear();
    return bytes;
  }
};

struct Stream {
  uint32_t scale = 1;
  uint32_t rate = 1;
  uint32_t sampleSize = 0;
  std::vector<uint8_t> indx;  // the "indx" data
  uint64_t indxPosition = 0;
  uint64_t entries = 0;
  uint64_t bytes = 0;
};

// Calls visit(id, dataPosition, size) for each chunk of the list data [begin, end).
template <class Visit>
void WalkChunks(const std::vector<uint8_t>& data, size_t begin, size_t end, Visit&& visit) {
  size_t at = begin;
  while (at + 8 <= end) {
    const uint32_t id = LoadLE32(&data[at]);
    const uint32_t size = LoadLE32(&data[at + 4]);
    // The loop condition ensures the subtraction cannot wrap. A chunk that overruns the list ends
    // the walk without being visited.
    if (size > end - at - 8) break;
    visit(id, at + 8, size);
    // Chunks are padded to an even length: one of size 5 at offset 0 puts the next at 14.
    at += 8 + size + (size & 1);
  }
}

// The stream a legacy chunk id names ("00dc", "01wb", ...), whatever its letters, or -1.
int StreamOfChunk(uint32_t id) {
  const StreamChunkId parsed = ParseStreamChunkId(id);
  return parsed.numbered ? static_cast<int>(parsed.stream) : -1;
}

}  // namespace

bool ScanIndex(const std::string& path, ScannedIndex& out, std::string& error) {
  out = ScannedIndex();
  File file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
    error = "cannot open " + path;
    return false;
  }
  out.fileSize = static_cast<uint64_t>(status.st_size);
  uint8_t riff[12];
  if (!file.Read(0, riff, sizeof(riff)) || LoadLE32(riff) != kRiffId ||
      LoadLE32(riff + 8) != kAviForm) {
    error = path + " is not an AVI file";
    return false;
  }
  // The RIFF size leaves out its own 8-byte header. Only this first RIFF is walked; anything
  // beyond it is reached through the positions in the OpenDML indexes.
  const uint64_t riffEnd = 8 + uint64_t{LoadLE32(riff + 4)};

  std::vector<Stream> streams;
  uint64_t moviBase = 0;
  uint64_t idx1Position = 0;
  uint32_t idx1Size = 0;
  for (uint64_t at = 12; at + 8 <= riffEnd;) {
    uint8_t header[12];
    // Twelve bytes also cover a list's type; for other chunks the last four are not used.
    if (!file.Read(at, header, sizeof(header))) break;
    const uint32_t id = LoadLE32(header);
    const uint32_t size = LoadLE32(header + 4);
    if (id == kListId && LoadLE32(header + 8) == kHeaderList) {
      const std::vector<uint8_t> hdrl = file.Bytes(at + 12, size - 4);
      WalkChunks(hdrl, 0, hdrl.size(), [&](uint32_t cid, size_t data, uint32_t csize) {
        if (cid != kListId || csize < 4 || LoadLE32(&hdrl[data]) != kStreamList) return;
        Stream stream;
        WalkChunks(hdrl, data + 4, data + csize, [&](uint32_t sid, size_t sdata, uint32_t ssize) {
          // A header below this size leaves the stream at scale 1, rate 1 and sample size 0.
          if (sid == kStreamHeaderId && ssize >= StreamHeader::kSizeWithoutFrame) {
            const StreamHeader strh = StreamHeader::Parse(&hdrl[sdata], ssize);
            stream.scale = strh.dwScale;
            stream.rate = strh.dwRate;
            stream.sampleSize = strh.dwSampleSize;
          } else if (sid == kOpenDmlIndexId) {
            stream.indx.assign(hdrl.begin() + static_cast<long>(sdata),
                               hdrl.begin() + static_cast<long>(sdata + ssize));
            // hdrl starts at file offset at + 12, so this turns an offset in the buffer into a
            // file position.
            stream.indxPosition = at + 12 + sdata;
          }
        });
        streams.push_back(std::move(stream));
      });
    } else if (id == kListId && LoadLE32(header + 8) == kMoviList) {
      // Points at the "movi" type itself, not at the data after it, because legacy offsets count
      // from there.
      moviBase = at + 8;
    } else if (id == kLegacyIndexId) {
      idx1Position = at + 8;
      idx1Size = size;
    }
    at += 8 + uint64_t{size} + (size & 1);
  }
  if (streams.empty()) {
    error = path + " has no streams";
    return false;
  }
  out.streams = static_cast<uint32_t>(streams.size());
  // An "indx" under 24 bytes counts as missing, and one such stream sends the whole file down the
  // "idx1" branch.
  out.openDml = std::all_of(streams.begin(), streams.end(),
                            [](const Stream& s) { return s.indx.size() >= 24; });

  if (out.openDml) {
    for (size_t s = 0; s < streams.size(); ++s) {
      Stream& stream = streams[s];
      const uint8_t* indx = stream.indx.data();
      const OpenDmlIndexHeader header = OpenDmlIndexHeader::Parse(indx);
      const uint32_t inUse = header.nEntriesInUse;
      // A super index has type 0 and entries of four longs. The entry count is checked in 64 bits
      // against the bytes held, before any entry is parsed.
      if (header.wLongsPerEntry != 4 || header.bIndexType != 0 ||
          OpenDmlIndexHeader::kSize + uint64_t{inUse} * SuperIndexEntry::kSize >
              stream.indx.size()) {
        error = path + ": stream " + std::to_string(s) + " has no super index";
        return false;
      }
      out.indexRanges.push_back({stream.indxPosition, static_cast<uint32_t>(stream.indx.size())});
      for (uint32_t j = 0; j < inUse; ++j) {
        const uint64_t position =
            SuperIndexEntry::Parse(indx + OpenDmlIndexHeader::kSize + SuperIndexEntry::kSize * j)
                .qwOffset;
        // The chunk header, then the standard index's own.
        uint8_t head[8 + OpenDmlIndexHeader::kSize];
        if (!file.Read(position, head, sizeof(head))) {
          error = path + ": a standard index is out of the file";
          return false;
        }
        const OpenDmlIndexHeader standard = OpenDmlIndexHeader::Parse(head + 8);
        const uint32_t count = standard.nEntriesInUse;
        const uint64_t base = standard.qwBaseOffset;
        // 32 is the 8-byte chunk header plus the 24-byte index header, and each entry takes 8
        // bytes, so 100 entries span 832 bytes.
        out.indexRanges.push_back({position, 32 + count * 8});
        ++out.blocks;
        const std::vector<uint8_t> entries = file.Bytes(position + 32, size_t{count} * 8);
        // A failed read gives an empty vector and is caught here, while an index with no entries
        // passes because zero bytes were wanted.
        if (entries.size() != size_t{count} * 8) {
          error = path + ": a standard index is cut short";
          return false;
        }
        for (uint32_t k = 0; k < count; ++k) {
          const StandardIndexEntry entry =
              StandardIndexEntry::Parse(&entries[StandardIndexEntry::kSize * k]);
          const uint32_t length = entry.DataSize();
          ++stream.entries;
          stream.bytes += length;
          // These offsets lead to the payload itself, relative to a 64-bit base. Empty chunks
          // count as entries but get no range.
          if (length) out.payloads.push_back({base + entry.dwOffset, length});
        }
      }
    }
  } else {
    if (idx1Position == 0) {
      error = path + " has no index";
      return false;
    }
    out.indexRanges.push_back({idx1Position, idx1Size});
    out.blocks = out.streams;
    const std::vector<uint8_t> idx1 = file.Bytes(idx1Position, idx1Size);
    // Offsets count from "movi" when the first entry's chunk id is found there.
    uint64_t base = 0;
    if (idx1.size() >= LegacyIndexEntry::kSize) {
      const LegacyIndexEntry first = LegacyIndexEntry::Parse(&idx1[0]);
      uint8_t id[4];
      // The first entry decides for the whole table. With "movi" at 2000 and a first offset of 4,
      // finding the id at 2004 sets the base to 2000; otherwise offsets are taken from the start
      // of the file.
      if (file.Read(moviBase + first.dwChunkOffset, id, 4) && LoadLE32(id) == first.ckid) {
        base = moviBase;
      }
    }
    // A partial entry at the end is ignored.
    for (size_t k = 0; k + LegacyIndexEntry::kSize <= idx1.size(); k += LegacyIndexEntry::kSize) {
      const LegacyIndexEntry entry = LegacyIndexEntry::Parse(&idx1[k]);
      const int s = StreamOfChunk(entry.ckid);
      // Entries whose id names no stream in the header are left out of all totals.
      if (s < 0 || static_cast<size_t>(s) >= streams.size()) continue;
      // Sizes are kept in 31 bits, as the parser keeps them.
      const uint32_t length = entry.dwChunkLength & kStandardIndexSizeMask;
      ++streams[s].entries;
      streams[s].bytes += length;
      // Unlike the standard index, "idx1" points at the chunk header, so 8 more bytes lead to the
      // payload.
      if (length) out.payloads.push_back({base + entry.dwChunkOffset + 8, length});
    }
  }
  // The OpenDML branch collects one stream after another, so sorting is what brings the payloads
  // into file order.
  std::stable_sort(out.payloads.begin(), out.payloads.end(),
                   [](const ByteRange& a, const ByteRange& b) { return a.position < b.position; });
  for (const ByteRange& p : out.payloads) out.payloadBytes += p.size;
  for (const Stream& s : streams) {
    out.entries += s.entries;
    out.streamEntries.push_back(s.entries);
    // With a sample size, units are whole samples; without one, each entry is a unit. 100 frames
    // at scale 1 and rate 25 last 4 seconds, as do 8000 one-byte samples at rate 2000.
    const double units =
        s.sampleSize ? static_cast<double>(s.bytes / s.sampleSize) : static_cast<double>(s.entries);
    if (s.rate) out.seconds = std::max(out.seconds, units * s.scale / s.rate);
  }
  return true;
}

}  // namespace bench
