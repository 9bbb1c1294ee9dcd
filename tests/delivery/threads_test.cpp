// One parser used from three threads at once: one reads packets, one seeks, one reads track
// and segment properties. ReadPacket and Seek share the parser's lock; the property bags
// take none and read only what Open wrote. Meant to run clean under ThreadSanitizer
// (-DAVI_TSAN=ON) as well as under the other builds.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "delivery/delivery_harness.h"
#include "support/avi_builder.h"

namespace {

using delivery_test::Delivered;
using delivery_test::kMs;
using fixture::AviFileBuilder;
using fixture::BuiltAvi;

constexpr int kRounds = 400;

// A bag property read as the host reads it; VT_EMPTY when absent.
VARTYPE ReadType(IPropertyBag* bag, const OLECHAR* name) {
  VARIANT value;
  VariantInit(&value);
  if (FAILED(bag->Read(name, &value, nullptr))) return VT_EMPTY;
  const VARTYPE type = value.vt;
  VariantClear(&value);
  return type;
}

TEST(ParserThreads, ReadSeekAndPropertiesAtOnce) {
  AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("DIB ", 32, 24, 1, 25));
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(2, 22050, 16));
  for (int i = 0; i < 300; ++i) {
    builder.AddPacket(video, 50 + i % 20, i % 10 == 0).AddPacket(audio, 4 * 882);
  }
  const BuiltAvi built = builder.WithOpenDmlIndex(8).Build();
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);

  // Every packet delivered must be one of the file's chunks, whatever the seeks did to the
  // cursors meanwhile: each chunk is known by its track and start time.
  std::map<std::pair<ULONG, int64_t>, std::vector<uint8_t>> chunks;
  for (const fixture::BuiltPacket& p : built.packets) {
    // Video frames and audio chunks (882 samples at 22.05 kHz) both last 40 ms.
    const int64_t start = static_cast<int64_t>(p.indexInStream) * 40 * kMs;
    chunks[{static_cast<ULONG>(p.stream), start}] = p.payload.Vector();
  }

  std::atomic<bool> go{false};
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  IContainerParser* parser = file.parser.Get();

  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds * 4; ++i) {
      const Delivered d = delivery_test::ReadOne(parser);
      if (d.hr == S_FALSE) continue;
      if (d.hr != S_OK || !d.guardIntact) {
        ++failures;
        continue;
      }
      auto it = chunks.find({d.track, d.start});
      if (it == chunks.end() || it->second != d.data) ++mismatches;
    }
  });
  std::thread seeker([&] {
    while (!go) std::this_thread::yield();
    uint32_t x = 99;
    for (int i = 0; i < kRounds; ++i) {
      x = x * 1103515245u + 12345u;
      const uint64_t time = static_cast<uint64_t>((x >> 8) % 13000) * kMs;
      if (parser->Seek(time, (x >> 4) % 3) != S_OK) ++failures;
    }
  });
  std::thread describer([&] {
    while (!go) std::this_thread::yield();
    ComPtr<IPropertyBag> segment;
    if (FAILED(parser->QueryInterface(IID_IPropertyBag,
                                      reinterpret_cast<void**>(segment.Receive())))) {
      ++failures;
      return;
    }
    for (int i = 0; i < kRounds / 4; ++i) {
      if (ReadType(segment.Get(), WSTR("Duration")) == VT_EMPTY) ++failures;
      ComPtr<IEnumUnknown> tracks;
      if (FAILED(parser->GetTracks(tracks.Receive())) || !tracks) {
        ++failures;
        continue;
      }
      for (;;) {
        ComPtr<IUnknown> track;
        ULONG fetched = 0;
        if (tracks->Next(1, track.Receive(), &fetched) != S_OK || fetched != 1) break;
        ComPtr<IPropertyBag> bag;
        if (FAILED(
                track->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive())))) {
          ++failures;
          continue;
        }
        if (ReadType(bag.Get(), WSTR("CodecID")) == VT_EMPTY) ++failures;
        ReadType(bag.Get(), WSTR("Video.PixelWidth"));
        ReadType(bag.Get(), WSTR("Audio.SamplingFreq"));
        ReadType(bag.Get(), WSTR("CodecPrivate"));
      }
    }
  });
  go = true;
  reader.join();
  seeker.join();
  describer.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(file.allocator->LivePackets(), 0);
}

}  // namespace
