// The fixtures every other test trusts: these read the built bytes back with a walker of
// their own and check each size, pad and offset against where the bytes really are.
#include "support/avi_builder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace fixture {
namespace {

// One chunk as read back from the bytes. The parent is an index into the vector that Walk fills,
// not a pointer, because the vector moves its elements as it grows; -1 marks a chunk at the top
// level.
struct Node {
  FourCC id;
  FourCC listType;  // RIFF and LIST only
  size_t header = 0;
  uint32_t size = 0;
  int parent = -1;
};

// Walks [begin, end) as chunks, into every RIFF and LIST; a chunk that overruns its parent or
// a parent that its children don't fill exactly fails the test.
void Walk(const Bytes& b, size_t begin, size_t end, int parent, std::vector<Node>& nodes) {
  // Chunks are taken one after another, and each container is walked in full before its next
  // sibling, so nodes ends up in file order with every parent ahead of its children.
  size_t pos = begin;
  while (pos < end) {
    // The eight bytes of id and size must fit before they are read.
    ASSERT_LE(pos + 8, end) << "chunk header overruns at " << pos;
    Node node;
    node.id = b.ReadFcc(pos);
    node.size = b.ReadLe32(pos + 4);
    node.header = pos;
    node.parent = parent;
    // The pad byte follows an odd payload but isn't in the declared size: a chunk at 12 with size
    // 1 ends at 21, and the next one starts at 22.
    const size_t next = pos + 8 + node.size + (node.size & 1);
    // The pad is left out here. If it is missing at the very end, pos passes end by one and the
    // check after the loop fails.
    ASSERT_LE(pos + 8 + node.size, end) << node.id << " at " << pos << " overruns its parent";
    const bool container = node.id == FourCC("RIFF") || node.id == FourCC("LIST");
    if (container) node.listType = b.ReadFcc(pos + 8);
    // Pushed before the descent, so that nodes.size() - 1 is this container's own index when it is
    // handed down as the parent.
    nodes.push_back(node);
    // Children start after the id, the size and the list type, 12 bytes in, but the size counts
    // from byte 8. A LIST at 0 with size 14 therefore has its children in [12, 22).
    if (container)
      Walk(b, pos + 12, pos + 8 + node.size, static_cast<int>(nodes.size()) - 1, nodes);
    pos = next;
  }
  ASSERT_EQ(pos, end) << "children don't fill their parent";
}

// The walk starts at the first RIFF, past any prefix, and has to end exactly at the last byte of
// the file.
std::vector<Node> WalkFile(const BuiltAvi& f) {
  std::vector<Node> nodes;
  Walk(f.bytes, f.startOffset, f.bytes.size(), -1, nodes);
  return nodes;
}

TEST(AviBuilderPieces, ChunksPadAndListsCountTheirType) {
  // Three payload bytes get one zero pad while the size field stays 3; the two bytes of the next
  // case get none.
  EXPECT_EQ(Chunk("abcd", {1, 2, 3}), (Bytes{'a', 'b', 'c', 'd', 3, 0, 0, 0, 1, 2, 3, 0}));
  EXPECT_EQ(Chunk("abcd", {1, 2}), (Bytes{'a', 'b', 'c', 'd', 2, 0, 0, 0, 1, 2}));
  // The declared size is the unpadded length, the list's covers its type and padded children.
  EXPECT_EQ(List("wxyz", Chunk("abcd", {9})),
            (Bytes{'L', 'I', 'S', 'T', 14, 0, 0, 0, 'w', 'x', 'y', 'z',  //
                   'a', 'b', 'c', 'd', 1,  0, 0, 0, 9,   0}));
  // Integers go out low byte first, so 0x0102 becomes 2, 1, while a FourCC keeps its letters in
  // reading order.
  EXPECT_EQ(Bytes().Le16(0x0102).Le64(0x030405060708090A).Fcc("movi"),
            (Bytes{2, 1, 0x0A, 9, 8, 7, 6, 5, 4, 3, 'm', 'o', 'v', 'i'}));
}

// The structures as Windows lays them out: each row a field whose place a reader depends on.
TEST(AviBuilderPieces, StructuresHaveTheWindowsLayout) {
  // The values set here differ from their neighbours, so a field written in the wrong place reads
  // back as something else.
  AvihFields avih;
  avih.streams = 3;
  avih.height = 0x1234;
  StrhFields strh;
  strh.scale = 1001;
  strh.rate = 30000;
  strh.length = 77;
  strh.sampleSize = 4;
  // A negative 16-bit value, expected back as 0xFFFE.
  strh.frame[3] = -2;
  BitmapInfoHeaderFields bih;
  // A negative height means a top-down picture, so the sign has to survive: -240 is 0xFFFFFF10 as
  // 32 bits.
  bih.height = -240;
  bih.compression = "H264";
  // Three bytes after the 40-byte header make the 43 that biSize has to state.
  bih.extra = {1, 2, 3};
  // Six channels of 24 bits make a block of 6 * 3 = 18 bytes, and 48000 * 18 bytes per second.
  WaveFormatFields wf = Pcm(6, 48000, 24);
  wf.extra = {7, 8};
  // One entry is in use but room is kept for three: the size is 24 + 3 * 16 = 72 while
  // nEntriesInUse stays 1.
  SuperIndexFields super{"01wb", {{0x123456789A, 40, 9}}, 3};
  // The base needs more than 32 bits, which proves the field is written 64 bits wide. The second
  // entry is no keyframe, so its size of 12 carries the top bit and reads 0x8000000C.
  StandardIndexFields standard{"00dc", 0x100000000, {{8, 10, true}, {30, 12, false}}};

  // One expectation: the structure's whole size, and the little-endian value of width bytes at
  // offset. A width other than 1, 2 or 4 is read as 8.
  struct Field {
    const char* what;
    Bytes bytes;
    size_t size;
    size_t offset;
    uint64_t value;
    int width;
  };
  const Field fields[] = {
      {"avih dwStreams", Avih(avih), 56, 24, 3, 4},
      {"avih dwHeight", Avih(avih), 56, 36, 0x1234, 4},
      {"strh dwScale", Strh(strh), 56, 20, 1001, 4},
      {"strh dwRate", Strh(strh), 56, 24, 30000, 4},
      {"strh dwLength", Strh(strh), 56, 32, 77, 4},
      {"strh dwSampleSize", Strh(strh), 56, 44, 4, 4},
      {"strh rcFrame.bottom", Strh(strh), 56, 54, 0xFFFE, 2},
      {"biSize counts the extra bytes", BitmapInfoHeader(bih), 43, 0, 43, 4},
      {"biHeight stays negative", BitmapInfoHeader(bih), 43, 8, 0xFFFFFF10, 4},
      {"biCompression", BitmapInfoHeader(bih), 43, 16, FourCC("H264").value, 4},
      {"nBlockAlign", WaveFormatEx(wf), 20, 12, 18, 2},
      {"nAvgBytesPerSec", WaveFormatEx(wf), 20, 8, 48000 * 18, 4},
      {"cbSize", WaveFormatEx(wf), 20, 16, 2, 2},
      {"PCMWAVEFORMAT wBitsPerSample", PcmWaveFormat(wf), 16, 14, 24, 2},
      {"WAVEFORMAT nBlockAlign", WaveFormat(wf), 14, 12, 18, 2},
      {"super index wLongsPerEntry", SuperIndex(super), 24 + 3 * 16, 0, 4, 2},
      {"super index nEntriesInUse", SuperIndex(super), 24 + 3 * 16, 4, 1, 4},
      {"super index dwChunkId", SuperIndex(super), 24 + 3 * 16, 8, FourCC("01wb").value, 4},
      {"super index qwOffset", SuperIndex(super), 24 + 3 * 16, 24, 0x123456789A, 8},
      {"super index dwDuration", SuperIndex(super), 24 + 3 * 16, 36, 9, 4},
      {"standard index bIndexType", StandardIndex(standard), 40, 3, 1, 1},
      {"standard index qwBaseOffset", StandardIndex(standard), 40, 12, 0x100000000, 8},
      {"standard index keyframe dwSize", StandardIndex(standard), 40, 28, 10, 4},
      {"standard index delta dwSize", StandardIndex(standard), 40, 36, 0x8000000C, 4},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.what);
    // Fatal, so that the reads below never go past a structure that came out too short.
    ASSERT_EQ(f.bytes.size(), f.size);
    const uint64_t got = f.width == 1   ? f.bytes[f.offset]
                         : f.width == 2 ? f.bytes.ReadLe16(f.offset)
                         : f.width == 4 ? f.bytes.ReadLe32(f.offset)
                                        : f.bytes.ReadLe64(f.offset);
    EXPECT_EQ(got, f.value);
  }
}

