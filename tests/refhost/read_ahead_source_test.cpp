// The read-ahead source answers every read exactly as the source below it, read fully, would:
// each pattern below runs through both and the answers are compared byte for byte, under
// scripts of short deliveries, failures and a failing heap. Then what the window pulls from
// below: little for scattered reads, large windows for sequential ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap_testing.h"
#include "refhost/com_object.h"
#include "refhost/file_source.h"
#include "refhost/read_ahead_source.h"
#include "refhost/scripted_source.h"
#include "support/avi_builder.h"
#include "support/temp_file.h"

namespace {

using refhost::ReadAheadByteSource;
using refhost::ScriptedByteSource;

constexpr ULONG kWindow = ReadAheadByteSource::kMaxWindow;
const HRESULT kReadFault = static_cast<HRESULT>(0x8007001E);  // ERROR_READ_FAULT

// size bytes that begin at base of the address space, each a function of its position, with
// nothing stored: positions past 2^32 and just below 2^64 are as cheap as the first ones.
class PositionedSource final : public refhost::ComObject<IByteSource, IID_IByteSource> {
 public:
  static ComPtr<PositionedSource> Create(uint64_t base, uint64_t size) {
    ComPtr<PositionedSource> source;
    source.Attach(new PositionedSource(base, size));
    return source;
  }
  static uint8_t ByteAt(uint64_t p) {
    p ^= p >> 29;
    p *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint8_t>(p >> 56);
  }
  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override {
    if (!length) return E_POINTER;
    if (!destination) return *length == 0 ? S_OK : E_POINTER;
    uint8_t* out = static_cast<uint8_t*>(destination);
    ULONG count = 0;
    // The end is base + size, written so that it never wraps.
    while (count < *length && position + count >= base_ && position + count - base_ < size_ &&
           position + count >= position) {
      out[count] = ByteAt(position + count);
      ++count;
    }
    *length = count;
    return S_OK;
  }

