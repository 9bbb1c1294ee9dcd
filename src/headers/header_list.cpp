// LIST "hdrl": the main header and one LIST "strl" per stream.

#include "headers/header_list.h"

#include <utility>

#include "headers/chunk_data.h"
#include "reader/list_walk.h"

namespace {
constexpr uint32_t kMainHeaderMinSize = 28;  // up to and including dwStreams
constexpr uint32_t kBitmapInfoHeaderSize = 40;

void ReadExtendedHeaderList(ChunkReader& reader, uint32_t size) noexcept {
  // "dmlh" holds only a total frame count, which nothing uses.
  WalkList(reader, size, [&](const ListChunk& chunk) { reader.SkipBytes(chunk.size); });
}

void ReadStreamList(ChunkReader& reader, GrowableArray<StreamInfo>& streams, OpenBudgets& budgets,
                    uint32_t size) noexcept {
  StreamInfo record;
  bool haveHeader = false;
  bool haveFormat = false;
  WalkList(reader, size, [&](const ListChunk& chunk) {
    if (chunk.id == FourCC("strh")) {
      // Only the first header of full size counts.
      if (!haveHeader && chunk.size >= StreamHeader::kStoredSize) {
        uint8_t bytes[StreamHeader::kStoredSize] = {};
        // A source that ends inside the header leaves the fields it did not deliver zero.
        static_cast<void>(reader.ReadBlock(bytes, sizeof(bytes)));
        record.header = StreamHeader::FromBytes(bytes);
        haveHeader = true;
        // Some writers store the WMV9 handler in lower case; decoders register it upper case.
        if (record.HasHandler("wmv3")) record.header.fccHandler = StoredFourCC("WMV3");
      }
      reader.SetPosition(chunk.End());
    } else if (chunk.id == FourCC("strf")) {
      record.format = ReadChunkData(reader, budgets.chunkBufferBudget, chunk);
      haveFormat = true;
    } else if (chunk.id == FourCC("strn")) {
      SharedBuffer name = ReadChunkData(reader, budgets.chunkBufferBudget, chunk);
      if (!name.IsNull()) record.name = std::move(name);
    } else if (chunk.id == FourCC("indx")) {
      record.indxOffset = chunk.dataPos;
      record.indxSize = chunk.size;
      reader.SetPosition(chunk.End());
    } else {
      reader.SkipBytes(chunk.size);
    }
  });
  if (!haveHeader || !haveFormat) return;

  StreamHeader& h = record.header;
  const SharedBuffer& format = record.format;
  if (record.IsType("vids") && record.HasHandler("divx") &&
      format.Size() >= kBitmapInfoHeaderSize && format.ReadLE32(16) == StoredFourCC("DXSB")) {
    // DivX subtitles stored as a video stream: their chunks carry their own display times.
    h.fccType = StoredFourCC("txts");
    h.dwScale = 1;
    h.dwRate = 1;
    h.dwSampleSize = 0;
  } else if (h.dwRate == 0 || h.dwScale == 0) {
    return;
  }
  if (!streams.Append(std::move(record))) budgets.outOfMemory = true;
}

}  // namespace

bool ReadHeaderList(ChunkReader& reader, GrowableArray<StreamInfo>& streams, OpenBudgets& budgets,
                    uint32_t size, uint32_t& declaredStreams) noexcept {
  bool found = false;
  WalkList(reader, size, [&](const ListChunk& chunk) {
    if (chunk.id == FourCC("avih") && chunk.size >= kMainHeaderMinSize) {
      // Of the main header only the stream count has an effect.
      reader.SkipBytes(24);
      declaredStreams = reader.ReadLE32();
      found = true;
      reader.SetPosition(chunk.End());
    } else if (chunk.IsList(FourCC("strl"))) {
      ReadStreamList(reader, streams, budgets, chunk.size);
    } else if (chunk.IsList(FourCC("odml"))) {
      ReadExtendedHeaderList(reader, chunk.size);
    } else {
      reader.SkipBytes(chunk.size);
    }
  });
  return found;
}
