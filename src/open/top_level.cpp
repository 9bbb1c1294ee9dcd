/*
 * Walks the top-level chunks in one loop, skipping junk and RIFF forms other than "AVI ", until it
 * meets a zero id, a second "AVI " or, after the first, an unknown id. Where it stops becomes
 * segmentTop. Trimming and completing the indexes wait until the loop has ended.
 */
#include "open/top_level.h"

#include "format/fourcc.h"
#include "index/mpeg_audio.h"
#include "open/avi_list.h"
#include "reader/chunk_reader.h"
#include "reader/report_error.h"

TopLevelResult ReadTopLevel(IByteSource* source, uint64_t start, ParsedFile& file,
                            OpenBudgets& budgets, IMessageSink* sink) noexcept {
  // Used only while Open runs; it holds no reference on the source, which the parser holds.
  ChunkReader reader;
  reader.Attach(source, start);
  reader.SetPosition(start);
  file.segmentTop = 0;
  file.startOffset = start;
  file.readAheadEnd = start;
  bool seenAvi = false;

  for (;;) {
    reader.AlignToWord();
    const uint32_t id = reader.ReadLE32();
    if (id == 0) {
      file.segmentTop = reader.Position();
      break;
    }
    if (id == kJunkId) {
      reader.SkipBytes(reader.ReadLE32());
      continue;
    }
    if (id == kRiffId) {
      const uint32_t size = reader.ReadLE32();
      if (size < 4) {
        ReportError(sink, WSTR("Top level chunk is too short."));
        return TopLevelResult::kRejected;
      }
      const uint32_t form = reader.ReadLE32();
      const uint32_t length = size - 4;
      if (form != kAviForm) {
        // Other forms, the OpenDML extension "AVIX" among them, are reached only through
        // the indexes.
        reader.SkipBytes(length);
        continue;
      }
      if (seenAvi) {
        // Steps back over id, size and form: a second RIFF at 1000 leaves the reader at 1012, and
        // segmentTop becomes 1000.
        file.segmentTop = reader.Position() - 12;
        break;
      }
      // Worked out beforehand, because loading an index moves the reader to wherever the index
      // data lies.
      const uint64_t end = reader.Position() + length;
      if (!ReadAviList(reader, file, budgets, sink, length)) {
        return TopLevelResult::kAviListFailed;
      }
      seenAvi = true;
      reader.SetPosition(end);
      continue;
    }
    if (!seenAvi) {
      ReportError(sink, WSTR("Top level chunk is not 'RIFF' or 'JUNK'."));
      return TopLevelResult::kRejected;
    }
    file.segmentTop = reader.Position() - 4;
    break;
  }

  // Trimming changes the index lists, so it must come before CompleteIndexList.
  TrimMpegAudioStreams(source, file.streams, file.indexLists);
  for (IndexList& list : file.indexLists) CompleteIndexList(list);
  return TopLevelResult::kOpened;
}