 private:
  PositionedSource(uint64_t base, uint64_t size) : base_(base), size_(size) {}
  const uint64_t base_;
  const uint64_t size_;
};

struct Read {
  ULONGLONG position;
  ULONG length;  // 0 with hint: a read-ahead hint
  bool hint = false;
};

Read Hint(ULONGLONG position) { return Read{position, 0, true}; }

struct Answer {
  HRESULT result;
  std::vector<uint8_t> bytes;
  bool operator==(const Answer& other) const {
    return result == other.result && bytes == other.bytes;
  }
};

Answer Ask(IByteSource* source, const Read& read) {
  if (read.hint) {
    ULONG none = 0;
    return Answer{source->ReadAt(read.position, nullptr, &none), {}};
  }
  std::vector<uint8_t> out(read.length + 1u, 0xCC);
  ULONG length = read.length;
  const HRESULT hr = source->ReadAt(read.position, out.data(), &length);
  EXPECT_LE(length, read.length);
  out.resize(std::min<ULONG>(length, read.length));
  return Answer{hr, out};
}

// Reads of sizes from 1 byte to more than the window, in order from first, n of them.
std::vector<Read> Sequential(ULONGLONG first, int n, ULONG step) {
  std::vector<Read> reads;
  ULONGLONG at = first;
  for (int i = 0; i < n; ++i) {
    const ULONG length = 1 + (static_cast<ULONG>(i) * step) % 9000;
    reads.push_back({at, length});
    at += length + (i % 3 == 0 ? 8 : 0);  // a chunk header now and then
  }
  return reads;
}

struct Pattern {
  const char* name;
  uint64_t base;  // where the source's bytes begin
  uint64_t size;
  std::vector<Read> reads;
};

std::vector<Pattern> Patterns() {
  const uint64_t mib = 1u << 20;
  std::vector<Pattern> patterns;
  patterns.push_back({"sequential", 0, 4 * mib, Sequential(0, 800, 37)});
  patterns.push_back({"hinted gaps",
                      0,
                      4 * mib,
                      {{0, 100},
                       Hint(0x4000),
                       Hint(0x6000),
                       {0x9000, 300},
                       Hint(2 * mib),
                       {2 * mib + 0x7000, 5000},
                       Hint(2 * mib + 0x7000),
                       {2 * mib + 0x8400, 60},
                       Hint(4 * mib - 10),
                       {4 * mib - 10, 100},
                       Hint(9 * mib)}});
  patterns.push_back({"backward seeks",
                      0,
                      3 * mib,
                      {{2 * mib, 2000},
                       {2 * mib - 1000, 2000},
                       {100, 50},
                       {2 * mib + 500, 100},
                       {0, 1},
                       {2 * mib + 400, 200},
                       {2 * mib, 70000},
                       {1999999, 3}}});
  std::vector<Read> scattered;
  for (uint64_t i = 0; i < 60; ++i) {
    const uint64_t at = (i * 2654435761u) % (8 * mib);
    scattered.push_back({at, 24});
    scattered.push_back({at + 24, 1024});
    scattered.push_back({at + 24 + 1024, 1024});
  }
  patterns.push_back({"scattered small reads", 0, 9 * mib, scattered});
  patterns.push_back({"across the window's edge",
                      0,
                      3 * mib,
                      {{0, 10},
                       {ReadAheadByteSource::kMinWindow - 5, 10},
                       {3 * ReadAheadByteSource::kMinWindow - 3, 6000},
                       Hint(mib),
                       {mib + kWindow - 100, 200},
                       {mib + 10, kWindow},
                       {mib + kWindow - 1, ReadAheadByteSource::kDirect - 1},
                       {mib + 2 * kWindow - 1, ReadAheadByteSource::kDirect}}});
  patterns.push_back({"large payloads",
                      0,
                      8 * mib,
                      {{0, 100},
                       {100, 200000},
                       {200100, 8},
                       {200108, 57600},
                       {257708, 8},
                       {257716, 57600},
                       {60, 300000},
                       {5 * mib, 3 * mib}}});
  patterns.push_back({"the end of the data",
                      0,
                      100000,
                      {{99990, 10},
                       {99990, 20},
                       {99999, 1},
                       {100000, 1},
                       {100000, 0},
                       {99000, 40000},
                       {50000, 60000},
                       {123456, 5},
                       Hint(99999),
                       {99998, 5},
                       {0, 100001}}});
  const uint64_t past32 = (uint64_t{1} << 32) - 3000;
  patterns.push_back({"past 2^32", past32, 3 * mib, Sequential(past32, 300, 53)});
  const uint64_t top = ~uint64_t{0};
  patterns.push_back({"near 2^64",
                      top - 2 * mib,
                      2 * mib + 1,
                      {{top - 2 * mib, 100},
                       {top - mib, 1000},
                       {top - 500, 1000},
                       {top - 1, 1},
                       {top, 1},
                       {top, 4},
                       {top - 70000, 100000},
                       Hint(top - 2),
                       {top - 3, 3},
                       {top - 4000, 8000},
                       {top - 2 * mib - 50, 100}}});
  return patterns;
}

// The source below: the pattern's bytes through a script, or as they are.
struct Below {
  ComPtr<IByteSource> source;
  ComPtr<ScriptedByteSource> scripted;  // set when the bytes fit in memory
};

Below MakeBelow(const Pattern& pattern) {
  Below below;
  if (pattern.base == 0 && pattern.size <= (16u << 20)) {
    static std::vector<uint8_t> bytes;
    for (uint64_t p = bytes.size(); p < pattern.size; ++p)
      bytes.push_back(PositionedSource::ByteAt(p));
    below.scripted = ScriptedByteSource::Create(
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(pattern.size)));
    below.source.Assign(below.scripted.Get());
  } else {
    below.source.Assign(PositionedSource::Create(pattern.base, pattern.size).Get());
  }
  return below;
}

// What a plain source answers: the bytes there are, S_OK.
Answer Plain(const Pattern& pattern, const Read& read) {
  Answer answer{S_OK, {}};
  for (ULONG i = 0; i < read.length; ++i) {
    const uint64_t at = read.position + i;
    if (at < read.position || at < pattern.base || at - pattern.base >= pattern.size) break;
    answer.bytes.push_back(PositionedSource::ByteAt(at));
  }
  return answer;
}

std::string Describe(const Read& read, size_t index) {
  return "read " + std::to_string(index) + (read.hint ? " hint at " : " at ") +
         std::to_string(read.position) + " of " + std::to_string(read.length);
}

