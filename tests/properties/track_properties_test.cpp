// One track's property bag: the property table of every track type at the format sizes
// where answers start or change, the name, exact name matching, the VARIANT types a caller
// may pass, and the bad arguments.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "com/module_lock.h"
#include "com/object_root.h"
#include "platform/heap_testing.h"
#include "properties/property_support.h"
#include "properties/track_properties.h"
#include "refhost/property_names.h"

namespace {

using fixture::BitmapInfoHeaderFields;
using fixture::Bytes;
using fixture::Chunk;
using fixture::FourCC;
using fixture::StreamDesc;
using fixture::WaveFormatFields;
using props::Answer;
using props::OleString;
using props::Snapshot;
using props::Variant;

// Every name a track may answer; a case lists those it answers and all others are refused.
const auto& kTrackNames = refhost::kTrackPropertyNames;

// --- Base fixtures ---

// The base video stream: 320 x 240 at 25 frames per second, a stream handler ("DX50") that
// differs from biCompression ("XVID"), and four bytes of codec data after the 40-byte header.
BitmapInfoHeaderFields BaseBitmap() {
  BitmapInfoHeaderFields f;
  f.width = 320;
  f.height = 240;
  f.compression = "XVID";
  f.extra = Bytes{0xC0, 0xDE, 0xC0, 0xDE};
  return f;
}

StreamDesc Video(const BitmapInfoHeaderFields& bitmap = BaseBitmap(), uint32_t scale = 1,
                 uint32_t rate = 25) {
  StreamDesc s;
  s.type = "vids";
  s.handler = "DX50";
  s.scale = scale;
  s.rate = rate;
  s.format = fixture::BitmapInfoHeader(bitmap);
  return s;
}

// The video stream with its format cut to count bytes.
StreamDesc VideoCut(size_t count) {
  StreamDesc s = Video();
  s.format.Truncate(count);
  return s;
}

// The base audio format: stereo at 96 kHz (past 16 bits), nBlockAlign 4 but wBitsPerSample
// 12, so that a bit depth computed from the block size (16) differs from the stored one (12).
WaveFormatFields BaseWave() {
  WaveFormatFields f;
  f.formatTag = 1;
  f.channels = 2;
  f.samplesPerSec = 96000;
  f.avgBytesPerSec = 384000;
  f.blockAlign = 4;
  f.bitsPerSample = 12;
  return f;
}

StreamDesc Audio(Bytes format) {
  StreamDesc s;
  s.type = "auds";
  s.scale = 1;
  s.rate = 96000;
  s.format = std::move(format);
  return s;
}

// The first 14 bytes of a short format with the WAVEFORMATEX tail that the track makes:
// wBitsPerSample as given, cbSize 0.
Bytes Extended(const WaveFormatFields& f, uint16_t bits) {
  return fixture::WaveFormat(f).Le16(bits).Le16(0);
}

StreamDesc Text(FourCC handler, Bytes format = Bytes{'t', 'x', 't', 's'}) {
  StreamDesc s;
  s.type = "txts";
  s.handler = handler;
  s.format = std::move(format);
  return s;
}

// DivX subtitles as their writers store them: a "vids" stream with handler "divx" whose
// BITMAPINFOHEADER says "DXSB"; the header list turns it into a subtitle stream.
StreamDesc DivxSubtitleAsVideo() {
  BitmapInfoHeaderFields f = BaseBitmap();
  f.compression = "DXSB";
  StreamDesc s = Video(f);
  s.handler = "divx";
  return s;
}

StreamDesc Named(StreamDesc s, std::string name) {
  s.name = std::move(name);
  return s;
}

// --- The property table ---

struct TrackCase {
  const char* label;
  StreamDesc stream;
  std::vector<std::pair<const OLECHAR*, Answer>> answered;  // the names not listed: refused
};
void PrintTo(const TrackCase& c, std::ostream* out) { *out << c.label; }

class TrackTable : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TrackTable, AnswersItsNamesAndRefusesTheRest) {
  const TrackCase& c = GetParam();
  OpenedFile file = props::OpenStreams({c.stream});
  ASSERT_EQ(file.hr, S_OK);
  ComPtr<IPropertyBag> track = props::TrackAt(file.parser.Get(), 0);
  ASSERT_TRUE(track);
  for (const OLECHAR* name : kTrackNames) {
    Answer expected = Answer::Refused();
    for (const auto& entry : c.answered) {
      if (OleString(entry.first) == name) expected = entry.second;
    }
    EXPECT_TRUE(props::Answers(track.Get(), name, expected)) << props::Utf8(name);
  }
}

