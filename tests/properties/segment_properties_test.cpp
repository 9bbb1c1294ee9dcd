// The parser's own property bag: duration, where the segment ends, the subtitle hint, the
// five tags with their exact texts, and the "AvoidSeeks" switch that makes Open refuse.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/heap_testing.h"
#include "properties/property_support.h"

namespace {

using fixture::Bytes;
using fixture::Chunk;
using fixture::Concat;
using fixture::Junk;
using fixture::List;
using props::Answer;
using props::OleString;
using props::Snapshot;
using props::Variant;

const OLECHAR* const kTagNames[] = {WSTR("Tags.Name"), WSTR("Tags.Author"), WSTR("Tags.Copyright"),
                                    WSTR("Tags.Description"), WSTR("Tags.Rating")};

// The base file: one video stream of one frame in the legacy index, and the chunks under
// test between the header list and LIST movi, where writers put INFO and JUNK.
Bytes FileWith(const Bytes& between) {
  const Bytes movi = List("movi", Chunk("00dc", Bytes{1, 2, 3, 4}));
  // The frame's chunk header is 4 bytes after the "movi" type.
  const Bytes idx1 = fixture::Idx1({{"00dc", fixture::kAviifKeyframe, 4, 4}});
  return fixture::Riff(
      "AVI ",
      fixture::Hdrl(fixture::Avih(), fixture::Strl(fixture::Strh(), fixture::BitmapInfoHeader())),
      between, movi, idx1);
}

// An INFO value as stored, without the terminating zero that writers usually add.
Bytes InfoValue(fixture::FourCC id, const Bytes& bytes) { return List("INFO", Chunk(id, bytes)); }

// A UTF-16 string from its code units, zero characters included.
OleString Units(std::initializer_list<OLECHAR> units) { return OleString(units); }

struct TagCase {
  const char* label;
  Bytes between;
  std::vector<std::pair<const OLECHAR*, Answer>> answered;
};
void PrintTo(const TagCase& c, std::ostream* out) { *out << c.label; }

class SegmentTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(SegmentTags, GiveTheFirstMatchingTextWhole) {
  const TagCase& c = GetParam();
  OpenedFile file = OpenBytes(FileWith(c.between).Vector());
  ASSERT_EQ(file.hr, S_OK);
  ComPtr<IPropertyBag> bag = props::SegmentBag(file.parser.Get());
  ASSERT_TRUE(bag);
  for (const OLECHAR* name : kTagNames) {
    Answer expected = Answer::Refused();
    for (const auto& entry : c.answered) {
      if (OleString(entry.first) == name) expected = entry.second;
    }
    EXPECT_TRUE(props::Answers(bag.Get(), name, expected)) << props::Utf8(name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tags, SegmentTags,
    ::testing::Values(
        TagCase{"None", Bytes{}, {}},
        // An INFO value keeps its terminating zero: six characters, the last a zero.
        TagCase{"EachNameItsId",
                fixture::Info({{"INAM", "Title"},
                               {"IART", "Artist"},
                               {"ICOP", "(c) 2024"},
                               {"ICMT", "Comment"},
                               {"ISFT", "Lavf"},
                               {"IPRD", "Product"}}),
                {{WSTR("Tags.Name"), Answer::Text(Units({'T', 'i', 't', 'l', 'e', 0}))},
                 {WSTR("Tags.Author"), Answer::Text(Units({'A', 'r', 't', 'i', 's', 't', 0}))},
                 {WSTR("Tags.Copyright"),
                  Answer::Text(Units({'(', 'c', ')', ' ', '2', '0', '2', '4', 0}))},
                 {WSTR("Tags.Description"),
                  Answer::Text(Units({'C', 'o', 'm', 'm', 'e', 'n', 't', 0}))},
                 {WSTR("Tags.Rating"), Answer::Text(Units({'L', 'a', 'v', 'f', 0}))}}},
        // Every stored byte counts: no terminator, and zero bytes inside kept; an odd size's
        // pad byte is not part of it.
        TagCase{"ValueWithoutTerminator",
                InfoValue("INAM", Bytes{'a', 'b', 'c', 'd', 'e'}),
                {{WSTR("Tags.Name"), Answer::Utf8("abcde")}}},
        TagCase{"ZeroBytesInside",
                InfoValue("ICMT", Bytes{'a', 0, 0, 'b', 0}),
                {{WSTR("Tags.Description"), Answer::Text(Units({'a', 0, 0, 'b', 0}))}}},
        // Tag texts are ANSI text, code page 1252 here: 0xE9 is U+00E9, 0x80 is U+20AC.
        TagCase{
            "CodePage1252",
            InfoValue("IART", Bytes{'C', 'a', 'f', 0xE9, ' ', 0x80, 0}),
            {{WSTR("Tags.Author"), Answer::Text(Units({'C', 'a', 'f', 0x00E9, ' ', 0x20AC, 0}))}}},
        TagCase{"FirstOfTwo",
                fixture::Info({{"ICMT", "first"}, {"ICMT", "second"}}),
                {{WSTR("Tags.Description"), Answer::Text(Units({'f', 'i', 'r', 's', 't', 0}))}}},
        // With no "ISFT" anywhere, the first JUNK text kept stands for the rating; a JUNK
        // text is kept without its zero bytes.
        TagCase{"JunkStandsInForRating",
                Junk(Bytes::FromString("Encoded by hand").Zeros(5)),
                {{WSTR("Tags.Rating"), Answer::Utf8("Encoded by hand")}}},
        // "ISFT" wins over every JUNK text, even one earlier in the file.
        TagCase{"IsftAfterJunk",
                Concat(Junk(Bytes::FromString("junk text")), fixture::Info({{"ISFT", "Writer"}})),
                {{WSTR("Tags.Rating"), Answer::Text(Units({'W', 'r', 'i', 't', 'e', 'r', 0}))}}},
        // A JUNK chunk that begins with a zero byte is kept as an empty text, and it is the
        // first.
        TagCase{"FirstKeptJunkEmpty",
                Concat(Junk(Bytes{0, 'x', 'y', 'z'}), Junk(Bytes::FromString("later"))),
                {{WSTR("Tags.Rating"), Answer::Text(OleString())}}},
        // JUNK that is not printable text is not kept: the next one is the first kept.
        TagCase{"UnprintableJunkPassedOver",
                Concat(Junk(Bytes{'a', 0x01, 'b', 0}), Junk(Bytes::FromString("kept"))),
                {{WSTR("Tags.Rating"), Answer::Utf8("kept")}}}),
    [](const ::testing::TestParamInfo<TagCase>& p) { return std::string(p.param.label); });

// --- Duration, segment top, the subtitle hint ---

TEST(SegmentProperties, BeforeOpen) {
  ComPtr<IContainerParser> parser = NewParser();
  ASSERT_TRUE(parser);
  ComPtr<IPropertyBag> bag = props::SegmentBag(parser.Get());
  ASSERT_TRUE(bag);
  EXPECT_TRUE(props::Answers(bag.Get(), WSTR("Duration"), Answer::UI8(0)));
  EXPECT_TRUE(props::Answers(bag.Get(), WSTR("SegmentTop"), Answer::UI8(0)));
  EXPECT_TRUE(props::Answers(bag.Get(), WSTR("Subs.NoFastSwitch"), Answer::Bool(true)));
  for (const OLECHAR* name : kTagNames) {
    EXPECT_TRUE(props::Answers(bag.Get(), name, Answer::Refused())) << props::Utf8(name);
  }
}

fixture::StreamDesc TextStream() {
  fixture::StreamDesc s;
  s.type = "txts";
  s.format = Bytes{0, 0, 0, 0};
  return s;
}

// The longest stream counts; subtitle streams do not count at all.
TEST(SegmentProperties, DurationIsTheLongestStream) {
  const struct {
    const char* label;
    bool audio;
    bool text;
    bool video;
    uint64_t duration;
  } cases[] = {
      {"250 frames at 25 per second", false, false, true, 10000000000ull},
      {"and 11 s of audio", true, false, true, 11000000000ull},
      {"and subtitles", false, true, true, 10000000000ull},
      {"only subtitles", false, true, false, 0},
  };
  for (const auto& c : cases) {
    fixture::AviFileBuilder builder;
    if (c.video) {
      const size_t video = builder.AddStream(fixture::VideoStream("XVID", 32, 32));
      for (int i = 0; i < 250; ++i) builder.AddPacket(video, 1);
    }
    if (c.audio) {
      // 8-bit mono at 8 kHz: 88000 bytes are 11 s.
      const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
      builder.AddPacket(audio, 88000);
    }
    if (c.text) {
      const size_t text = builder.AddStream(TextStream());
      for (int i = 0; i < 400; ++i) builder.AddPacket(text, 2);
    }
    builder.WithIdx1();
    OpenedFile file = OpenBytes(builder.Build().Vector());
    ASSERT_EQ(file.hr, S_OK) << c.label;
    ComPtr<IPropertyBag> bag = props::SegmentBag(file.parser.Get());
    EXPECT_TRUE(props::Answers(bag.Get(), WSTR("Duration"), Answer::UI8(c.duration))) << c.label;
    EXPECT_TRUE(props::Answers(bag.Get(), WSTR("Subs.NoFastSwitch"), Answer::Bool(true)))
        << c.label;
  }
}

// "SegmentTop" is the absolute position in the source where this AVI file's data ends.
TEST(SegmentProperties, SegmentTopIsWhereTheFileEnds) {
  const Bytes avi = FileWith(Bytes{});
  const Bytes prefix = Bytes().Fill(16, 0xA5);
  const struct {
    const char* label;
    Bytes source;
    uint64_t start;
    uint64_t top;
  } cases[] = {
      {"end of the data", avi, 0, avi.size()},
      {"another chunk after it", Concat(avi, Chunk("LIST", Bytes().Zeros(8))), 0, avi.size()},
      {"four zero bytes after it", Concat(avi, Bytes().Zeros(8)), 0, avi.size() + 4},
      {"after a start offset", Concat(prefix, avi, Chunk("XXXX", Bytes{})), prefix.size(),
       prefix.size() + avi.size()},
  };
  for (const auto& c : cases) {
    OpenedFile file = OpenBytes(c.source.Vector(), c.start);
    ASSERT_EQ(file.hr, S_OK) << c.label;
    ComPtr<IPropertyBag> bag = props::SegmentBag(file.parser.Get());
    EXPECT_TRUE(props::Answers(bag.Get(), WSTR("SegmentTop"), Answer::UI8(c.top))) << c.label;
  }
}

// --- Exact names, VARIANT types, bad arguments ---

class SegmentBag : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = OpenBytes(FileWith(fixture::Info({{"INAM", "Title"}})).Vector());
    ASSERT_EQ(file_.hr, S_OK);
    bag_ = props::SegmentBag(file_.parser.Get());
    ASSERT_TRUE(bag_);
  }

