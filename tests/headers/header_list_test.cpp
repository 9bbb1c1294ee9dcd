// The header list: which "avih" counts, which "strl" becomes a stream record and what the
// record holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/avi_test_files.h"

namespace {

using namespace avitest;

// Small AVI files are built in memory with varied header lists and opened through a real parser,
// and the tests then look at the result code, the messages and the records in parsed. Two
// parameterised suites cover the rules: one varies a single "strl" and asks whether a stream
// record comes of it, the other varies the "avih" chunks and asks how the declared count is
// judged. The plain tests between them check what a kept record holds. Movie data and index stay
// the same throughout, so a differing result comes from the header list.
const char kNoHeaderList[] = "AVI: Couldn't find a header list.";
// Expected when the declared count and the number of kept records differ in either direction: 2
// declared with 1 kept gives it, and so does 1 declared with 2 kept.
const char kCountMismatch[] = "AVI: Stream count does not match strl contents.";

// It indexes streams 0 and 1, so files that keep two records can open as well as files that keep
// one.
const Bytes kMoviAndIndex = MoviAndIndex();

// The file the cases start from: "avih" declaring one stream, the case's strl, and an index
// of stream 0, so that whatever the strl makes of the stream opens.
Bytes OneStreamFile(const Bytes& strl) { return Avi({HeaderList(1, {strl}), kMoviAndIndex}); }

// Fields not named here keep the fixture's defaults. A zero scale or rate is passed on unchanged,
// which the drop cases rely on.
fixture::StrhFields Header(Fcc type, Fcc handler, uint32_t scale, uint32_t rate,
                           uint32_t sampleSize = 0) {
  fixture::StrhFields h;
  h.type = type;
  h.handler = handler;
  h.scale = scale;
  h.rate = rate;
  h.sampleSize = sampleSize;
  return h;
}

Bytes Bitmap(Fcc compression) {
  fixture::BitmapInfoHeaderFields f;
  f.compression = compression;
  return fixture::BitmapInfoHeader(f);
}

// --- Which strl becomes a record, and with what header.

struct KeepCase {
  // Becomes part of the test's name, so it must be unique within the suite and hold just letters,
  // digits and underscores.
  const char* name;
  Bytes strl;
  // When false, the expected header below is not looked at, so the dropped cases leave it out.
  bool kept;
  // The kept record's header.
  Fcc type{};
  Fcc handler{};
  uint32_t scale = 0;
  uint32_t rate = 0;
  uint32_t sampleSize = 0;
};

class StreamKeepRules : public ::testing::TestWithParam<KeepCase> {};

TEST_P(StreamKeepRules, KeepsOrDropsTheStream) {
  const KeepCase& c = GetParam();
  OpenedFile file = OpenBytes(OneStreamFile(c.strl).Vector());
  const AviParser& avi = file.Avi();
  if (!c.kept) {
    // Dropped without a word; only the count in "avih" gives it away.
    EXPECT_EQ(file.hr, E_FAIL);
    EXPECT_EQ(file.Messages(), std::vector<std::string>{kCountMismatch});
    // What was parsed stays readable after a failed Open, so the test can tell a dropped stream
    // from a kept one.
    EXPECT_EQ(avi.parsed.streams.Count(), 0u);
    return;
  }
  ASSERT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());
  ASSERT_EQ(avi.parsed.streams.Count(), 1u);
  const StreamHeader& h = avi.parsed.streams[0].header;
  EXPECT_EQ(Fcc(h.fccType), c.type);
  EXPECT_EQ(Fcc(h.fccHandler), c.handler);
  EXPECT_EQ(h.dwScale, c.scale);
  EXPECT_EQ(h.dwRate, c.rate);
  EXPECT_EQ(h.dwSampleSize, c.sampleSize);
}

const Bytes kBitmap = fixture::BitmapInfoHeader();
// A video stream is turned into a text stream when its handler is "divx" in lower case and its
// format has this compression and is long enough to hold a full bitmap header.
const Bytes kSubtitleFormat = Bitmap("DXSB");

Bytes StrlOf(const fixture::StrhFields& h, const Bytes& strf) { return StreamList(h, strf); }