using Answers = std::vector<std::pair<const OLECHAR*, Answer>>;

// What a video track with a whole BITMAPINFOHEADER answers: the base stream's handler.
Answers VideoAnswers(const StreamDesc& s, uint32_t width, uint32_t height, uint64_t frame) {
  return {{WSTR("Type"), Answer::UI4(1)},
          {WSTR("CodecID"), Answer::Utf8("V_MS/VFW/FOURCC")},
          // The whole format, the data after the header included.
          {WSTR("CodecPrivate"), Answer::Array(s.format)},
          // The stream header's handler, not biCompression.
          {WSTR("FOURCC"), Answer::UI4(FourCC("DX50").value)},
          {WSTR("Video.PixelWidth"), Answer::UI4(width)},
          {WSTR("Video.PixelHeight"), Answer::UI4(height)},
          {WSTR("DefaultDuration"), Answer::UI8(frame)}};
}

// What an audio track with at least nBlockAlign answers: the base format's channels and
// rate, the bit depth, and codec data as given.
Answers AudioAnswers(uint32_t channels, const Bytes& codecPrivate, const Answer& bitDepth) {
  return {{WSTR("Type"), Answer::UI4(2)},
          {WSTR("CodecID"), Answer::Utf8("A_MS/ACM")},
          {WSTR("CodecPrivate"), Answer::Array(codecPrivate)},
          {WSTR("Audio.Channels"), Answer::UI4(channels)},
          {WSTR("Audio.SamplingFreq"), Answer::UI4(96000)},
          {WSTR("Audio.BitDepth"), bitDepth}};
}

BitmapInfoHeaderFields Height(int32_t height) {
  BitmapInfoHeaderFields f = BaseBitmap();
  f.height = height;
  return f;
}

WaveFormatFields NoChannels() {
  WaveFormatFields f = BaseWave();
  f.channels = 0;
  return f;
}

// A WAVEFORMATEX with cbSize 2 and two bytes of extra data.
WaveFormatFields WithExtra() {
  WaveFormatFields f = BaseWave();
  f.extra = Bytes{0xAB, 0xCD};
  return f;
}

StreamDesc Midi() {
  StreamDesc s;
  s.type = "mids";
  s.format = fixture::PcmWaveFormat(BaseWave());
  return s;
}

const Bytes kWaveFormatEx = fixture::WaveFormatEx(BaseWave());
const Bytes kWithExtra = fixture::WaveFormatEx(WithExtra());