  OpenedFile file_;
  ComPtr<IPropertyBag> bag_;
};

TEST_F(SegmentBag, NamesMatchOnlyExactly) {
  const OLECHAR* const names[] = {
      WSTR("duration"),
      WSTR("DURATION"),
      WSTR("Duration "),
      WSTR("Duratio"),
      WSTR("SegmentTop "),
      WSTR("segmenttop"),
      WSTR("Subs.NoFastSwitch "),
      WSTR("tags.name"),
      WSTR("Tags.name"),
      WSTR("Tags."),
      WSTR("Tags.Name "),
      WSTR(""),
      // Write-only: it cannot be read back.
      WSTR("AvoidSeeks"),
  };
  for (const OLECHAR* name : names) {
    Variant v;
    props::FillSample(v, VT_I4);
    const Snapshot before(*v);
    EXPECT_EQ(bag_->Read(name, v.Get(), nullptr), E_INVALIDARG) << props::Utf8(name);
    EXPECT_TRUE(before.Same(*v)) << props::Utf8(name);
  }
}

TEST_F(SegmentBag, TakesOnlyEmptyOrTheAnswersOwnType) {
  const struct {
    const OLECHAR* name;
    VARTYPE own;
  } reads[] = {
      {WSTR("Duration"), VT_UI8},
      {WSTR("SegmentTop"), VT_UI8},
      {WSTR("Subs.NoFastSwitch"), VT_BOOL},
      {WSTR("Tags.Name"), VT_BSTR},
  };
  for (const auto& read : reads) props::ExpectOnlyEmptyOrOwnType(bag_.Get(), read.name, read.own);
}

TEST_F(SegmentBag, ATagStringHeldIsReplaced) {
  const long live = platform::LiveAllocations();
  {
    Variant v;
    props::FillSample(v, VT_BSTR);
    ASSERT_EQ(bag_->Read(WSTR("Tags.Name"), v.Get(), nullptr), S_OK);
    EXPECT_TRUE(props::HoldsText(*v, Units({'T', 'i', 't', 'l', 'e', 0})));
  }
  EXPECT_EQ(platform::LiveAllocations(), live);
}

// The tag is looked up before the VARIANT's type is looked at.
TEST_F(SegmentBag, AMissingTagIsMissingWhateverTheVariant) {
  Variant v;
  props::FillSample(v, VT_I4);
  const Snapshot before(*v);
  EXPECT_EQ(bag_->Read(WSTR("Tags.Author"), v.Get(), nullptr), E_INVALIDARG);
  EXPECT_TRUE(before.Same(*v));
}

TEST_F(SegmentBag, NullArgumentsAreRefused) {
  Variant v;
  props::FillSample(v, VT_I4);
  const Snapshot before(*v);
  EXPECT_EQ(bag_->Read(nullptr, v.Get(), nullptr), E_POINTER);
  EXPECT_EQ(bag_->Read(WSTR("Duration"), nullptr, nullptr), E_POINTER);
  EXPECT_EQ(bag_->Write(nullptr, v.Get()), E_POINTER);
  EXPECT_EQ(bag_->Write(WSTR("AvoidSeeks"), nullptr), E_POINTER);
  EXPECT_TRUE(before.Same(*v));
}

// --- The "AvoidSeeks" switch ---

// A parser not yet opened, as the host has it when it sets the switch. A refused Open
// leaves nothing behind, so Open may be tried again; one that runs can run only once.
class AvoidSeeks : public ::testing::Test {
 protected:
  void SetUp() override { Renew(); }