TEST(ReadAheadSource, AnswersEveryPatternAsThePlainSource) {
  struct Script {
    const char* name;
    ULONG maxPerCall;  // 0: none
    bool shortCalls;   // every fifth call below delivers at most 100 bytes
  };
  const Script scripts[] = {{"no script", 0, false},
                            {"at most 1000 bytes a call", 1000, false},
                            {"at most 7 bytes a call", 7, false},
                            {"short calls", 0, true}};
  for (const Pattern& pattern : Patterns()) {
    for (const Script& script : scripts) {
      SCOPED_TRACE(std::string(pattern.name) + ", " + script.name);
      Below below = MakeBelow(pattern);
      if (!below.scripted && script.maxPerCall + script.shortCalls != 0) continue;
      if (below.scripted) {
        below.scripted->SetMaxPerCall(script.maxPerCall);
        if (script.shortCalls) {
          for (size_t call = 0; call < 2000; call += 5) below.scripted->ShortAtCall(call, 100);
        }
      }
      ComPtr<ReadAheadByteSource> source = ReadAheadByteSource::Create(below.source.Get());
      ASSERT_TRUE(source);
      for (size_t i = 0; i < pattern.reads.size(); ++i) {
        const Read& read = pattern.reads[i];
        SCOPED_TRACE(Describe(read, i));
        const Answer expected = read.hint ? Answer{S_OK, {}} : Plain(pattern, read);
        ASSERT_EQ(Ask(source.Get(), read), expected);
      }
    }
  }
}

TEST(ReadAheadSource, AFailureBelowFailsOneReadAndLeavesNothingStale) {
  // The failure comes at each call below in turn; every other read still gets the right bytes,
  // however the window stood when the refill failed.
  for (const Pattern& pattern : Patterns()) {
    Below probe = MakeBelow(pattern);
    if (!probe.scripted) continue;
    ComPtr<ReadAheadByteSource> counting = ReadAheadByteSource::Create(probe.source.Get());
    for (const Read& read : pattern.reads) Ask(counting.Get(), read);
    const size_t callsBelow = probe.scripted->CallCount();
    for (size_t failing = 0; failing < callsBelow; ++failing) {
      SCOPED_TRACE(std::string(pattern.name) + ", call " + std::to_string(failing) + " fails");
      probe.scripted->ClearScript();
      probe.scripted->ResetLog();
      probe.scripted->FailAtCall(failing, kReadFault);
      ComPtr<ReadAheadByteSource> source = ReadAheadByteSource::Create(probe.source.Get());
      int failures = 0;
      for (size_t i = 0; i < pattern.reads.size(); ++i) {
        const Read& read = pattern.reads[i];
        SCOPED_TRACE(Describe(read, i));
        const Answer got = Ask(source.Get(), read);
        const Answer expected = read.hint ? Answer{S_OK, {}} : Plain(pattern, read);
        if (got.result == kReadFault) {
          ++failures;
          // What came before the failure is the file's, as with a plain source.
          ASSERT_LE(got.bytes.size(), expected.bytes.size());
          ASSERT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), expected.bytes.begin()));
        } else {
          ASSERT_EQ(got, expected);
        }
      }
      // A failed hint's refill fails no read; a failed read's does.
      EXPECT_LE(failures, 1);
    }
  }
}

TEST(ReadAheadSource, ASourceThatFailsEveryCallFailsEveryReadUntilItRecovers) {
  Pattern pattern = Patterns()[0];
  Below below = MakeBelow(pattern);
  ComPtr<ReadAheadByteSource> source = ReadAheadByteSource::Create(below.source.Get());
  const Read first{0, 100};
  ASSERT_EQ(Ask(source.Get(), first), Plain(pattern, first));
  below.scripted->FailEveryCall(E_FAIL);
  const Read beyond{2u << 20, 100};
  EXPECT_EQ(Ask(source.Get(), beyond), (Answer{E_FAIL, {}}));
  EXPECT_EQ(Ask(source.Get(), Hint(3u << 20)), (Answer{S_OK, {}}));
  EXPECT_EQ(Ask(source.Get(), Read{3u << 20, 10}), (Answer{E_FAIL, {}}));
  below.scripted->ClearScript();
  EXPECT_EQ(Ask(source.Get(), beyond), Plain(pattern, beyond));
  EXPECT_EQ(Ask(source.Get(), first), Plain(pattern, first));
}