// A record needs an "strh" of at least 56 bytes, an "strf", and a scale and rate that are not
// zero. StreamHeader::Parse accepts 48 bytes, but that is not enough here. The subtitle repair
// must come before the zero check, or its 0/0 header would be dropped. It depends on the exact
// handler, the "vids" type and a format of 40 bytes: "DIVX" with 0/0 is dropped, and a 39-byte
// format leaves the stream as video. The handler "wmv3" is stored in upper case, while "Wmv3" is
// left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamKeepRules,
    ::testing::Values(
        KeepCase{"Video", StrlOf(VideoHeader(), kBitmap), true, "vids", {}, 1, 25, 0},
        KeepCase{"StrhOf48Bytes", fixture::Strl(fixture::Strh().Truncate(48), kBitmap), false},
        KeepCase{"StrhOf55Bytes", fixture::Strl(fixture::Strh().Truncate(55), kBitmap), false},
        KeepCase{"NoStrf", fixture::List("strl", Chunk("strh", fixture::Strh())), false},
        KeepCase{"ZeroScale", StrlOf(Header("vids", {}, 0, 25), kBitmap), false},
        KeepCase{"ZeroRate", StrlOf(Header("vids", {}, 1, 0), kBitmap), false},
        KeepCase{"ZeroRateAudio", StrlOf(Header("auds", {}, 4, 0, 4), fixture::WaveFormatEx()),
                 false},
        // DivX subtitles stored as video: the zero scale and rate become 1 and 1, and the
        // sample size 0, so the stream is kept.
        KeepCase{"DivxSubtitle", StrlOf(Header("vids", "divx", 0, 0, 4), kSubtitleFormat), true,
                 "txts", "divx", 1, 1, 0},
        KeepCase{"DivxSubtitleFormatOf39Bytes",
                 StrlOf(Header("vids", "divx", 1, 25, 4), Bytes(kSubtitleFormat).Truncate(39)),
                 true, "vids", "divx", 1, 25, 4},
        KeepCase{"DivxSubtitleUpperCaseHandler",
                 StrlOf(Header("vids", "DIVX", 1, 25), kSubtitleFormat), true, "vids", "DIVX", 1,
                 25, 0},
        KeepCase{"DivxSubtitleUpperCaseHandlerZeroRate",
                 StrlOf(Header("vids", "DIVX", 0, 0), kSubtitleFormat), false},
        KeepCase{"DivxVideo", StrlOf(Header("vids", "divx", 1, 25), Bitmap("DX50")), true, "vids",
                 "divx", 1, 25, 0},
        KeepCase{"DivxSubtitleOnAudio", StrlOf(Header("auds", "divx", 0, 0), kSubtitleFormat),
                 false},
        KeepCase{"LowerCaseWmv3", StrlOf(Header("vids", "wmv3", 1, 25), kBitmap), true, "vids",
                 "WMV3", 1, 25, 0},
        KeepCase{"MixedCaseWmv3", StrlOf(Header("vids", "Wmv3", 1, 25), kBitmap), true, "vids",
                 "Wmv3", 1, 25, 0},
        // Only the first "strh" of 56 bytes or more counts.
        KeepCase{
            "ShortStrhThenFullOne",
            fixture::List("strl",
                          Chunk("strh", fixture::Strh(Header("auds", {}, 4, 8000)).Truncate(48)),
                          Chunk("strh", fixture::Strh(Header("vids", {}, 1, 30))),
                          Chunk("strf", kBitmap)),
            true,
            "vids",
            {},
            1,
            30,
            0},
        KeepCase{"TwoFullStrh",
                 fixture::List("strl", Chunk("strh", fixture::Strh(Header("vids", {}, 1, 30))),
                               Chunk("strh", fixture::Strh(Header("auds", {}, 4, 8000))),
                               Chunk("strf", kBitmap)),
                 true,
                 "vids",
                 {},
                 1,
                 30,
                 0},
        // The 8 bytes past the AVISTREAMHEADER are passed over and the strf after them found.
        KeepCase{"StrhOf64Bytes",
                 fixture::Strl(fixture::Strh(Header("vids", "abcd", 2, 50)).Fill(8, 0xEE), kBitmap),
                 true, "vids", "abcd", 2, 50, 0}),
    [](const ::testing::TestParamInfo<KeepCase>& p) { return std::string(p.param.name); });

