// The pass that writes the repaired file: front to back as the layout placed it, the kept
// chunks read from the input in large blocks straight into the output's block, every read
// checked, the indexes made from the plan as each RIFF closes.

#include "repair/writer.h"

#include <cstdint>
#include <cstdio>

#include "format/fourcc.h"
#include "repair/header_list_patch.h"
#include "repair/index_writer.h"
#include "repair/output_buffer.h"
#include "repair/output_layout.h"

namespace repair {

namespace {

// Progress is told after about this many bytes, and at the end.
constexpr uint64_t kProgressStep = uint64_t{64} << 20;
// The largest read asked of the source at once: within a ULONG, and the output's block.
constexpr size_t kReadSize = OutputBuffer::kBlockSize;

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(v));
  return text;
}

class Pass {
 public:
  Pass(IByteSource* source, const Plan& plan, const OutputLayout& layout, Output& output,
       const Progress& progress)
      : source_(source), plan_(plan), layout_(layout), out_(output), progress_(progress) {}

  bool Run(std::string* error) {
    const bool ok = WriteAll() && out_.Flush();
    if (!ok) {
      // A block still being written may fail behind a failed read: it came first in the
      // output, and it is the one told, as when each block was written before the next read.
      out_.Settle();
      *error = error_.empty() || out_.Failed() ? out_.Error() : error_;
      return false;
    }
    if (out_.Written() != layout_.size) {
      *error = "the writer wrote " + std::to_string(out_.Written()) + " bytes of the " +
               std::to_string(layout_.size) + " it laid out";
      return false;
    }
    if (progress_) progress_(out_.Written(), layout_.size);
    return true;
  }

 private:
  bool WriteAll() {
    HeaderListValues values = layout_.values;
    if (layout_.openDml) values.superIndexes = SuperIndexes(layout_);
    const std::vector<uint8_t> headerList = PatchHeaderList(plan_.headerList, values);
    if (headerList.size() != layout_.headerListSize) {
      error_ = "the header list came out another size than laid out";
      return false;
    }
    for (size_t r = 0; r < layout_.riffs.size(); ++r) {
      const RiffAt& riff = layout_.riffs[r];
      const bool first = r == 0;
      if (!out_.AppendLE32(kRiffId) || !out_.AppendLE32(static_cast<uint32_t>(riff.size - 8)) ||
          !out_.AppendLE32(first ? kAviForm : kAvixForm)) {
        return false;
      }
      if (first) {
        if (!out_.Append(headerList.data(), headerList.size())) return false;
        for (const ByteRange& list : plan_.keptLists) {
          if (!Copy(list.position, list.size, "the list", list.position) || !Pad(list.size)) {
            return false;
          }
        }
      }
      const uint64_t moviEnd = first ? layout_.idx1Position : riff.position + riff.size;
      if (!out_.AppendLE32(kListId) ||
          !out_.AppendLE32(static_cast<uint32_t>(moviEnd - riff.moviPosition - 8)) ||
          !out_.AppendLE32(kMoviList)) {
        return false;
      }
      if (!CopyChunks(riff.firstChunk, riff.endChunk)) return false;
      if (!WriteStandardIndexes(plan_, layout_, riff, out_)) return false;
      if (first && !WriteLegacyIndex(plan_, layout_, out_)) return false;
    }
    return true;
  }

  // The chunks [first, end) of the plan. Those that lie back to back in the input, as they
  // mostly do, go as runs: one read of the input into the output's block for all of a run, then
  // each header and pad byte written over in place. The rest, and the chunk that the block's
  // end cuts, go one by one.
  bool CopyChunks(size_t first, size_t end) {
    size_t i = first;
    while (i < end) {
      size_t room = 0;
      uint8_t* to = out_.Room(SIZE_MAX, &room);
      if (!to) return false;
      uint64_t runBytes = 0;
      const size_t runEnd = RunEnd(i, end, room, &runBytes);
      if (runEnd - i < 2) {
        if (!CopyChunk(plan_.chunks[i])) return false;
        ++i;
        continue;
      }
      const bool copied = CopyRun(i, runEnd, to, static_cast<size_t>(runBytes));
      if (!copied && !error_.empty()) return false;
      if (copied) {
        if (!Committed(static_cast<size_t>(runBytes))) return false;
      } else {
        // Short: the input lost bytes since it was planned. One by one, the failure names the
        // chunk where the input ends.
        for (; i < runEnd; ++i) {
          if (!CopyChunk(plan_.chunks[i])) return false;
        }
      }
      i = runEnd;
    }
    return true;
  }