// One shape of file to build. The name becomes part of the test's name, so it has to be unique and
// made of characters that GoogleTest accepts there.
struct Layout {
  const char* name;
  // Bytes in front of the first RIFF.
  size_t prefix;
  // Empty for a file without idx1, otherwise what its offsets count from.
  std::optional<Idx1Offsets> idx1;
  uint32_t entriesPerStandardIndex;  // 0: no OpenDML index
  bool segments;                     // RIFF AVIX segments after the first
};

class AviFileBuilderTest : public testing::TestWithParam<Layout> {
 protected:
  // Two streams, odd sizes (so pads matter), delta frames, stray chunks in movi.
  static BuiltAvi BuildFile(const Layout& layout) {
    AviFileBuilder b;
    b.AddStream(VideoStream("XVID", 64, 48, 1, 25));
    // Two channels of 16 bits make blocks of 4 bytes, so each 40-byte audio packet below holds 10
    // of them.
    StreamDesc audio = PcmAudioStream(2, 8000, 16);
    audio.name = "Commentary";
    b.AddStream(audio);
    b.AddInfo("INAM", "Odd").AddJunk(7);
    for (uint32_t i = 0; i < 7; ++i) {
      // Sizes run from 101 to 107, odd and even in turn, with keyframes at 0, 3 and 6.
      b.AddPacket(0, 101 + i, i % 3 == 0);
      // A stray chunk of odd size between packets: it shifts all that follows, yet no index may
      // list it.
      if (i == 1) b.AddMoviChunk(Junk(5));
      b.AddPacket(1, 40);
      // The cuts after rounds 2 and 4 split the seven rounds into 3, 2 and 2, which makes three
      // RIFFs.
      if (layout.segments && (i == 2 || i == 4)) b.StartSegment();
    }
    // An empty packet still has a chunk header, an index entry and a place in the count, which
    // brings the video stream to eight packets.
    b.AddPacket(0, 0, false);
    b.WithStartOffset(layout.prefix);
    if (layout.idx1) b.WithIdx1(*layout.idx1);
    if (layout.entriesPerStandardIndex) {
      b.WithOpenDmlIndex(layout.entriesPerStandardIndex).WithOdmlHeader();
    }
    return b.Build();
  }
};