// Follows a header through the whole Open rather than through Parse alone. The values differ from
// byte to byte where they can, so swapped, shifted or narrowed fields show. Type and handler avoid
// the rewriting rules, and scale and rate are nonzero, or there would be no record to inspect.
TEST(StreamRecord, HeaderIsKeptAsStored) {
  fixture::StrhFields h;
  h.type = "vids";
  h.handler = "H264";
  h.flags = 0x01020304;
  h.priority = 0x0506;
  h.language = 0x0708;
  h.initialFrames = 0x090A0B0C;
  h.scale = 1001;
  h.rate = 30000;
  h.start = 0x11121314;
  h.length = 0x15161718;
  h.suggestedBufferSize = 0x191A1B1C;
  h.quality = 0x1D1E1F20;
  h.sampleSize = 0x21222324;
  h.frame[0] = -1;
  h.frame[1] = 2;
  h.frame[2] = 640;
  h.frame[3] = -480;
  OpenedFile file = OpenBytes(OneStreamFile(StrlOf(h, kBitmap)).Vector());
  ASSERT_EQ(file.hr, S_OK);
  const StreamHeader& s = file.Avi().parsed.streams[0].header;
  EXPECT_EQ(Fcc(s.fccType), Fcc("vids"));
  EXPECT_EQ(Fcc(s.fccHandler), Fcc("H264"));
  EXPECT_EQ(s.dwFlags, 0x01020304u);
  EXPECT_EQ(s.wPriority, 0x0506);
  EXPECT_EQ(s.wLanguage, 0x0708);
  EXPECT_EQ(s.dwInitialFrames, 0x090A0B0Cu);
  EXPECT_EQ(s.dwScale, 1001u);
  EXPECT_EQ(s.dwRate, 30000u);
  EXPECT_EQ(s.dwStart, 0x11121314u);
  EXPECT_EQ(s.dwLength, 0x15161718u);
  EXPECT_EQ(s.dwSuggestedBufferSize, 0x191A1B1Cu);
  EXPECT_EQ(s.dwQuality, 0x1D1E1F20u);
  EXPECT_EQ(s.dwSampleSize, 0x21222324u);
  EXPECT_EQ(s.rcFrame.left, -1);
  EXPECT_EQ(s.rcFrame.top, 2);
  EXPECT_EQ(s.rcFrame.right, 640);
  EXPECT_EQ(s.rcFrame.bottom, -480);
}

TEST(StreamRecord, LaterFormatAndNameReplaceEarlierOnes) {
  // The second format is longer than the first (5 bytes against 3) and the second name shorter (5
  // against 6), so appending to the old data or keeping its length would show in the sizes.
  const Bytes strl = StreamList(
      VideoHeader(), Bytes{1, 2, 3},
      {Chunk("strn", Bytes::FromString("first").U8(0)), Chunk("strf", Bytes{9, 8, 7, 6, 5}),
       Chunk("strn", Bytes::FromString("abcd").U8(0))});
  OpenedFile file = OpenBytes(OneStreamFile(strl).Vector());
  ASSERT_EQ(file.hr, S_OK);
  const StreamInfo& info = file.Avi().parsed.streams[0];
  ASSERT_EQ(info.format.Size(), 5u);
  EXPECT_EQ(Bytes(std::vector<uint8_t>(info.format.Data(), info.format.Data() + 5)),
            (Bytes{9, 8, 7, 6, 5}));
  // The name is the whole chunk, its zero byte included, and a zero follows it.
  ASSERT_EQ(info.name.Size(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.name.Data()), 6),
            std::string("abcd\0\0", 6));
}