  // The end of the run of chunks from first that lie back to back in the input and fit room
  // bytes of the output, with their bytes in *bytes.
  size_t RunEnd(size_t first, size_t end, size_t room, uint64_t* bytes) const {
    const KeptChunk& head = plan_.chunks[first];
    uint64_t total = ChunkSpan(head);
    if (total > room || head.source > UINT64_MAX - total) return first;
    uint64_t next = head.source + total;
    size_t i = first + 1;
    for (; i < end; ++i) {
      const KeptChunk& chunk = plan_.chunks[i];
      const uint64_t span = ChunkSpan(chunk);
      if (chunk.source != next || span > room - total || next > UINT64_MAX - span) break;
      total += span;
      next += span;
    }
    *bytes = total;
    return i;
  }

  // Reads the run [first, end) of runBytes into to: from the first chunk's data to the last
  // one's, then the headers and pad bytes as the output has them (whatever the input's pad
  // bytes hold). False with error_ set when the read fails, without when the input is short.
  bool CopyRun(size_t first, size_t end, uint8_t* to, size_t runBytes) {
    const KeptChunk& last = plan_.chunks[end - 1];
    const uint64_t position = plan_.chunks[first].source + 8;
    const size_t length = runBytes - 8 - last.size % 2;
    ULONG delivered = static_cast<ULONG>(length);
    const HRESULT hr = source_->ReadAt(position, to + 8, &delivered);
    if (FAILED(hr)) {
      error_ = "reading the input at byte " + std::to_string(position) + " failed (" +
               Hex(static_cast<uint32_t>(hr)) + ")";
      return false;
    }
    if (delivered != length) return false;
    for (size_t i = first; i < end; ++i) {
      const KeptChunk& chunk = plan_.chunks[i];
      StoreLE32(to, chunk.id);
      StoreLE32(to + 4, chunk.size);
      to += 8 + size_t{chunk.size};
      if (chunk.size % 2 != 0) *to++ = 0;
    }
    return true;
  }

  // One chunk: its header, its data and its pad byte.
  bool CopyChunk(const KeptChunk& chunk) {
    if (!out_.AppendLE32(chunk.id) || !out_.AppendLE32(chunk.size)) return false;
    if (chunk.source > UINT64_MAX - 8) {
      error_ = "the plan names a chunk past any file";
      return false;
    }
    return Copy(chunk.source + 8, chunk.size, "the chunk", chunk.source) && Pad(chunk.size);
  }

  static void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  }

  // filled bytes of the block are done; progress hears of it now and then.
  bool Committed(size_t filled) {
    if (!out_.Commit(filled)) return false;
    if (progress_ && out_.Written() >= nextReport_) {
      progress_(out_.Written(), layout_.size);
      nextReport_ = out_.Written() + kProgressStep;
    }
    return true;
  }

  bool Pad(uint64_t size) { return size % 2 == 0 || out_.AppendZeros(1); }

  // size bytes of the input from position, straight into the output's block; what and where
  // name the list or chunk they belong to, for the reason of a failure.
  bool Copy(uint64_t position, uint64_t size, const char* what, uint64_t where) {
    while (size > 0) {
      size_t room = 0;
      uint8_t* to = out_.Room(size < kReadSize ? static_cast<size_t>(size) : kReadSize, &room);
      if (!to) return false;
      ULONG delivered = static_cast<ULONG>(room);
      const HRESULT hr = source_->ReadAt(position, to, &delivered);
      if (FAILED(hr)) {
        error_ = "reading the input at byte " + std::to_string(position) + " failed (" +
                 Hex(static_cast<uint32_t>(hr)) + ")";
        return false;
      }
      if (delivered != room) {
        error_ = "the input ends at byte " + std::to_string(position + delivered) + ", inside " +
                 what + " at byte " + std::to_string(where) +
                 " that the plan keeps: the file is shorter than when it was planned";
        return false;
      }
      position += room;
      size -= room;
      if (!Committed(room)) return false;
    }
    return true;
  }

  IByteSource* source_;
  const Plan& plan_;
  const OutputLayout& layout_;
  OutputBuffer out_;
  const Progress& progress_;
  std::string error_;
  uint64_t nextReport_ = kProgressStep;
};

}  // namespace

void SizeOutput(Plan& plan, uint64_t riffLimit) {
  const OutputLayout layout = LayOut(plan, riffLimit);
  plan.outputSize = layout.problem.empty() ? layout.size : 0;
  plan.openDml = layout.openDml;
}

void SizeOutput(Plan& plan) { SizeOutput(plan, kRiffLimit); }

bool WriteRepaired(IByteSource* source, const Plan& plan, uint64_t riffLimit, Output& output,
                   std::string* error, const Progress& progress) {
  const OutputLayout layout = LayOut(plan, riffLimit);
  if (!layout.problem.empty()) {
    *error = "cannot write the repaired file: " + layout.problem;
    return false;
  }
  return Pass(source, plan, layout, output, progress).Run(error);
}

bool WriteRepaired(IByteSource* source, const Plan& plan, Output& output, std::string* error,
                   const Progress& progress) {
  return WriteRepaired(source, plan, kRiffLimit, output, error, progress);
}

}  // namespace repair
