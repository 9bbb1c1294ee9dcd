// LIST "hdrl": the main header and one LIST "strl" per stream.

#include "headers/header_list.h"

#include <utility>

#include "format/avi_headers.h"
#include "format/fourcc.h"
#include "headers/chunk_data.h"
#include "reader/list_walk.h"

namespace {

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
    if (chunk.id == kStreamHeaderId) {
      // Only the first header of full size counts.
      if (!haveHeader && chunk.size >= StreamHeader::kSize) {
        uint8_t bytes[StreamHeader::kSize] = {};
        // A source that ends inside the header leaves the fields it did not deliver zero.
        static_cast<void>(reader.ReadBlock(bytes, sizeof(bytes)));
        record.header = StreamHeader::Parse(bytes, sizeof(bytes));
        haveHeader = true;
        // Some writers store the WMV9 handler in lower case; decoders register it upper case.
        if (record.HasHandler("wmv3")) record.header.fccHandler = FourCC("WMV3");
      }
      reader.SetPosition(chunk.End());
    } else if (chunk.id == kStreamFormatId) {
      record.format = ReadChunkData(reader, budgets.chunkBufferBudget, chunk);
      haveFormat = true;
    } else if (chunk.id == kStreamNameId) {
      SharedBuffer name = ReadChunkData(reader, budgets.chunkBufferBudget, chunk);
      if (!name.IsNull()) record.name = std::move(name);
    } else if (chunk.id == kOpenDmlIndexId) {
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
      format.Size() >= BitmapInfoHeader::kSize &&
      BitmapInfoHeader::Parse(format.Data()).biCompression == FourCC("DXSB")) {
    // DivX subtitles stored as a video stream: their chunks carry their own display times.
    h.fccType = kTextStreamType;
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
    if (chunk.id == kMainHeaderId && chunk.size >= MainHeader::kMinSize) {
      // Of the main header only the stream count has an effect.
      reader.SkipBytes(MainHeader::kStreamsOffset);
      declaredStreams = reader.ReadLE32();
      found = true;
      reader.SetPosition(chunk.End());
    } else if (chunk.IsList(kStreamList)) {
      ReadStreamList(reader, streams, budgets, chunk.size);
    } else if (chunk.IsList(kOpenDmlList)) {
      ReadExtendedHeaderList(reader, chunk.size);
    } else {
      reader.SkipBytes(chunk.size);
    }
  });
  return found;
}