TEST(StreamRecord, NameKeepsZeroBytesInside) {
  const Bytes strl =
      StreamList(VideoHeader(), kBitmap, {Chunk("strn", Bytes{'a', 0, 'b', 0xE9, 0})});
  OpenedFile file = OpenBytes(OneStreamFile(strl).Vector());
  ASSERT_EQ(file.hr, S_OK);
  const SharedBuffer& name = file.Avi().parsed.streams[0].name;
  // A name cut at its first zero would have size 1. The byte 0xE9 checks that text outside ASCII
  // is stored without conversion.
  ASSERT_EQ(name.Size(), 5u);
  EXPECT_EQ(name.Data()[3], 0xE9);
}

// An "strf" of no bytes still counts as a format, whereas a missing one drops the stream. IsNull
// keeps the two apart: the buffer exists but its size is 0. Without an "indx" its offset and size
// stay 0, which no real one can have as offset, since the RIFF header lies there.
TEST(StreamRecord, EmptyFormatAndNoNameAreKept) {
  OpenedFile file = OpenBytes(OneStreamFile(StreamList(VideoHeader(), Bytes())).Vector());
  ASSERT_EQ(file.hr, S_OK);
  const StreamInfo& info = file.Avi().parsed.streams[0];
  EXPECT_FALSE(info.format.IsNull());
  EXPECT_EQ(info.format.Size(), 0u);
  EXPECT_EQ(info.name.Size(), 0u);
  EXPECT_EQ(info.indxOffset, 0u);
  EXPECT_EQ(info.indxSize, 0u);
  EXPECT_EQ(info.nextPacket, 0u);
}

TEST(StreamRecord, FormatCutShortByTheEndOfTheSourceKeepsZerosForTheRest) {
  // The header list comes last and the source ends 20 bytes into its 40-byte "strf".
  const Bytes strf = Bitmap("abcd");
  Bytes bytes = Avi({kMoviAndIndex, HeaderList(1, {StreamList(VideoHeader(), strf)})});
  // Just the bytes are cut; the sizes in the chunk headers still promise the full length. The
  // format buffer must follow the declared 40 bytes, with 20 read and 20 left zero.
  bytes.Truncate(bytes.size() - 20);
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  const SharedBuffer& format = file.Avi().parsed.streams[0].format;
  ASSERT_EQ(format.Size(), 40u);
  EXPECT_EQ(Bytes(std::vector<uint8_t>(format.Data(), format.Data() + 40)),
            Bytes(strf).Truncate(20).Zeros(20));
}

TEST(StreamRecord, LastIndxIsRecorded) {
  // Both too short for an OpenDML index, so the legacy index still serves.
  const Bytes strl = StreamList(
      VideoHeader(), kBitmap, {Chunk("indx", Bytes().Zeros(8)), Chunk("indx", Bytes().Zeros(12))});
  const Bytes bytes = OneStreamFile(strl);
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  // Searching from 4 bytes past the first match finds the second chunk. Adding 8 skips its code
  // and size, because indxOffset is the position of the chunk's body in the source; the size of 12
  // rather than 8 confirms which one was recorded.
  const size_t second = Find(bytes, "indx", Find(bytes, "indx") + 4);
  EXPECT_EQ(file.Avi().parsed.streams[0].indxOffset, second + 8);
  EXPECT_EQ(file.Avi().parsed.streams[0].indxSize, 12u);
}

// The two files differ just by the extra list, and the plain one supplies the expected duration
// and rate, so the test does not depend on how the duration is worked out.
TEST(StreamRecord, OdmlListChangesNothing) {
  const Bytes plain = Avi({HeaderList(1, {VideoList()}), kMoviAndIndex});
  const Bytes withOdml = Avi({HeaderList(1, {VideoList(), fixture::OdmlList(7)}), kMoviAndIndex});
  OpenedFile a = OpenBytes(plain.Vector());
  OpenedFile b = OpenBytes(withOdml.Vector());
  ASSERT_EQ(a.hr, S_OK);
  ASSERT_EQ(b.hr, S_OK);
  ASSERT_EQ(b.Avi().parsed.streams.Count(), 1u);
  EXPECT_EQ(b.Avi().parsed.tags.Count(), 0u);
  EXPECT_EQ(b.Avi().parsed.duration, a.Avi().parsed.duration);
  EXPECT_EQ(b.Avi().parsed.streams[0].header.dwRate, a.Avi().parsed.streams[0].header.dwRate);
}

// --- Which "avih" counts.