INSTANTIATE_TEST_SUITE_P(
    Tracks, TrackTable,
    ::testing::Values(
        TrackCase{"Video", Video(), VideoAnswers(Video(), 320, 240, 40000000)},
        TrackCase{"VideoFormatOf40Bytes", VideoCut(40),
                  VideoAnswers(VideoCut(40), 320, 240, 40000000)},
        // One byte short of a BITMAPINFOHEADER: only what needs no format is answered.
        TrackCase{"VideoFormatOf39Bytes",
                  VideoCut(39),
                  {{WSTR("Type"), Answer::UI4(1)},
                   {WSTR("CodecPrivate"), Answer::Array(VideoCut(39).format)}}},
        TrackCase{"VideoEmptyFormat",
                  VideoCut(0),
                  {{WSTR("Type"), Answer::UI4(1)}, {WSTR("CodecPrivate"), Answer::Array(Bytes{})}}},
        // Bottom-up and top-down pictures have the same height.
        TrackCase{"VideoBottomUp480", Video(Height(480)),
                  VideoAnswers(Video(Height(480)), 320, 480, 40000000)},
        TrackCase{"VideoTopDownMinus480", Video(Height(-480)),
                  VideoAnswers(Video(Height(-480)), 320, 480, 40000000)},
        // A third of a second, truncated to whole nanoseconds.
        TrackCase{"VideoThreeFramesPerSecond", Video(BaseBitmap(), 1, 3),
                  VideoAnswers(Video(), 320, 240, 333333333)},
        // dwScale x 10^9 is past 32 bits long before dwScale is: 5 s; and 4294967295 x 10^9 /
        // 4294967294, truncated to exactly one second.
        TrackCase{"VideoFiveSecondFrames", Video(BaseBitmap(), 5, 1),
                  VideoAnswers(Video(), 320, 240, 5000000000ull)},
        TrackCase{"VideoLargestScale", Video(BaseBitmap(), 0xFFFFFFFFu, 0xFFFFFFFEu),
                  VideoAnswers(Video(), 320, 240, 1000000000)},
        // At 18 bytes and more the stored wBitsPerSample counts, where the block size says
        // otherwise too, and the format is handed out as stored.
        TrackCase{"AudioFormatOf20Bytes", Audio(kWithExtra),
                  AudioAnswers(2, kWithExtra, Answer::UI4(12))},
        TrackCase{"AudioFormatOf18Bytes", Audio(kWaveFormatEx),
                  AudioAnswers(2, kWaveFormatEx, Answer::UI4(12))},
        // Below 18 bytes there is no cbSize: the track makes a WAVEFORMATEX of the first 14
        // bytes, wBitsPerSample 4 x 8 / 2 = 16 in place of a stored 12, and cbSize 0.
        TrackCase{"AudioFormatOf17Bytes", Audio(fixture::PcmWaveFormat(BaseWave()).U8(0x77)),
                  AudioAnswers(2, Extended(BaseWave(), 16), Answer::UI4(16))},
        TrackCase{"AudioFormatOf16Bytes", Audio(fixture::PcmWaveFormat(BaseWave())),
                  AudioAnswers(2, Extended(BaseWave(), 16), Answer::UI4(16))},
        TrackCase{"AudioFormatOf14Bytes", Audio(fixture::WaveFormat(BaseWave())),
                  AudioAnswers(2, Extended(BaseWave(), 16), Answer::UI4(16))},
        // No channels: no bit depth to compute, and a WAVEFORMATEX whose wBitsPerSample is 0.
        TrackCase{"AudioFormatOf14BytesWithoutChannels", Audio(fixture::WaveFormat(NoChannels())),
                  AudioAnswers(0, Extended(NoChannels(), 0), Answer::Refused())},
        // Short of nBlockAlign: only what needs no format, and the name.
        TrackCase{
            "AudioFormatOf12Bytes",
            Named(Audio(fixture::WaveFormat(BaseWave()).Truncate(12)), "short"),
            {{WSTR("Type"), Answer::UI4(2)},
             {WSTR("CodecPrivate"), Answer::Array(fixture::WaveFormat(BaseWave()).Truncate(12))},
             {WSTR("Name"), Answer::Utf8("short")}}},
        // No codec data for DivX subtitles: their chunks carry it.
        TrackCase{"DivxSubtitle",
                  Named(DivxSubtitleAsVideo(), "English"),
                  {{WSTR("Type"), Answer::UI4(17)},
                   {WSTR("CodecID"), Answer::Utf8("S_DIVX")},
                   {WSTR("Name"), Answer::Utf8("English")}}},
        TrackCase{"TextWithDivxHandler",
                  Text("divx"),
                  {{WSTR("Type"), Answer::UI4(17)}, {WSTR("CodecID"), Answer::Utf8("S_DIVX")}}},
        // The handler must be "divx" exactly: in capitals it is plain text.
        TrackCase{"TextWithDivxHandlerInCapitals",
                  Text("DIVX"),
                  {{WSTR("Type"), Answer::UI4(17)},
                   {WSTR("CodecID"), Answer::Utf8("S_TEXT/ASCII")},
                   {WSTR("CodecPrivate"), Answer::Array(Bytes{'t', 'x', 't', 's'})}}},
        TrackCase{"PlainTextWithEmptyFormat",
                  Text(FourCC(), Bytes{}),
                  {{WSTR("Type"), Answer::UI4(17)},
                   {WSTR("CodecID"), Answer::Utf8("S_TEXT/ASCII")},
                   {WSTR("CodecPrivate"), Answer::Array(Bytes{})}}},
        // Neither video, audio nor subtitles: type 0 and the format as stored, even one of
        // the size of a PCMWAVEFORMAT; nothing else.
        TrackCase{"Midi",
                  Midi(),
                  {{WSTR("Type"), Answer::UI4(0)},
                   {WSTR("CodecPrivate"), Answer::Array(Midi().format)}}}),
    [](const ::testing::TestParamInfo<TrackCase>& p) { return std::string(p.param.label); });

// --- The name ---

