// Threads against the system, meant to run clean under ThreadSanitizer (-DAVI_TSAN=ON; the
// test command's filter picks these by name) as well as under the other builds.
//
// One parser shared by several threads that each hold their own counted references: they
// read packets, seek, enumerate tracks (GetTracks, Next, Skip, Reset, Clone), read track
// and segment properties, and drop their parser reference, enumerators and tracks at random
// points, so that the parser dies with whichever release comes last, on whichever thread.
//
// Many parsers made and destroyed at once through the class factory of the module, loaded
// by file as a host loads it, the first DllGetClassObject of each load raced by every thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "com/module_lock.h"
#include "delivery/delivery_harness.h"
#include "harness/open_file.h"
#include "platform/heap_testing.h"
#include "refhost/memory_source.h"
#include "refhost/module_loader.h"
#include "refhost/packet_allocator.h"
#include "support/avi_builder.h"

namespace {

using fixture::AviFileBuilder;
using fixture::BuiltAvi;

constexpr int kParserRounds = 8;  // parsers, each shared by the threads and dropped at random
constexpr int kParserThreads = 8;
constexpr int kParserIterations = 2000;
constexpr int kFactoryRounds = 4;  // module loads, each with a fresh class table
constexpr int kFactoryThreads = 8;
constexpr int kFactoryIterations = 150;

const OLECHAR* const kTrackNames[] = {
    WSTR("Type"),           WSTR("CodecID"),          WSTR("CodecPrivate"),
    WSTR("Name"),           WSTR("Video.PixelWidth"), WSTR("Audio.SamplingFreq"),
    WSTR("DefaultDuration")};
const OLECHAR* const kSegmentNames[] = {WSTR("Duration"), WSTR("SegmentTop"), WSTR("Tags.Name"),
                                        WSTR("Subs.NoFastSwitch")};

uint32_t Crc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// Video and PCM audio in OpenDML standard indexes of 8 entries, named, with a title.
BuiltAvi SharedFile() {
  AviFileBuilder builder;
  fixture::StreamDesc video = fixture::VideoStream("DIB ", 32, 24);
  video.name = "Video";
  fixture::StreamDesc audio = fixture::PcmAudioStream(2, 22050, 16);
  audio.name = "Audio";
  builder.AddStream(video);
  builder.AddStream(audio);
  for (int i = 0; i < 150; ++i) builder.AddPacket(0, 40 + i % 9, i % 10 == 0).AddPacket(1, 3528);
  return builder.AddInfo("INAM", "Title").WithOpenDmlIndex(8).Build();
}

using ChunkKey = std::tuple<ULONG, size_t, uint32_t>;  // track, size, CRC-32

std::set<ChunkKey> ChunksOf(const BuiltAvi& built) {
  std::set<ChunkKey> chunks;
  for (const fixture::BuiltPacket& p : built.packets) {
    chunks.insert({static_cast<ULONG>(p.stream), p.payload.size(), Crc32(p.payload.Vector())});
  }
  return chunks;
}

void ReadOneName(IPropertyBag* bag, const OLECHAR* name) {
  VARIANT value;
  VariantInit(&value);
  bag->Read(name, &value, nullptr);
  VariantClear(&value);
}

template <class T>
T* TakeRandom(std::vector<T*>& held, std::mt19937& random) {
  const size_t i = random() % held.size();
  T* taken = held[i];
  held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
  return taken;
}

struct Tally {
  std::atomic<int> failures{0};
  std::atomic<int> mismatches{0};
  std::atomic<int> packets{0};
};

// One thread's share of the parser: it owns the reference it is given and everything it
// makes, and gives all of it back, in an order of its own, before it returns.
void UseParser(IContainerParser* parser, IEnumUnknown* sharedTracks, IPropertyBag* sharedTrack,
               unsigned seed, const std::set<ChunkKey>& chunks, std::atomic<bool>& go,
               Tally& tally) {
  std::mt19937 random(seed);
  std::vector<IEnumUnknown*> enumerators{sharedTracks};
  std::vector<IPropertyBag*> tracks{sharedTrack};
  IPropertyBag* segment = nullptr;
  const int dropParserAt = static_cast<int>(random() % kParserIterations);
  while (!go) std::this_thread::yield();

  for (int i = 0; i < kParserIterations; ++i) {
    if (i == dropParserAt) {
      parser->Release();
      parser = nullptr;
    }
    switch (random() % 10) {
      case 0:
      case 1:
        if (parser) {
          const delivery_test::Delivered d = delivery_test::ReadOne(parser);
          if (d.hr == S_OK) {
            ++tally.packets;
            if (!d.guardIntact || !chunks.count({d.track, d.data.size(), Crc32(d.data)})) {
              ++tally.mismatches;
            }
          } else if (d.hr != S_FALSE) {
            ++tally.failures;
          }
        }
        break;
      case 2:
        if (parser &&
            parser->Seek(uint64_t{random() % 7000} * delivery_test::kMs, random() % 4) != S_OK) {
          ++tally.failures;
        }
        break;
      case 3:
        if (parser) {
          IEnumUnknown* tracksOf = nullptr;
          if (parser->GetTracks(&tracksOf) == S_OK && tracksOf) {
            enumerators.push_back(tracksOf);
          } else {
            ++tally.failures;
          }
        }
        break;
      case 4:
        if (!enumerators.empty()) {
          IEnumUnknown* e = enumerators[random() % enumerators.size()];
          IUnknown* element = nullptr;
          const HRESULT hr = e->Next(1, &element, nullptr);
          if (element) {
            IPropertyBag* bag = nullptr;
            if (FAILED(element->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
              ++tally.failures;
            } else {
              tracks.push_back(bag);
            }
            element->Release();
          } else if (hr == S_FALSE) {
            e->Reset();
          } else {
            ++tally.failures;
          }
        }
        break;
      case 5:
        if (!enumerators.empty()) {
          IEnumUnknown* e = enumerators[random() % enumerators.size()];
          if (random() % 2) {
            e->Skip(random() % 3);
          } else {
            e->Reset();
          }
        }
        break;
      case 6:
        if (!enumerators.empty()) {
          IEnumUnknown* copy = nullptr;
          if (enumerators[random() % enumerators.size()]->Clone(&copy) == S_OK && copy) {
            enumerators.push_back(copy);
          } else {
            ++tally.failures;
          }
        }
        break;
      case 7:
        if (!tracks.empty()) {
          ReadOneName(tracks[random() % tracks.size()],
                      kTrackNames[random() % (sizeof(kTrackNames) / sizeof(kTrackNames[0]))]);
        }
        break;
      case 8:
        if (segment) {
          ReadOneName(segment,
                      kSegmentNames[random() % (sizeof(kSegmentNames) / sizeof(kSegmentNames[0]))]);
        } else if (parser && FAILED(parser->QueryInterface(IID_IPropertyBag,
                                                           reinterpret_cast<void**>(&segment)))) {
          ++tally.failures;
        }
        break;
      case 9:
        // Give one thing back, whatever it is.
        if (!tracks.empty() && random() % 2) {
          TakeRandom(tracks, random)->Release();
        } else if (!enumerators.empty()) {
          TakeRandom(enumerators, random)->Release();
        } else if (segment) {
          segment->Release();
          segment = nullptr;
        }
        break;
    }
  }

  std::vector<std::function<void()>> releases;
  for (IEnumUnknown* e : enumerators) releases.push_back([e] { e->Release(); });
  for (IPropertyBag* t : tracks) releases.push_back([t] { t->Release(); });
  if (segment) releases.push_back([segment] { segment->Release(); });
  if (parser) releases.push_back([parser] { parser->Release(); });
  std::shuffle(releases.begin(), releases.end(), random);
  for (const std::function<void()>& release : releases) release();
}

TEST(ParserConcurrency, ThreadsReadSeekEnumerateAndReleaseInAnyOrder) {
  const BuiltAvi built = SharedFile();
  const std::set<ChunkKey> chunks = ChunksOf(built);
  const long live = platform::LiveAllocations();
  const LONG locks = module_lock::Count();
  Tally tally;
  for (int round = 0; round < kParserRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    auto source = refhost::MemoryByteSource::Create(built.Vector());
    auto allocator = refhost::RecordingAllocator::Create();
    IContainerParser* parser = nullptr;
    ASSERT_EQ(AviParser::Create(nullptr, IID_IContainerParser, reinterpret_cast<void**>(&parser)),
              S_OK);
    ASSERT_EQ(parser->Open(source.Get(), 0, nullptr, allocator.Get()), S_OK);

    // An enumerator and a track that every thread uses too, besides those it makes.
    IEnumUnknown* sharedTracks = nullptr;
    ASSERT_EQ(parser->GetTracks(&sharedTracks), S_OK);
    IUnknown* element = nullptr;
    ASSERT_EQ(sharedTracks->Next(1, &element, nullptr), S_OK);
    IPropertyBag* sharedTrack = nullptr;
    ASSERT_EQ(element->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&sharedTrack)),
              S_OK);
    element->Release();

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kParserThreads; ++t) {
      // The thread's own references, which it gives back.
      parser->AddRef();
      sharedTracks->AddRef();
      sharedTrack->AddRef();
      threads.emplace_back(UseParser, parser, sharedTracks, sharedTrack,
                           1000u * static_cast<unsigned>(round + 1) + static_cast<unsigned>(t),
                           std::cref(chunks), std::ref(go), std::ref(tally));
    }
    // The test's own references go first: the last one given back is some thread's.
    sharedTrack->Release();
    sharedTracks->Release();
    parser->Release();
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(allocator->LivePackets(), 0);
  }
  EXPECT_EQ(tally.failures.load(), 0);
  EXPECT_EQ(tally.mismatches.load(), 0);
  EXPECT_GT(tally.packets.load(), 0);
  // The parser, its enumerators and its tracks are all gone.
  EXPECT_EQ(platform::LiveAllocations(), live);
  EXPECT_EQ(module_lock::Count(), locks);
  std::cout << "[ reliability ] one parser: " << kParserRounds << " parsers x " << kParserThreads
            << " threads x " << kParserIterations << " iterations, " << tally.packets.load()
            << " packets delivered" << std::endl;
}

