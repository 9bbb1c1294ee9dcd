// The contents of RIFF "AVI ": one pass from front to back that reads the header list and
// the tags and notes where "movi" and the legacy index lie; then the choice of index.

#include "open/avi_list.h"

#include <cstring>

#include "format/fourcc.h"
#include "headers/header_list.h"
#include "headers/info_tags.h"
#include "index/finalise.h"
#include "index/index_loader.h"
#include "reader/list_walk.h"
#include "reader/report_error.h"

namespace {

// What the walk of the "AVI " contents found.
struct AviListFindings {
  bool headerFound = false;
  uint32_t declaredStreams = 0;
  uint64_t moviBase = 0;
  uint64_t legacyIndexPos = 0;
  uint32_t legacyIndexSize = 0;
  bool swappedIds = false;
};

[[nodiscard]] bool SelectIndex(ChunkReader& reader, ParsedFile& file, OpenBudgets& budgets,
                               IMessageSink* sink, const AviListFindings& found) noexcept {
  if (!found.headerFound) {
    ReportError(sink, WSTR("Couldn't find a header list."));
    return false;
  }
  if (found.declaredStreams != file.streams.Count()) {
    ReportError(sink, WSTR("Stream count does not match strl contents."));
    return false;
  }
  IndexLoader loader(reader, file.streams, file.indexLists, budgets, file.startOffset);
  loader.PrepareIndexLists();
  if (budgets.outOfMemory) return false;

  // OpenDML only when every stream has its "indx"; one stream without sends all to "idx1".
  bool openDml = true;
  for (const StreamInfo& info : file.streams) {
    if (!IndexLoader::HasOpenDmlIndex(info)) openDml = false;
  }
  if (openDml) {
    for (uint32_t i = 0; i < file.streams.Count(); ++i) {
      if (!loader.LoadOpenDmlIndex(i)) return false;
    }
  } else {
    if (found.legacyIndexPos == 0) {
      ReportError(sink, WSTR("Can't find index."));
      return false;
    }
    reader.SetPosition(found.legacyIndexPos);
    if (!loader.LoadLegacyIndex(found.legacyIndexSize, found.moviBase, found.swappedIds)) {
      return false;
    }
  }
  return FinaliseIndexLists(file.streams, file.indexLists, file.duration, sink);
}

}  // namespace

bool ReadAviList(ChunkReader& reader, ParsedFile& file, OpenBudgets& budgets, IMessageSink* sink,
                 uint32_t size) noexcept {
  AviListFindings found;
  WalkList(reader, size, [&](const ListChunk& chunk) {
    if (chunk.id == kLegacyIndexId || chunk.id == kSwappedLegacyIndexId) {
      found.legacyIndexPos = chunk.dataPos;
      found.legacyIndexSize = chunk.size;
      // Some writers store the legacy index ids with their halves exchanged.
      if (chunk.id == kSwappedLegacyIndexId) found.swappedIds = true;
      reader.SetPosition(chunk.End());
    } else if (chunk.id == kJunkId) {
      if (!KeepJunkText(reader, file.tags, budgets.outOfMemory, chunk.size)) {
        reader.SetPosition(chunk.End());
      }
    } else if (chunk.IsList(kInfoList)) {
      ReadInfoList(reader, file.tags, budgets, chunk.size);
    } else if (chunk.IsList(kHeaderList)) {
      // The last header list decides; the walk goes on from where its walk ended.
      found.headerFound =
          ReadHeaderList(reader, file.streams, budgets, chunk.size, found.declaredStreams);
    } else if (chunk.IsList(kMoviList)) {
      found.moviBase = chunk.dataPos - 4;
      reader.SetPosition(chunk.End());
    } else if (chunk.id == kListId) {
      reader.SetPosition(chunk.End());
    } else {
      reader.SkipBytes(chunk.size);
    }
  });
  if (budgets.outOfMemory) return false;
  return SelectIndex(reader, file, budgets, sink, found);
}