struct MainHeaderCase {
  const char* name;
  Bytes file;
  HRESULT hr;
  std::vector<std::string> messages;
  uint32_t streams;  // records kept, whatever the result
};

class MainHeaderRules : public ::testing::TestWithParam<MainHeaderCase> {};

// The record count is compared after failures too, since streams are collected even when the
// "avih" is missing or its count is wrong.
TEST_P(MainHeaderRules, DecideTheOpen) {
  const MainHeaderCase& c = GetParam();
  OpenedFile file = OpenBytes(c.file.Vector());
  EXPECT_EQ(file.hr, c.hr);
  EXPECT_EQ(file.Messages(), c.messages);
  EXPECT_EQ(file.Avi().parsed.streams.Count(), c.streams);
}

// The stream count is the seventh 32-bit field and ends at byte 28, so a size of 28 just keeps it
// and 27 cuts off its last byte.
Bytes AvihDeclaring(uint32_t streams, size_t size) {
  fixture::AvihFields f;
  f.streams = streams;
  return Chunk("avih", fixture::Avih(f).Truncate(size));
}

Bytes WithHeaderLists(const std::vector<Bytes>& hdrls) {
  return Avi({Bytes().Raw(hdrls), kMoviAndIndex});
}

// An "avih" is usable from 28 bytes on, and within one "hdrl" the last usable one wins: of 3, 1
// and a 27-byte 2, the count is 1. Each further "hdrl" starts without an "avih", so a second list
// lacking one fails with the message for a missing header list. Records, however, add up across
// lists: one from each meets the 2 declared by the second. In the last case 3 are declared but 2
// kept, as the "strl" without a format is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainHeaderRules,
    ::testing::Values(
        MainHeaderCase{"AvihOf28Bytes",
                       WithHeaderLists({fixture::List("hdrl", AvihDeclaring(1, 28), VideoList())}),
                       S_OK,
                       {},
                       1},
        MainHeaderCase{"AvihOf27Bytes",
                       WithHeaderLists({fixture::List("hdrl", AvihDeclaring(1, 27), VideoList())}),
                       E_FAIL,
                       {kNoHeaderList},
                       1},
        MainHeaderCase{"NoHeaderList", WithHeaderLists({}), E_FAIL, {kNoHeaderList}, 0},
        MainHeaderCase{
            "LastUsableAvihSetsTheCount",
            WithHeaderLists({fixture::List("hdrl", AvihDeclaring(3, 56), AvihDeclaring(1, 56),
                                           AvihDeclaring(2, 27), VideoList())}),
            S_OK,
            {},
            1},
        MainHeaderCase{"CountAboveTheRecords",
                       WithHeaderLists({fixture::List("hdrl", AvihDeclaring(2, 56), VideoList())}),
                       E_FAIL,
                       {kCountMismatch},
                       1},
        MainHeaderCase{"CountBelowTheRecords",
                       WithHeaderLists({fixture::List("hdrl", AvihDeclaring(1, 56), VideoList(),
                                                      VideoList())}),
                       E_FAIL,
                       {kCountMismatch},
                       2},
        // The second hdrl decides, although the first had a usable "avih"; both lists'
        // records are kept.
        MainHeaderCase{
            "SecondHeaderListWithoutAvih",
            WithHeaderLists({HeaderList(1, {VideoList()}), fixture::List("hdrl", VideoList())}),
            E_FAIL,
            {kNoHeaderList},
            2},
        MainHeaderCase{
            "SecondHeaderListCountsRecordsOfBoth",
            WithHeaderLists({HeaderList(1, {VideoList()}), HeaderList(2, {VideoList()})}),
            S_OK,
            {},
            2},
        // Three strls declared, the middle one without "strf".
        MainHeaderCase{"OneOfThreeWithoutStrf",
                       WithHeaderLists({HeaderList(
                           3, {VideoList(), fixture::List("strl", Chunk("strh", fixture::Strh())),
                               VideoList()})}),
                       E_FAIL,
                       {kCountMismatch},
                       2}),
    [](const ::testing::TestParamInfo<MainHeaderCase>& p) { return std::string(p.param.name); });

}  // namespace