  void Renew() {
    parser_ = NewParser();
    ASSERT_TRUE(parser_);
    bag_ = props::SegmentBag(parser_.Get());
    ASSERT_TRUE(bag_);
  }

  HRESULT Open(std::vector<std::string>& messages) {
    auto source = refhost::ScriptedByteSource::Create(FileWith(Bytes{}).Vector());
    auto sink = refhost::RecordingSink::Create();
    auto allocator = refhost::RecordingAllocator::Create();
    const HRESULT hr = parser_->Open(source.Get(), 0, sink.Get(), allocator.Get());
    messages = sink->MessagesUtf8();
    // A refused Open reads nothing.
    if (hr == E_FAIL && source->CallCount() != 0) ADD_FAILURE() << "source read";
    return hr;
  }

  ::testing::AssertionResult Refuses() {
    std::vector<std::string> messages;
    const HRESULT hr = Open(messages);
    if (hr != E_FAIL) return ::testing::AssertionFailure() << "Open gave 0x" << std::hex << hr;
    const std::vector<std::string> expected = {"AVI: AVI Parser requires a seekable source."};
    if (messages != expected) return ::testing::AssertionFailure() << "messages";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Opens() {
    std::vector<std::string> messages;
    const HRESULT hr = Open(messages);
    if (hr != S_OK) return ::testing::AssertionFailure() << "Open gave 0x" << std::hex << hr;
    if (!messages.empty()) return ::testing::AssertionFailure() << messages.front();
    return ::testing::AssertionSuccess();
  }

  HRESULT WriteBool(VARIANT_BOOL value) {
    Variant v;
    v.Get()->vt = VT_BOOL;
    v.Get()->boolVal = value;
    return bag_->Write(WSTR("AvoidSeeks"), v.Get());
  }

  ComPtr<IContainerParser> parser_;
  ComPtr<IPropertyBag> bag_;
};

TEST_F(AvoidSeeks, SetMakesOpenRefuseAndClearLetsItRun) {
  ASSERT_EQ(WriteBool(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(Refuses());
  // It stays set over any number of opens, until written again.
  EXPECT_TRUE(Refuses());

  Variant off;
  off.Get()->vt = VT_I4;
  off.Get()->lVal = 0;
  ASSERT_EQ(bag_->Write(WSTR("AvoidSeeks"), off.Get()), S_OK);
  EXPECT_EQ(off.Type(), VT_BOOL);
  EXPECT_EQ(off->boolVal, VARIANT_FALSE);
  EXPECT_TRUE(Opens());
}

// A number converts to true when it is not zero, and the caller's VARIANT holds the
// converted boolean afterwards.
TEST_F(AvoidSeeks, ANumberIsConvertedInTheCallersVariant) {
  Variant five;
  five.Get()->vt = VT_I4;
  five.Get()->lVal = 5;
  ASSERT_EQ(bag_->Write(WSTR("AvoidSeeks"), five.Get()), S_OK);
  EXPECT_EQ(five.Type(), VT_BOOL);
  EXPECT_EQ(five->boolVal, VARIANT_TRUE);
  EXPECT_TRUE(Refuses());
}

// A value that does not convert gives the conversion's own failure code and leaves both
// the switch and the caller's VARIANT as they were.
TEST_F(AvoidSeeks, AnUnconvertibleValueChangesNothing) {
  const struct {
    const char* label;
    std::function<void(Variant&)> fill;
  } values[] = {
      {"a word",
       [](Variant& v) {
         v.Get()->vt = VT_BSTR;
         v.Get()->bstrVal = SysAllocString(WSTR("banana"));
       }},
      {"a type that does not exist", [](Variant& v) { props::FillSample(v, 0x7FF); }},
  };
  for (bool set : {false, true}) {
    for (const auto& value : values) {
      SCOPED_TRACE(std::string(value.label) + (set ? ", switch set" : ", switch clear"));
      Renew();
      ASSERT_EQ(WriteBool(set ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
      // What the platform's conversion says of the same value.
      Variant probe;
      value.fill(probe);
      const HRESULT conversion = VariantChangeType(probe.Get(), probe.Get(), 0, VT_BOOL);
      ASSERT_TRUE(FAILED(conversion));

      Variant v;
      value.fill(v);
      const Snapshot before(*v);
      EXPECT_EQ(bag_->Write(WSTR("AvoidSeeks"), v.Get()), conversion);
      EXPECT_TRUE(before.Same(*v));
      EXPECT_TRUE(set ? Refuses() : Opens());
    }
  }
}

// Only "AvoidSeeks", spelt exactly, can be written; any other name changes nothing, not
// even the caller's VARIANT.
TEST_F(AvoidSeeks, OtherNamesAreRefused) {
  for (const OLECHAR* name : {WSTR("avoidseeks"), WSTR("AVOIDSEEKS"), WSTR("AvoidSeeks "),
                              WSTR("AvoidSeek"), WSTR("Duration"), WSTR("")}) {
    Variant v;
    v.Get()->vt = VT_I4;
    v.Get()->lVal = 5;
    const Snapshot before(*v);
    EXPECT_EQ(bag_->Write(name, v.Get()), E_INVALIDARG) << props::Utf8(name);
    EXPECT_TRUE(before.Same(*v)) << props::Utf8(name);
  }
  EXPECT_TRUE(Opens());
}

// Written through OpenBytes' preparation, before the first Open: the parser never opens.
TEST(AvoidSeeksBeforeOpen, RefusesTheFirstOpen) {
  OpenedFile file = OpenBytes(FileWith(Bytes{}).Vector(), 0, [](OpenedFile& f) {
    ComPtr<IPropertyBag> bag = props::SegmentBag(f.parser.Get());
    Variant on;
    on.Get()->vt = VT_BOOL;
    on.Get()->boolVal = VARIANT_TRUE;
    ASSERT_EQ(bag->Write(WSTR("AvoidSeeks"), on.Get()), S_OK);
  });
  EXPECT_EQ(file.hr, E_FAIL);
  EXPECT_EQ(file.Messages(),
            std::vector<std::string>{"AVI: AVI Parser requires a seekable source."});
  EXPECT_EQ(file.Avi().parsed.streams.Count(), 0u);
  // Nothing was read.
  EXPECT_EQ(file.source->CallCount(), 0u);
}

}  // namespace
