// The output's header list: the input's LIST "hdrl" byte for byte but for the counts the
// repair sets (avih total frames and its index flag, each strh length, the dmlh total), each
// stream's "indx" replaced, and an "odml" list added when an OpenDML output has none. A chunk
// that runs past its list keeps what the list holds of it, with that size, as the walk of the
// file takes it: so every size the output holds is true, and the output's walk finds what the
// plan found. A stream list the parser does not take as a stream is left out, so that the
// output's stream lists are numbered as the parser numbers its streams, and as the chunk ids
// name them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace repair {

// What the writer needs to know of one "strl" the output keeps, in the order the list holds
// them (the order that numbers the chunk ids).
struct StreamListInfo {
  uint32_t type = 0;          // fccType of its first full strh; 0 without one
  uint32_t sampleSize = 0;    // dwSampleSize of that strh
  uint32_t oldIndexSize = 0;  // the data size of its "indx"; 0 without one
};

// The stream lists of a header list (its bytes, "LIST" header included) that the output keeps:
// those the parser takes as streams. Chunks that run past their list are taken for what it
// holds of them, as the patch takes them.
std::vector<StreamListInfo> ReadStreamLists(const std::vector<uint8_t>& headerList);

// For each stream list of the header list, in order: whether the output keeps it.
std::vector<bool> StreamListsTaken(const std::vector<uint8_t>& headerList);

struct HeaderListValues {
  uint32_t mainTotalFrames = 0;     // avih dwTotalFrames
  uint32_t openDmlTotalFrames = 0;  // dmlh dwTotalFrames
  // Per stream list kept (ReadStreamLists): the strh dwLength to write; unset leaves it.
  std::vector<std::optional<uint32_t>> lengths;
  // Per stream list kept: the data of the "indx" chunk to write in it; empty on an AVI 1.0 output,
  // where an old "indx" becomes JUNK of the same size (an index of the input names nothing
  // in the output, and the parser would take it over "idx1").
  std::vector<std::vector<uint8_t>> superIndexes;
  bool openDml = false;  // add LIST "odml" when the header list has no "dmlh"
};

// The size of the data of the "indx" of a stream list that gets slots super index entries:
// never smaller than its old "indx", so that repairing an output again keeps its size.
uint32_t SuperIndexDataSize(const StreamListInfo& list, uint32_t slots);

// The output's header list, "LIST" header included; its size depends only on the sizes of
// superIndexes and on openDml, so the layout can size it with placeholders.
std::vector<uint8_t> PatchHeaderList(const std::vector<uint8_t>& headerList,
                                     const HeaderListValues& values);

}  // namespace repair