TEST(TrackName, ComesFromTheStrnUpToItsFirstZeroByte) {
  const struct {
    const char* label;
    StreamDesc stream;
    Answer expected;
  } cases[] = {
      {"letters", Named(Video(), "Main"), Answer::Utf8("Main")},
      {"only the terminator", Named(Video(), ""), Answer::Text(OleString())},
      {"no strn", Video(), Answer::Refused()},
      {"zero inside", Named(Video(), std::string("ab\0cd", 5)), Answer::Utf8("ab")},
      // Two-, three- and four-byte sequences: the UTF-16 string has a surrogate pair.
      {"non-ascii",
       Named(Video(),
             "Fran\xC3\xA7"
             "ais \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC"),
       Answer::Text(OleString{'F', 'r', 'a', 'n', 0x00E7, 'a', 'i', 's', ' ', 0x2013, ' ', 0x65E5,
                              0x672C, ' ', 0xD83C, 0xDFAC})},
      // A "strn" without its terminator still ends where its data ends.
      {"no terminator",
       [] {
         StreamDesc s = Video();
         s.extraChunks = {Chunk("strn", Bytes::FromString("abc"))};
         return s;
       }(),
       Answer::Utf8("abc")},
  };
  for (const auto& c : cases) {
    OpenedFile file = props::OpenStreams({c.stream});
    ASSERT_EQ(file.hr, S_OK) << c.label;
    ComPtr<IPropertyBag> track = props::TrackAt(file.parser.Get(), 0);
    ASSERT_TRUE(track) << c.label;
    EXPECT_TRUE(props::Answers(track.Get(), WSTR("Name"), c.expected)) << c.label;
  }
}

// --- Exact names, VARIANT types, bad arguments ---

class TrackBag : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = props::OpenStreams({Named(Video(), "Main"), Audio(fixture::PcmWaveFormat(BaseWave()))});
    ASSERT_EQ(file_.hr, S_OK);
    video_ = props::TrackAt(file_.parser.Get(), 0);
    audio_ = props::TrackAt(file_.parser.Get(), 1);
    ASSERT_TRUE(video_ && audio_);
  }

  OpenedFile file_;
  ComPtr<IPropertyBag> video_;
  ComPtr<IPropertyBag> audio_;
};

TEST_F(TrackBag, NamesMatchOnlyExactly) {
  const OLECHAR* const names[] = {
      WSTR("type"),   WSTR("TYPE"), WSTR("Type "),   WSTR(" Type"),    WSTR("Typ"),
      WSTR("Types"),  WSTR(""),     WSTR("codecid"), WSTR("CodecID "), WSTR("Video.pixelWidth"),
      WSTR("Video."), WSTR("name"), WSTR("Name "),   WSTR("Fourcc"),
  };
  for (const OLECHAR* name : names) {
    Variant v;
    props::FillSample(v, VT_I4);
    const Snapshot before(*v);
    EXPECT_EQ(video_->Read(name, v.Get(), nullptr), E_INVALIDARG) << props::Utf8(name);
    EXPECT_TRUE(before.Same(*v)) << props::Utf8(name);
  }
  // A name of the other track type.
  EXPECT_TRUE(props::Answers(video_.Get(), WSTR("Audio.Channels"), Answer::Refused()));
  EXPECT_TRUE(props::Answers(audio_.Get(), WSTR("Video.PixelWidth"), Answer::Refused()));
  EXPECT_TRUE(props::Answers(audio_.Get(), WSTR("FOURCC"), Answer::Refused()));
}

// Every type a caller might pass, for each kind of answer: the answer's own type and
// VT_EMPTY are written over; anything else is E_FAIL and left exactly as it came.
TEST_F(TrackBag, TakesOnlyEmptyOrTheAnswersOwnType) {
  const struct {
    IPropertyBag* bag;
    const OLECHAR* name;
    VARTYPE own;  // VT_EMPTY: only an empty VARIANT
  } reads[] = {
      {video_.Get(), WSTR("Type"), VT_UI4},
      {video_.Get(), WSTR("Video.PixelWidth"), VT_UI4},
      {video_.Get(), WSTR("DefaultDuration"), VT_UI8},
      {video_.Get(), WSTR("CodecID"), VT_BSTR},
      {video_.Get(), WSTR("Name"), VT_BSTR},
      {video_.Get(), WSTR("CodecPrivate"), VT_EMPTY},
      // The WAVEFORMATEX made from a short format.
      {audio_.Get(), WSTR("CodecPrivate"), VT_EMPTY},
      {audio_.Get(), WSTR("Audio.BitDepth"), VT_UI4},
  };
  for (const auto& read : reads) props::ExpectOnlyEmptyOrOwnType(read.bag, read.name, read.own);
}