// One thread's parsers: each made through a class factory of its own asking, perhaps opened,
// read, enumerated and held through LockServer, then everything released in random order.
void MakeParsers(const refhost::LoadedModule& module, const std::vector<uint8_t>& bytes,
                 unsigned seed, std::atomic<bool>& go, Tally& tally) {
  std::mt19937 random(seed);
  auto source = refhost::MemoryByteSource::Create(bytes);
  auto allocator = refhost::RecordingAllocator::Create();
  while (!go) std::this_thread::yield();
  for (int i = 0; i < kFactoryIterations; ++i) {
    IClassFactory* factory = nullptr;
    if (module.DllGetClassObject(CLSID_AviParser, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory)) != S_OK ||
        !factory) {
      ++tally.failures;
      continue;
    }
    const bool locked = random() % 4 == 0;
    if (locked) factory->LockServer(TRUE);
    std::vector<std::function<void()>> releases;
    releases.push_back([factory, locked] {
      if (locked) factory->LockServer(FALSE);
      factory->Release();
    });
    IContainerParser* parser = nullptr;
    if (factory->CreateInstance(nullptr, IID_IContainerParser, reinterpret_cast<void**>(&parser)) !=
            S_OK ||
        !parser) {
      ++tally.failures;
    } else {
      releases.push_back([parser] { parser->Release(); });
      if (random() % 2) {
        if (parser->Open(source.Get(), 0, nullptr, allocator.Get()) != S_OK) ++tally.failures;
        for (int k = 0; k < 3; ++k) {
          if (delivery_test::ReadOne(parser).hr == S_OK) ++tally.packets;
        }
        IEnumUnknown* tracks = nullptr;
        if (parser->GetTracks(&tracks) == S_OK && tracks) {
          releases.push_back([tracks] { tracks->Release(); });
          IUnknown* track = nullptr;
          if (tracks->Next(1, &track, nullptr) == S_OK && track) {
            releases.push_back([track] { track->Release(); });
          }
        }
      }
    }
    std::shuffle(releases.begin(), releases.end(), random);
    for (const std::function<void()>& release : releases) release();
  }
  if (allocator->LivePackets() != 0) ++tally.failures;
}