TEST_P(AviFileBuilderTest, EveryPacketIsWhereTheFileAndItsIndexesSay) {
  const Layout& layout = GetParam();
  const BuiltAvi f = BuildFile(layout);
  ASSERT_EQ(f.startOffset, layout.prefix);
  std::vector<Node> nodes;
  // A fatal failure inside Walk returns only from that call, so it has to be caught here before
  // the incomplete nodes are used.
  ASSERT_NO_FATAL_FAILURE(nodes = WalkFile(f));

  // The RIFFs: "AVI " then "AVIX", each with one LIST movi at the recorded position.
  std::vector<size_t> riffs, movis;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].parent == -1) riffs.push_back(i);
    // The recorded position is that of the list type "movi", 8 bytes into the LIST, and not that
    // of the LIST itself.
    if (nodes[i].listType == FourCC("movi")) movis.push_back(nodes[i].header + 8);
  }
  ASSERT_EQ(riffs.size(), layout.segments ? 3u : 1u);
  for (size_t r = 0; r < riffs.size(); ++r) {
    EXPECT_EQ(nodes[riffs[r]].id, FourCC("RIFF"));
    EXPECT_EQ(nodes[riffs[r]].listType, r == 0 ? FourCC("AVI ") : FourCC("AVIX"));
  }
  EXPECT_EQ(f.moviPositions, std::vector<uint64_t>(movis.begin(), movis.end()));

  // The stream chunks found by walking movi are exactly the recorded packets.
  std::vector<size_t> walkedPackets;
  for (const Node& n : nodes) {
    const std::string id = n.id.ToString();
    // Only ids that begin with a digit are stream chunks, which leaves out the stray chunk and the
    // index chunks. The cast is needed because isdigit is undefined for negative values.
    if (n.parent >= 0 && nodes[n.parent].listType == FourCC("movi") &&
        std::isdigit(static_cast<unsigned char>(id[0]))) {
      walkedPackets.push_back(n.header);
    }
  }
  // Fatal, because the loop below uses one index for both vectors. Equal positions at each index
  // also prove that packets are recorded in file order.
  ASSERT_EQ(walkedPackets.size(), f.packets.size());
  for (size_t i = 0; i < f.packets.size(); ++i) {
    const BuiltPacket& p = f.packets[i];
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(p.headerPosition, walkedPackets[i]);
    EXPECT_EQ(p.payloadPosition, p.headerPosition + 8);
    EXPECT_EQ(f.bytes.ReadFcc(p.headerPosition), p.chunkId);
    EXPECT_EQ(f.bytes.ReadLe32(p.headerPosition + 4), p.payload.size());
    EXPECT_EQ(f.bytes.Slice(p.payloadPosition, p.payload.size()), p.payload);
    EXPECT_EQ(p.chunkId, p.stream == 0 ? FourCC("00dc") : FourCC("01wb"));
  }

  // idx1: one entry per packet of the first RIFF, each at its chunk's header.
  ASSERT_EQ(f.idx1Position.has_value(), layout.idx1.has_value());
  if (layout.idx1) {
    // Relative offsets count from the list type "movi", so a chunk right after it has offset 4.
    // Absolute ones count from the first RIFF and not from byte 0, which the prefix of 5 tells
    // apart.
    const uint64_t base =
        *layout.idx1 == Idx1Offsets::kMoviRelative ? f.moviPositions[0] : f.startOffset;
    const uint32_t size = f.bytes.ReadLe32(*f.idx1Position + 4);
    ASSERT_EQ(f.bytes.ReadFcc(*f.idx1Position), FourCC("idx1"));
    size_t e = 0;
    for (const BuiltPacket& p : f.packets) {
      // Packets of later segments have no entry in idx1.
      if (p.segment != 0) continue;
      ASSERT_LT(16 * e, size);
      // Past the chunk header, each 16-byte entry holds id, flags, offset and size, in that order.
      const size_t at = *f.idx1Position + 8 + 16 * e++;
      EXPECT_EQ(f.bytes.ReadFcc(at), p.chunkId);
      EXPECT_EQ(f.bytes.ReadLe32(at + 4), p.keyframe ? kAviifKeyframe : 0u);
      EXPECT_EQ(base + f.bytes.ReadLe32(at + 8), p.headerPosition);
      EXPECT_EQ(f.bytes.ReadLe32(at + 12), p.payload.size());
    }
    // Every byte of idx1 is accounted for, so there is no surplus entry.
    EXPECT_EQ(16 * e, size);
  }

  // Per stream: strh's length, and the super index down to every payload.
  std::vector<size_t> strls;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].listType == FourCC("strl")) strls.push_back(i);
  }
  ASSERT_EQ(strls.size(), 2u);
  for (size_t s = 0; s < strls.size(); ++s) {
    SCOPED_TRACE("stream " + std::to_string(s));
    const std::vector<BuiltPacket> mine = f.PacketsOf(s);
    // Zero can stand for "not found", since a payload always has 8 bytes of header before it.
    size_t strh = 0, indx = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].parent != static_cast<int>(strls[s])) continue;
      if (nodes[i].id == FourCC("strh")) strh = nodes[i].header + 8;
      if (nodes[i].id == FourCC("indx")) indx = nodes[i].header + 8;
    }
    ASSERT_NE(strh, 0u);
    const uint32_t sampleSize = f.bytes.ReadLe32(strh + 44);
    uint64_t bytes = 0;
    for (const BuiltPacket& p : mine) bytes += p.payload.size();
    // With a sample size the length counts samples: seven audio packets of 40 bytes are 280 bytes,
    // or 70 samples of 4. Without one it counts packets, the empty one included.
    EXPECT_EQ(f.bytes.ReadLe32(strh + 32), sampleSize ? bytes / sampleSize : mine.size());

    ASSERT_EQ(indx != 0, layout.entriesPerStandardIndex != 0);
    if (!indx) continue;
    EXPECT_EQ(f.bytes.ReadLe16(indx), 4);
    EXPECT_EQ(f.bytes.ReadFcc(indx + 8), mine[0].chunkId);
    const uint32_t superEntries = f.bytes.ReadLe32(indx + 4);
    size_t next = 0;
    uint64_t duration = 0;
    for (uint32_t e = 0; e < superEntries; ++e) {
      const size_t entry = indx + 24 + 16 * e;
      // Super index offsets are counted from the first RIFF, so the prefix is added to get a place
      // in bytes.
      const uint64_t ix = f.startOffset + f.bytes.ReadLe64(entry);
      EXPECT_EQ(f.bytes.ReadFcc(ix), IndexChunkId(s));
      // The super index counts the whole index chunk, its 8-byte header included, while the
      // chunk's own size field leaves the header out.
      EXPECT_EQ(f.bytes.ReadLe32(entry + 8), 8 + f.bytes.ReadLe32(ix + 4));
      duration += f.bytes.ReadLe32(entry + 12);
      const size_t data = ix + 8;
      EXPECT_EQ(f.bytes.ReadLe16(data), 2);
      EXPECT_EQ(f.bytes[data + 3], 1);
      EXPECT_EQ(f.bytes.ReadFcc(data + 8), mine[0].chunkId);
      const uint32_t count = f.bytes.ReadLe32(data + 4);
      EXPECT_LE(count, layout.entriesPerStandardIndex);
      const uint64_t base = f.startOffset + f.bytes.ReadLe64(data + 12);
      // k starts again in each standard index but next runs on, so together the indexes must list
      // the stream's packets in order, with no gap or repeat.
      for (uint32_t k = 0; k < count; ++k, ++next) {
        ASSERT_LT(next, mine.size());
        const uint32_t size = f.bytes.ReadLe32(data + 24 + 8 * k + 4);
        // Unlike idx1, a standard index points at the payload and not at the chunk header.
        EXPECT_EQ(base + f.bytes.ReadLe32(data + 24 + 8 * k), mine[next].payloadPosition);
        // The top bit of the size marks a packet that is no keyframe, so it is masked off to
        // compare the length and then tested alone.
        EXPECT_EQ(size & ~kStandardIndexNotKeyframe, mine[next].payload.size());
        EXPECT_EQ((size & kStandardIndexNotKeyframe) == 0, mine[next].keyframe);
      }
    }
    EXPECT_EQ(next, mine.size());
    // The durations in the super index have to add up to the stream's length, in the same unit as
    // strh.
    EXPECT_EQ(duration, f.bytes.ReadLe32(strh + 32));
  }
}

// The odd prefixes put chunks at odd file positions, so padding decided by position and not by
// size would break the walk. The last layout has both kinds of index over three segments.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AviFileBuilderTest,
    testing::Values(Layout{"Idx1MoviRelative", 0, Idx1Offsets::kMoviRelative, 0, false},
                    Layout{"Idx1AbsoluteAfterOddPrefix", 5, Idx1Offsets::kAbsolute, 0, false},
                    Layout{"OpenDmlSegments", 0, std::nullopt, 2, true},
                    Layout{"BothIndexesAfterPrefix", 13, Idx1Offsets::kMoviRelative, 3, true}),
    [](const testing::TestParamInfo<Layout>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fixture