TEST_F(TrackBag, AStringHeldIsReplaced) {
  const long live = platform::LiveAllocations();
  {
    Variant v;
    props::FillSample(v, VT_BSTR);
    ASSERT_EQ(video_->Read(WSTR("CodecID"), v.Get(), nullptr), S_OK);
    EXPECT_TRUE(props::HoldsText(*v, WSTR("V_MS/VFW/FOURCC")));
    ASSERT_EQ(video_->Read(WSTR("Name"), v.Get(), nullptr), S_OK);
    EXPECT_TRUE(props::HoldsText(*v, WSTR("Main")));
  }
  EXPECT_EQ(platform::LiveAllocations(), live);
}

TEST_F(TrackBag, NullArgumentsAndWritesAreRefused) {
  Variant v;
  props::FillSample(v, VT_I4);
  const Snapshot before(*v);
  EXPECT_EQ(video_->Read(nullptr, v.Get(), nullptr), E_POINTER);
  EXPECT_TRUE(before.Same(*v));
  EXPECT_EQ(video_->Read(WSTR("Type"), nullptr, nullptr), E_POINTER);

  // Every track property is read-only, whatever the name and the value.
  for (const OLECHAR* name : {WSTR("Name"), WSTR("Type"), WSTR("AvoidSeeks"), WSTR("")}) {
    EXPECT_EQ(video_->Write(name, v.Get()), E_INVALIDARG) << props::Utf8(name);
    EXPECT_TRUE(before.Same(*v));
  }
  EXPECT_EQ(video_->Write(nullptr, nullptr), E_INVALIDARG);
  EXPECT_TRUE(props::Answers(video_.Get(), WSTR("Name"), Answer::Utf8("Main")));
}

// A track bound to a stream number that the parser does not hold answers every read with
// E_FAIL; the count is read at each read, so it answers once the stream exists.
TEST(TrackBinding, StreamNotBelowTheCountFailsEveryRead) {
  const LONG locks = module_lock::Count();
  const long live = platform::LiveAllocations();
  {
    ComPtr<IContainerParser> parser = NewParser();
    ASSERT_TRUE(parser);
    AviParser* avi = static_cast<AviParser*>(parser.Get());
    auto bind = [&](uint32_t stream) {
      TrackProperties* track = nullptr;
      ComPtr<IPropertyBag> bag;
      if (MakeObject(&track) != S_OK) return bag;
      track->AddRef();
      track->Bind(parser.Get(), &avi->parsed.streams, stream);
      bag.Attach(track);
      return bag;
    };
    ComPtr<IPropertyBag> first = bind(0);
    ComPtr<IPropertyBag> third = bind(2);
    ASSERT_TRUE(first && third);

    auto failsEveryRead = [](IPropertyBag* bag) {
      for (const OLECHAR* name : kTrackNames) {
        for (VARTYPE vt : {VT_EMPTY, VT_I4, VT_BSTR}) {
          Variant v;
          props::FillSample(v, vt);
          const Snapshot before(*v);
          EXPECT_EQ(bag->Read(name, v.Get(), nullptr), E_FAIL) << props::Utf8(name);
          EXPECT_TRUE(before.Same(*v)) << props::Utf8(name);
        }
      }
      // The argument check comes first.
      EXPECT_EQ(bag->Read(nullptr, nullptr, nullptr), E_POINTER);
    };
    // No streams yet: stream 0 is not below the count either.
    failsEveryRead(first.Get());
    failsEveryRead(third.Get());

    auto source = refhost::ScriptedByteSource::Create(
        props::FileOfStreams({Video(), Audio(fixture::WaveFormat(BaseWave()))}).bytes.Vector());
    auto allocator = refhost::RecordingAllocator::Create();
    ASSERT_EQ(parser->Open(source.Get(), 0, nullptr, allocator.Get()), S_OK);
    EXPECT_TRUE(props::Answers(first.Get(), WSTR("Type"), Answer::UI4(1)));
    // Two streams: number 2 is still one past the last.
    failsEveryRead(third.Get());
  }
  EXPECT_EQ(module_lock::Count(), locks);
  EXPECT_EQ(platform::LiveAllocations(), live);
}

}  // namespace
