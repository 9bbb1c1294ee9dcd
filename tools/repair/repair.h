// avirepair's library: the plan of a repair, made from the bounded walk of the damaged file
// (the one the check uses), and the writing of the repaired copy from that plan. The plan
// says what is kept and cut and why, per stream what the kept data holds and where its
// keyframe flags come from; the writer copies the kept chunks byte for byte behind the file's
// own header list, with an idx1 and, past 1 GiB, the OpenDML indexes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host_interfaces.h"
#include "repair/chunk_list.h"

namespace repair {

// Why a byte range of the input is not in the output.
enum class CutReason {
  kTornChunk,     // a chunk the file's end cuts short
  kDamagedRun,    // bytes inside "movi" where no chunk header stands
  kTrailingData,  // bytes after the file's last RIFF
  kJoinedFile,    // a second file, or the start of the same file again, from here on
  kOldIndex,      // an index of the input, rebuilt in the output
};
const char* CutReasonName(CutReason reason);  // "torn-chunk", "damaged-run", ...

struct ByteRange {
  uint64_t position = 0;
  uint64_t size = 0;
  CutReason reason = CutReason::kTornChunk;  // for cut ranges only
  std::string why;                           // one sentence for a person; cut ranges only
};

// Where a stream's keyframe flags in the output come from.
enum class KeySource {
  kIndex,           // the input's index entries that agree with the data
  kBitstream,       // the first bytes of each chunk, by the codec's rule
  kEveryChunk,      // an intra-only codec, audio or text: every chunk
  kFirstChunkOnly,  // an unknown codec: the first chunk only
};

struct StreamPlan {
  uint32_t stream = 0;
  uint32_t type = 0;  // fccType
  std::string codec;  // a person's name for the codec, "MPEG-4 Part 2", "PCM", or its FourCC
  uint64_t chunks = 0;
  uint64_t bytes = 0;
  uint64_t keyframes = 0;
  double secondsBefore = 0;  // what the headers claim
  double secondsAfter = 0;   // what the kept data holds
  uint64_t lengthUnits = 0;  // the strh length written: frames, blocks or samples
  KeySource keySource = KeySource::kIndex;
  std::string keySourceText;  // "the file's index", "the bitstream (H.264)", ...
};

struct Plan {
  // False when nothing playable can be recovered; whyNot names the part of the file that is
  // lost ("the header list ..."). avirepair then ends with status 1.
  bool repairable = false;
  std::string whyNot;
  // The input holds nothing to mend: the output is a clean copy of the same packets.
  bool nothingToRepair = false;
  uint64_t inputSize = 0;
  uint64_t outputSize = 0;          // of the file the writer will write, exactly
  bool openDml = false;             // the output passes 1 GiB: AVIX RIFFs and OpenDML indexes
  std::vector<ByteRange> kept;      // in file order
  std::vector<ByteRange> cut;       // in file order, each with its reason
  std::vector<std::string> mended;  // what the output mends, one sentence each
  std::vector<StreamPlan> streams;
  // Seconds between the earliest and the latest end of the streams, when over one frame.
  std::optional<double> drift;

  // What the writer needs beyond the summary above.
  uint64_t headerListPosition = 0;  // of the "hdrl" LIST header in the input
  uint64_t headerListSize = 0;      // header included
  // Its bytes, headerListSize of them (ReadHeaderListBytes below): SizeOutput and the writer
  // set its counts and size the output from them, without the input.
  std::vector<uint8_t> headerList;
  // Chunks and lists between the header list and "movi" that the output keeps as they are
  // (INFO, JUNK), as input ranges.
  std::vector<ByteRange> keptLists;
  ChunkList chunks;  // the output's "movi", in order
};

// Called now and then with the bytes done of the total; never required.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// Reads the input (fileSize bytes) through source and plans its repair. Never fails for bad
// input: an unrepairable file gives a plan with repairable false. Memory: the kept chunks,
// 24 bytes each, plus a few blocks.
Plan MakePlan(IByteSource* source, uint64_t fileSize, const Progress& progress = {});

// Reads plan.headerList from the input range headerListPosition/Size; MakePlan calls it
// before SizeOutput. False with the reason when the read fails or the list is larger than a
// header list ever is (16 MiB).
bool ReadHeaderListBytes(IByteSource* source, Plan& plan, std::string* error);

// Where the output goes: sequential writes only, in large blocks.
class Output {
 public:
  virtual ~Output() = default;
  // All of size bytes, or false (with the reason for a person in *error).
  virtual bool Write(const void* data, size_t size, std::string* error) = 0;
};

// Lays the output out for the plan's chunks and header list: sets outputSize and openDml.
// MakePlan calls it last; the writer then writes exactly outputSize bytes. outputSize is 0
// when the plan cannot be written (a chunk of 2 GiB or more): WriteRepaired then says why.
void SizeOutput(Plan& plan);

// Writes the repaired file that plan describes, reading the kept chunks from source. False
// with the reason in *error when a read or a write fails; what was written is then the
// caller's to remove.
bool WriteRepaired(IByteSource* source, const Plan& plan, Output& output, std::string* error,
                   const Progress& progress = {});

}  // namespace repair
