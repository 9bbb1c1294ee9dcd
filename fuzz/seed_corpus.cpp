// Writes the fuzzer's seed corpus: a few dozen small, valid files that between them reach every
// stage of the parser (both index kinds and their layouts, tags, MP3 and subtitle streams,
// start offsets, far source positions), each behind the option bytes that say how the host
// drives it; then the damaged files of damaged_seeds.cpp, for the repair. Files made elsewhere
// (by ffmpeg) can be wrapped the same way.
//
//   avi_fuzz_seeds OUT_FOLDER [--wrap FILE...]

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host_options.h"
#include "seed.h"
#include "support/avi_builder.h"

namespace {

using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::Bytes;
using fixture::Chunk;
using fixture::FourCC;
using fixture::StreamDesc;
using fuzzhost::HostOptions;
using fuzzhost::SeekStep;
using fuzzhost::SourceBase;
using fuzzseeds::Seed;

// Seeks that land inside, before and after the file's time span, in each mode.
HostOptions WithSeeks(HostOptions options = {}) {
  options.seekCount = 3;
  options.seeks[0] = SeekStep{1, true, 0x8000};
  options.seeks[1] = SeekStep{2, true, 0x4000};
  options.seeks[2] = SeekStep{0, true, 0xFFFF};
  return options;
}

HostOptions At(uint64_t startOffset, HostOptions options = WithSeeks()) {
  options.startOffset = static_cast<uint16_t>(startOffset);
  return options;
}

// "AvoidSeeks" as a text (form 1 a BSTR, 2 a BSTR by reference, 31 a BSTR in a VARIANT by
// reference), which the host path takes from the time bytes of the seeks it does not make:
// no seeks, up to 24 characters.
HostOptions WithText(uint8_t form, const std::string& text) {
  HostOptions options;
  options.writeAvoidSeeks = true;
  options.avoidSeeksForm = form;
  for (size_t i = 0; i < text.size() && i < 8 * HostOptions::kMaxSeeks; ++i) {
    options.seeks[i / 8].time |= uint64_t{static_cast<uint8_t>(text[i])} << (8 * (i % 8));
  }
  return options;
}

StreamDesc Video(FourCC compression = "XVID") { return fixture::VideoStream(compression, 32, 24); }

StreamDesc Pcm() { return fixture::PcmAudioStream(2, 8000, 16); }

// MPEGLAYER3WAVEFORMAT: a WAVEFORMATEX with 12 bytes of its own.
StreamDesc Mp3(bool constantBitRate) {
  fixture::WaveFormatFields wf;
  wf.formatTag = kWaveFormatMpegLayer3;
  wf.channels = 1;
  wf.samplesPerSec = 22050;
  wf.avgBytesPerSec = 4000;
  wf.blockAlign = constantBitRate ? 1 : 104;
  wf.bitsPerSample = 0;
  wf.extra = Bytes().Le16(1).Le32(2).Le16(104).Le16(1).Le16(1393);
  StreamDesc s;
  s.type = "auds";
  s.format = fixture::WaveFormatEx(wf);
  if (constantBitRate) {
    s.scale = 1;
    s.rate = 4000;
    s.sampleSize = 1;
  } else {
    s.scale = 1152;
    s.rate = 22050;
    s.sampleSize = 0;
  }
  return s;
}

// An MP3 frame: its header, then filler.
Bytes Mp3Frame(size_t size) { return Bytes{0xFF, 0xF3, 0x48, 0xC4}.Fill(size - 4, 0x55); }

StreamDesc DivxSubtitles() {
  StreamDesc s;
  s.type = "txts";
  s.handler = "divx";
  s.scale = 1;
  s.rate = 1;
  s.twoCC = "sb";
  s.format = Bytes().Zeros(8);
  return s;
}

// DivX subtitles stored as a video stream whose compression says so.
StreamDesc DivxSubtitlesAsVideo() {
  StreamDesc s = fixture::VideoStream("DXSB", 32, 24);
  s.handler = "divx";
  s.twoCC = "sb";
  return s;
}

Bytes Subtitle(const char* times, const char* text) {
  return Bytes::FromString(times).Raw(std::string(text)).U8(0);
}

StreamDesc PlainText() {
  StreamDesc s;
  s.type = "txts";
  s.scale = 1;
  s.rate = 1;
  s.format = Bytes().Zeros(4);
  return s;
}

// Video and audio interleaved: keyframes every third frame, audio in 640-byte chunks.
void AddInterleaved(AviFileBuilder& b, size_t video, size_t audio, int frames) {
  for (int i = 0; i < frames; ++i) {
    b.AddPacket(video, static_cast<uint32_t>(40 + 7 * i), i % 3 == 0);
    if (audio != SIZE_MAX) b.AddPacket(audio, 640);
  }
}

Bytes Built(const AviFileBuilder& b) { return b.Build().bytes; }

std::vector<Seed> BuilderSeeds() {
  std::vector<Seed> seeds;
  const auto add = [&](std::string name, Bytes file, HostOptions options = WithSeeks()) {
    seeds.push_back(Seed{std::move(name), std::move(file), options});
  };

  {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    AddInterleaved(b, v, SIZE_MAX, 8);
    b.WithIdx1(fixture::Idx1Offsets::kMoviRelative);
    add("idx1-movi-relative-video", Built(b));
  }
  {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t a = b.AddStream(Pcm());
    AddInterleaved(b, v, a, 6);
    b.WithIdx1(fixture::Idx1Offsets::kAbsolute);
    add("idx1-absolute-video-pcm", Built(b));
  }
  {
    // "1idx": the legacy index with the halves of each chunk id exchanged.
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t a = b.AddStream(Pcm());
    AddInterleaved(b, v, a, 5);
    b.WithIdx1();
    BuiltAvi built = b.Build();
    const size_t idx1 = static_cast<size_t>(*built.idx1Position);
    built.bytes.PatchFcc(idx1, "1idx");
    const uint32_t entries = built.bytes.ReadLe32(idx1 + 4) / 16;
    for (uint32_t e = 0; e < entries; ++e) {
      const size_t at = idx1 + 8 + 16 * e;
      const uint32_t id = built.bytes.ReadLe32(at);
      built.bytes.PatchLe32(at, (id >> 16) | (id << 16));
    }
    add("swapped-1idx", built.bytes);
  }
  {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t a = b.AddStream(Pcm());
    AddInterleaved(b, v, a, 7);
    b.WithOpenDmlIndex(3).WithOdmlHeader();
    add("opendml-super-standard", Built(b));
  }
  {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t a = b.AddStream(Pcm());
    AddInterleaved(b, v, a, 3);
    b.StartSegment();
    AddInterleaved(b, v, a, 3);
    b.StartSegment();
    AddInterleaved(b, v, a, 2);
    b.WithOpenDmlIndex(2).WithOdmlHeader().WithIdx1();
    add("opendml-avix-segments", Built(b));
  }
  {
    // An "indx" that holds a standard index itself, not a super index.
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    AddInterleaved(b, v, SIZE_MAX, 4);
    b.WithIdx1();
    BuiltAvi built = b.Build();
    std::vector<fixture::StandardIndexEntry> entries;
    const uint64_t base = built.packets.front().headerPosition - built.startOffset;
    for (const fixture::BuiltPacket& p : built.packets) {
      entries.push_back({static_cast<uint32_t>(p.payloadPosition - built.startOffset - base),
                         static_cast<uint32_t>(p.payload.size()), p.keyframe});
    }
    StreamDesc s = Video();
    fixture::StrhFields strh;
    strh.handler = s.handler;
    strh.rate = 25;
    strh.length = static_cast<uint32_t>(entries.size());
    fixture::AvihFields avih;
    avih.streams = 1;
    const auto headerList = [&](uint64_t indexBase) {
      fixture::StandardIndexFields f;
      f.chunkId = "00dc";
      f.baseOffset = indexBase;
      f.entries = entries;
      return fixture::Hdrl(fixture::Avih(avih),
                           fixture::Strl(fixture::Strh(strh), s.format, std::string("video"),
                                         fixture::StandardIndex(f)));
    };
    // The built file's movi and idx1 behind a hand-made header list: the movi moves by the
    // difference in the header lists' sizes, and the index base with it.
    const size_t moviList = static_cast<size_t>(built.moviPositions.front()) - 8;
    const Bytes rest = built.bytes.Slice(moviList, built.bytes.size() - moviList);
    const uint64_t moved = 12 + headerList(base).size() - moviList;
    const Bytes file = fixture::Riff("AVI ", headerList(base + moved), rest);
    add("indx-standard-index", file);
  }
  {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    AddInterleaved(b, v, SIZE_MAX, 4);
    b.AddInfo("INAM", "A name").AddInfo("IART", "An author").AddInfo("ICOP", "(c) nobody");
    b.AddInfo("ICMT", "A comment").AddInfo("ISFT", "A writer 1.0").AddInfo("ISBJ", "other");
    b.AddJunk(12).WithIdx1();
    add("info-tags-junk", Built(b));
  }
  {
    // Every tag of the INFO list, as editors that fill them all write it: more tags than the
    // parser's first capacity.
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    AddInterleaved(b, v, SIZE_MAX, 3);
    const char* const tags[] = {"IARL", "IART", "ICMS", "ICMT", "ICOP", "ICRD", "ICRP", "IDIM",
                                "IDPI", "IENG", "IGNR", "IKEY", "ILGT", "IMED", "INAM", "IPLT",
                                "IPRD", "ISBJ", "ISFT", "ISHP", "ISRC", "ISRF", "ITCH"};
    for (const char* tag : tags) b.AddInfo(FourCC::FromString(tag), std::string("Text of ") + tag);
    b.WithIdx1();
    add("info-tags-all", Built(b));
  }
  {
    // A film with many languages: video, nine audio streams and eight subtitle streams, more
    // streams than the parser's first capacity.
    AviFileBuilder b;
    std::vector<size_t> streams;
    streams.push_back(b.AddStream(Video()));
    for (int i = 0; i < 9; ++i) streams.push_back(b.AddStream(Pcm()));
    for (int i = 0; i < 8; ++i) streams.push_back(b.AddStream(DivxSubtitles()));
    for (int frame = 0; frame < 2; ++frame) {
      for (size_t s : streams) {
        if (s > 9) {
          b.AddPacket(s, Subtitle("[00:00:00.000-00:00:01.000]", "line"));
        } else {
          b.AddPacket(s, static_cast<uint32_t>(16 + s));
        }
      }
    }
    b.WithIdx1();
    add("eighteen-streams", Built(b));
  }
  {
    // Printable text in a JUNK chunk stands for the rating when there is no "ISFT".
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    AddInterleaved(b, v, SIZE_MAX, 3);
    b.WithIdx1();
    BuiltAvi built = b.Build();
    const size_t movi = static_cast<size_t>(built.moviPositions.front()) - 8;
    Bytes file = built.bytes.Slice(0, movi);
    file.Raw(fixture::Junk(Bytes::FromString("Encoded by hand v2").U8(0)));
    file.Raw(built.bytes.Slice(movi, built.bytes.size() - movi));
    file.PatchLe32(4, static_cast<uint32_t>(file.size() - 8));
    add("junk-text-rating", file);
  }
  for (const bool cbr : {false, true}) {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t a = b.AddStream(Mp3(cbr));
    b.AddPacket(v, 50);
    // A chunk without any frame header, then one whose frame starts late.
    b.AddPacket(a, Bytes().Fill(30, 0x11));
    b.AddPacket(a, Bytes().Fill(17, 0x22).Raw(Mp3Frame(104)));
    for (int i = 0; i < 4; ++i) {
      b.AddPacket(v, 40, false);
      b.AddPacket(a, Mp3Frame(104));
    }
    b.WithIdx1();
    add(cbr ? "mp3-cbr-garbage-start" : "mp3-vbr-garbage-start", Built(b));
  }
  {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t t = b.AddStream(DivxSubtitles());
    b.AddPacket(v, 50);
    b.AddPacket(t, Subtitle("[00:00:00.040-00:00:01.500]", "first"));
    b.AddPacket(v, 30, false);
    b.AddPacket(v, 30, false);
    b.AddPacket(t, Subtitle("[00:00:02.000-00:00:03.250]", "second"));
    b.AddPacket(t, Subtitle("[00:0x:00.000-00:00:01.000]", "bad times"));
    b.AddPacket(v, 30);
    b.WithIdx1();
    add("divx-subtitles", Built(b));
  }
  {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t t = b.AddStream(DivxSubtitlesAsVideo());
    b.AddPacket(v, 50);
    b.AddPacket(t, Subtitle("[01:02:03.004-01:02:05.000]", "as video"));
    b.AddPacket(v, 30);
    b.WithIdx1();
    add("divx-subtitles-as-video", Built(b));
  }
  {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t t = b.AddStream(PlainText());
    b.AddPacket(v, 50).AddPacket(t, Bytes::FromString("hello")).AddPacket(v, 20, false);
    b.AddPacket(t, Bytes::FromString("world!")).AddPacket(v, 20);
    b.WithOpenDmlIndex(8);
    add("plain-text-opendml", Built(b));
  }
  for (const size_t prefix : {1, 3, 17}) {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t a = b.AddStream(Pcm());
    AddInterleaved(b, v, a, 4);
    b.WithStartOffset(prefix);
    if (prefix == 3) {
      b.WithIdx1(fixture::Idx1Offsets::kAbsolute);
    } else if (prefix == 17) {
      b.WithOpenDmlIndex(2);
    } else {
      b.WithIdx1();
    }
    const BuiltAvi built = b.Build();
    add("start-offset-" + std::to_string(prefix), built.bytes, At(built.startOffset));
  }
  {
    AviFileBuilder b;
    StreamDesc video = Video();
    video.name = "Video \xC3\xA9t\xC3\xA9";
    StreamDesc audio = Pcm();
    audio.name = "";
    const size_t v = b.AddStream(video);
    const size_t a = b.AddStream(audio);
    AddInterleaved(b, v, a, 3);
    b.WithIdx1();
    add("stream-names", Built(b));
  }
  {
    // Names as muxers write them from UTF-8 titles: three- and four-byte sequences, and the
    // malformed ones a damaged or foreign name holds (overlong, a surrogate, past U+10FFFF,
    // cut short).
    AviFileBuilder b;
    StreamDesc video = Video();
    video.name = "\xE6\x98\xA0\xE5\x83\x8F \xF0\x9F\x8E\xAC \xEF\xBF\xBD";
    StreamDesc audio = Pcm();
    audio.name = "\xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF0\x80\x80\x80 \xE2\x82";
    const size_t v = b.AddStream(video);
    const size_t a = b.AddStream(audio);
    AddInterleaved(b, v, a, 3);
    b.WithIdx1();
    add("stream-names-wide-and-malformed", Built(b));
  }
  {
    // Empty chunks, non-keyframes, and chunks in movi that no index names.
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t a = b.AddStream(Pcm());
    b.AddPacket(v, 0).AddPacket(a, 0).AddPacket(v, 25, false);
    b.AddMoviChunk(fixture::Junk(6));
    b.AddMoviChunk(fixture::List("rec ", Chunk("00dc", Bytes().Fill(9, 1))));
    b.AddPacket(v, 31).AddPacket(a, 3).AddPacket(v, 0, false);
    b.WithIdx1();
    add("empty-and-stray-chunks", Built(b));
  }
  {
    AviFileBuilder b;
    StreamDesc a1 = Pcm();
    a1.format = fixture::PcmWaveFormat(fixture::Pcm(2, 11025, 8));
    StreamDesc a2 = Pcm();
    a2.format = fixture::WaveFormat(fixture::Pcm(1, 8000, 16));
    StreamDesc a3 = Pcm();
    a3.sampleSize = 0;  // counted in nBlockAlign blocks
    const size_t s1 = b.AddStream(a1);
    const size_t s2 = b.AddStream(a2);
    const size_t s3 = b.AddStream(a3);
    for (int i = 0; i < 3; ++i) b.AddPacket(s1, 100).AddPacket(s2, 33).AddPacket(s3, 61);
    b.WithIdx1();
    add("short-wave-formats", Built(b));
  }
  {
    AviFileBuilder b;
    StreamDesc v = Video("RGBP");
    fixture::BitmapInfoHeaderFields bih;
    bih.width = 16;
    bih.height = -8;
    bih.bitCount = 8;
    bih.clrUsed = 4;
    bih.extra = Bytes().Fill(16, 0x7F);
    v.format = fixture::BitmapInfoHeader(bih);
    StreamDesc w = Video("wmv3");
    const size_t s1 = b.AddStream(v);
    const size_t s2 = b.AddStream(w);
    b.AddPacket(s1, 128).AddPacket(s2, 20).AddPacket(s1, 128).AddPacket(s2, 20, false);
    b.WithIdx1();
    add("top-down-palette-wmv3", Built(b));
  }
  {
    AviFileBuilder b;
    std::vector<size_t> streams;
    streams.push_back(b.AddStream(Video()));
    streams.push_back(b.AddStream(Pcm()));
    streams.push_back(b.AddStream(Mp3(false)));
    streams.push_back(b.AddStream(fixture::VideoStream("MJPG", 8, 8, 1001, 30000)));
    streams.push_back(b.AddStream(DivxSubtitles()));
    for (int i = 0; i < 4; ++i) {
      for (size_t s : streams) b.AddPacket(s, static_cast<uint32_t>(24 + i + s));
    }
    b.WithIdx1();
    add("five-streams", Built(b));
    b.WithOpenDmlIndex(3);
    add("five-streams-opendml", Built(b));
  }
  {
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    const size_t a = b.AddStream(Pcm());
    AddInterleaved(b, v, a, 5);
    b.WithOpenDmlIndex(2).WithIdx1();
    const Bytes file = Built(b);

    HostOptions o = WithSeeks();
    o.writeAvoidSeeks = true;
    o.avoidSeeks = true;
    add("avoid-seeks-set", file, o);
    o.avoidSeeks = false;
    o.avoidSeeksAsI4 = true;
    add("avoid-seeks-cleared-as-i4", file, o);

    o = WithSeeks();
    o.capReads = true;
    o.readCap = 7;
    add("reads-capped", file, o);
    o = WithSeeks();
    o.readAhead = true;
    add("read-ahead", file, o);
    o.base = SourceBase::kAcross4GiB;
    add("read-ahead-across-4gib", file, o);

    for (const SourceBase base :
         {SourceBase::kAcross4GiB, SourceBase::kAcross2GiB, SourceBase::kAbove4GiB}) {
      o = WithSeeks();
      o.base = base;
      // Where the file crosses the boundary: inside the index or the movi data.
      add("source-base-" + std::to_string(static_cast<int>(base)), file, o);
    }
    o = WithSeeks();
    o.releaseParserFirst = true;
    o.batchTracks = true;
    add("tracks-outlive-parser", file, o);

    // One allocation that fails, from early in the open to past its end (the file's open
    // makes about 20 attempts).
    for (const uint8_t attempt : {1, 9, 20, 31}) {
      o = WithSeeks();
      o.failAllocation = attempt;
      add("allocation-fails-" + std::to_string(attempt), file, o);
    }

    // "AvoidSeeks" in every form the host path knows, set and cleared; the string forms with
    // texts as hosts and users write them, in the time bytes of the seeks not made.
    for (uint8_t form = 1; form < 32; ++form) {
      for (const bool on : {false, true}) {
        o = WithSeeks();
        o.writeAvoidSeeks = true;
        o.avoidSeeks = on;
        o.avoidSeeksForm = form;
        add("avoid-seeks-form-" + std::to_string(form) + (on ? "-set" : "-cleared"), file, o);
      }
    }
    // By reference to each width of number.
    for (uint8_t type = 1; type < 16; ++type) {
      o = WithSeeks();
      o.writeAvoidSeeks = true;
      o.avoidSeeks = type % 2 == 0;
      o.avoidSeeksForm = 18;
      o.byReferenceType = type;
      add("avoid-seeks-by-reference-" + std::to_string(type), file, o);
    }
    const char* const texts[] = {"true", "FALSE", "#TRUE#",   "#FALSE#",  "  0  ",
                                 "&H1F", "&o0",   "&H",       "1,000.25", "($5)",
                                 "-3e2", "1e400", "1e-400",   "0.000",    "+1-",
                                 "yes",  "",      "\t(-0)\t", "$1-",      "1e"};
    for (const uint8_t form : {1, 2, 31}) {
      int n = 0;
      for (const char* text : texts) {
        add("avoid-seeks-text-" + std::to_string(form) + "-" + std::to_string(n++), file,
            WithText(form, text));
      }
    }

    // The parser inside an outer object of the host's, its tracks outliving it; and with
    // every heap attempt from one on failing, Open tried once more after a failure.
    o = WithSeeks();
    o.aggregate = true;
    add("aggregated", file, o);
    o.releaseParserFirst = true;
    o.batchTracks = true;
    add("aggregated-tracks-outlive-parser", file, o);
    for (const uint8_t attempt : {1, 5, 12, 20, 26}) {
      o = WithSeeks();
      o.failAllocation = attempt;
      o.failLaterAllocations = true;
      o.openTwice = true;
      o.batchTracks = attempt % 2 == 0;
      add("allocations-fail-from-" + std::to_string(attempt) + "-open-again", file, o);
    }

    // One attempt failing at each place from the end of the open on, with the tracks fetched
    // three at a time: a track of a batch that cannot be made, a property's answer, a packet.
    for (uint8_t attempt = 14; attempt < 32; ++attempt) {
      o = WithSeeks();
      o.failAllocation = attempt;
      o.batchTracks = true;
      add("allocation-fails-" + std::to_string(attempt) + "-batched", file, o);
    }

    // The heap failing from the parser's creation on: the parser itself, its lock, then the
    // first blocks of the open.
    for (const uint8_t attempt : {1, 2, 3, 4}) {
      for (const bool aggregated : {false, true}) {
        o = WithSeeks();
        o.failAllocation = attempt;
        o.failFromCreation = true;
        o.aggregate = aggregated;
        add("allocation-fails-" + std::to_string(attempt) + "-from-creation" +
                (aggregated ? "-aggregated" : ""),
            file, o);
      }
    }

    o = {};
    o.seekCount = 3;
    o.seeks[0] = SeekStep{0, false, UINT64_MAX};
    o.seeks[1] = SeekStep{1, false, 0};
    o.seeks[2] = SeekStep{3, false, 123456789};
    add("absolute-seek-times", file, o);

    // The module's registration: each of its writes failing (the tenth is past the last) in a
    // first registration and in one after a successful one, both errors, over an older
    // build's registration beside other entries or over an empty registry; then the orders
    // of the calls with no write failing.
    for (const bool second : {false, true}) {
      for (const bool notFound : {false, true}) {
        for (uint8_t write = 1; write <= 10; ++write) {
          o = {};
          o.registrationCalls = second ? 0b0100 : 0b0010;  // R U R R, R R U R
          o.failingCall = second ? 1 : 0;
          o.failAllocation = write;
          o.registryErrorKind = notFound;
          o.otherEntries = o.staleRegistration = write % 2 == 0;
          add(std::string("registration-") + (second ? "second" : "first") + "-write-" +
                  std::to_string(write) + (notFound ? "-not-found" : "-access-denied"),
              file, o);
        }
      }
    }
    for (uint8_t calls = 0; calls < 16; ++calls) {
      o = {};
      o.registrationCalls = calls;
      o.otherEntries = (calls & 1) != 0;
      o.staleRegistration = (calls & 2) != 0;
      add("registration-order-" + std::to_string(calls), file, o);
    }
  }
  {
    // A file that fails to open, used all the same.
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    AddInterleaved(b, v, SIZE_MAX, 3);
    b.WithIdx1().EditAvih([](fixture::AvihFields& f) { f.streams = 2; });
    HostOptions o = WithSeeks();
    o.goOnAfterFailedOpen = true;
    add("failed-open-used", Built(b), o);
  }
  {
    // A JUNK chunk before the RIFF, and a second RIFF "AVI " that ends the segment.
    AviFileBuilder b;
    const size_t v = b.AddStream(Video());
    AddInterleaved(b, v, SIZE_MAX, 3);
    b.WithIdx1();
    const Bytes avi = Built(b);
    add("top-level-junk-two-riffs", fixture::Concat(fixture::Junk(5), avi, avi));
  }
  {
    // Unit counts that wrap between blocks and inside one: seeks to 2^31 seconds, into the
    // middle and the last quarter.
    HostOptions o;
    o.seekCount = 3;
    o.seeks[0] = SeekStep{0, false, 0x80000000ull * 1000000000ull};
    o.seeks[1] = SeekStep{1, true, 0x8000};
    o.seeks[2] = SeekStep{2, true, 0xC000};
    add("wrapping-units-across-blocks", fixture::WrappingUnitsAudio(4, 1), o);
    add("wrapping-units-inside-a-block", fixture::WrappingUnitsAudio(1, 8), o);
  }
  {
    // The fastest rate a header can give: the last time there is, in units, lies past 2^64.
    AviFileBuilder b;
    StreamDesc video = Video();
    video.rate = 0xFFFFFFFF;
    video.scale = 1;
    const size_t v = b.AddStream(video);
    AddInterleaved(b, v, SIZE_MAX, 4);
    b.WithIdx1();
    HostOptions o;
    o.seekCount = 2;
    o.seeks[0] = SeekStep{0, false, UINT64_MAX};
    o.seeks[1] = SeekStep{1, true, 0xFFFF};
    add("fastest-rate-seek-to-the-last-time", Built(b), o);
  }
  for (Seed& seed : fuzzseeds::DamagedSeeds(WithSeeks())) seeds.push_back(std::move(seed));
  return seeds;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& options, const Bytes& file) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(options.data()),
            static_cast<std::streamsize>(options.size()));
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

bool ReadFile(const std::string& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes = Bytes(std::move(data));
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: avi_fuzz_seeds OUT_FOLDER [--wrap FILE...]\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  int failures = 0;
  int written = 0;
  const auto write = [&](const std::string& name, const HostOptions& options, const Bytes& file) {
    if (WriteFile(folder + name, options.Encode(), file)) {
      ++written;
    } else {
      std::fprintf(stderr, "avi_fuzz_seeds: cannot write %s%s\n", folder.c_str(), name.c_str());
      ++failures;
    }
  };

  if (argc > 2 && std::string(argv[2]) == "--wrap") {
    for (int i = 3; i < argc; ++i) {
      Bytes file;
      if (!ReadFile(argv[i], file)) {
        std::fprintf(stderr, "avi_fuzz_seeds: cannot read %s\n", argv[i]);
        ++failures;
        continue;
      }
      write(BaseName(argv[i]), WithSeeks(), file);
    }
  } else {
    for (const Seed& seed : BuilderSeeds()) write(seed.name, seed.options, seed.file);
  }
  std::printf("avi_fuzz_seeds: %d files written to %s\n", written, folder.c_str());
  return failures == 0 ? 0 : 1;
}