TEST(ReadAheadSource, AWindowTheHeapRefusesIsAFailureCode) {
  Pattern pattern = Patterns()[0];
  Below below = MakeBelow(pattern);
  ComPtr<ReadAheadByteSource> source = ReadAheadByteSource::Create(below.source.Get());
  const Read read{1000, 100};
  platform::FailAllocations(0, true);
  const Answer refused = Ask(source.Get(), read);
  platform::StopFailingAllocations();
  EXPECT_EQ(refused, (Answer{E_OUTOFMEMORY, {}}));
  // A read of a large payload needs no window.
  const Read large{0, 100000};
  platform::FailAllocations(0, true);
  const Answer direct = Ask(source.Get(), large);
  platform::StopFailingAllocations();
  EXPECT_EQ(direct, Plain(pattern, large));
  EXPECT_EQ(Ask(source.Get(), read), Plain(pattern, read));
}

// What each refill asked of the source below, for the reads of a pattern.
std::vector<ULONG> RefillSizes(const Pattern& pattern) {
  Below below = MakeBelow(pattern);
  ComPtr<ReadAheadByteSource> source = ReadAheadByteSource::Create(below.source.Get());
  for (const Read& read : pattern.reads) Ask(source.Get(), read);
  std::vector<ULONG> sizes;
  for (const refhost::ReadCall& call : below.scripted->Calls()) sizes.push_back(call.requested);
  return sizes;
}

TEST(ReadAheadSource, TheWindowFollowsThePatternOfReads) {
  const std::vector<Pattern> patterns = Patterns();
  // Sequential reads grow the window to its largest and then cost a refill per window.
  const std::vector<ULONG> sequential = RefillSizes(patterns[0]);
  ASSERT_FALSE(sequential.empty());
  EXPECT_EQ(sequential.front(), ReadAheadByteSource::kMinWindow);
  EXPECT_EQ(sequential.back(), kWindow);
  EXPECT_LE(sequential.size(), 12u) << testing::PrintToString(sequential);
  // Scattered small reads of an open pull a small window each, never a large one.
  for (const ULONG size : RefillSizes(patterns[3])) {
    EXPECT_LE(size, 2 * ReadAheadByteSource::kMinWindow);
  }
  // A hint outside the window pulls a large one; a payload of kDirect bytes or more goes
  // straight into its buffer.
  Pattern hinted{"hint", 0, 4u << 20, {Hint(5000), {6000, 10}, {2u << 20, 100000}}};
  const std::vector<ULONG> hintedSizes = RefillSizes(hinted);
  EXPECT_EQ(hintedSizes, (std::vector<ULONG>{kWindow, 100000}));
  // A read the window is too small for, yet below kDirect, costs one refill of its own size,
  // not one for each size the window would double through: a compressed frame of 20 KB
  // after an audio chunk elsewhere.
  const ULONG justBelowDirect = ReadAheadByteSource::kDirect - 1;
  Pattern wide{"wide", 0, 4u << 20, {{1u << 20, 20000}, {3u << 20, justBelowDirect}}};
  EXPECT_EQ(RefillSizes(wide), (std::vector<ULONG>{20000, justBelowDirect}));
}

TEST(ReadAheadSource, AnswersAsTheFileSourceBelowIt) {
  const std::vector<uint8_t> bytes = fixture::Pattern(3u << 20, 7).Vector();
  TempFile file(bytes);
  ComPtr<refhost::FileByteSource> plain = refhost::FileByteSource::Open(file.Path());
  ASSERT_TRUE(plain);
  ComPtr<ReadAheadByteSource> source = ReadAheadByteSource::Create(plain.Get());
  std::vector<Read> reads = Sequential(0, 700, 41);
  const std::vector<Read> more = {{3u << 20, 10}, {(3u << 20) - 5, 100}, {1, 2u << 20},
                                  Hint(5),        {~0ull - 4, 8},        {1u << 31, 4}};
  reads.insert(reads.end(), more.begin(), more.end());
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(Describe(reads[i], i));
    ASSERT_EQ(Ask(source.Get(), reads[i]), Ask(plain.Get(), reads[i]));
  }
}

TEST(ReadAheadSource, ThreadsSharingOneSourceEachGetTheirOwnBytes) {
  const Pattern pattern{"threads", 0, 4u << 20, {}};
  Below below = MakeBelow(pattern);
  ComPtr<ReadAheadByteSource> source = ReadAheadByteSource::Create(below.source.Get());
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread reads its own part in order, so that their windows keep displacing
      // each other's.
      for (const Read& read : Sequential((static_cast<uint64_t>(t) << 20) - t, 150, 13 + t)) {
        if (!(Ask(source.Get(), read) == Plain(pattern, read))) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