// The module file copied into a folder of its own: loaded from there it is a module of its
// own, with an empty class table, even where the loader keeps an unloaded module mapped
// (on Linux a module with unique symbols is never unmapped).
class ModuleCopy {
 public:
  explicit ModuleCopy(int round) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() /
              ("avi-reliability-" + std::to_string(ticks) + "-" + std::to_string(round));
    std::filesystem::create_directories(folder_);
    file_ = folder_ / refhost::ModuleFileName();
    std::filesystem::copy_file(
        std::filesystem::u8path(refhost::ProgramFolder() + refhost::ModuleFileName()), file_);
  }
  ~ModuleCopy() {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }
  ModuleCopy(const ModuleCopy&) = delete;
  ModuleCopy& operator=(const ModuleCopy&) = delete;
  std::string Path() const { return file_.u8string(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

TEST(FactoryConcurrency, ParsersMadeAndDestroyedInParallelThroughTheClassFactory) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 16, 16));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  for (int i = 0; i < 10; ++i) builder.AddPacket(0, 30 + i).AddPacket(1, 320);
  const std::vector<uint8_t> bytes = builder.WithIdx1().Build().Vector();
  Tally tally;
  for (int round = 0; round < kFactoryRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const ModuleCopy copy(round);
    const long live = platform::LiveAllocations();
    refhost::LoadedModule module;
    ASSERT_TRUE(module.Load(copy.Path())) << module.Error();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kFactoryThreads; ++t) {
      threads.emplace_back(MakeParsers, std::cref(module), std::cref(bytes),
                           static_cast<unsigned>(round * 100 + t), std::ref(go), std::ref(tally));
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
#ifndef _WIN32
    // On Linux the module shares the test's heap: of all the objects made, only the class
    // table's one factory is left. avi.dll keeps a heap count of its own.
    EXPECT_EQ(platform::LiveAllocations(), live + 1);
#else
    (void)live;
#endif
    module.Unload();
  }
  EXPECT_EQ(tally.failures.load(), 0);
  EXPECT_GT(tally.packets.load(), 0);
  std::cout << "[ reliability ] class factory: " << kFactoryRounds << " module loads x "
            << kFactoryThreads << " threads x " << kFactoryIterations << " parsers" << std::endl;
}

}  // namespace
