// The reference host's byte sources answer as a host does; parser tests lean on every case
// here (past-the-end reads, hints, the scripted source's cap, failures and log).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "refhost/file_source.h"
#include "refhost/memory_source.h"
#include "refhost/read_ahead_source.h"
#include "refhost/scripted_source.h"
#include "support/avi_builder.h"
#include "support/temp_file.h"

namespace {

using refhost::FileByteSource;
using refhost::MemoryByteSource;
using refhost::ReadCall;
using refhost::ScriptedByteSource;

// Built once and returned by reference, so the sources and the expected values come from the same
// 100 bytes, and the reading threads can share them without copying.
const std::vector<uint8_t>& Content() {
  static const std::vector<uint8_t> bytes = fixture::Pattern(100, 1).Vector();
  return bytes;
}

// One source of each kind over Content(), behind the interface a parser sees.
struct SourceKind {
  const char* name;
  // The file-backed kinds put their temporary file into the caller's pointer, because it has to
  // outlive this call and stay in place while the source is in use. The other kinds leave the
  // pointer null.
  std::function<ComPtr<IByteSource>(std::unique_ptr<TempFile>& file)> make;
};

// Gives each kind's own pointer type the one return type that the table's std::function expects.
template <class T>
ComPtr<IByteSource> AsSource(const ComPtr<T>& source) {
  ComPtr<IByteSource> out;
  out.Assign(source.Get());
  return out;
}

const SourceKind kSources[] = {
    {"Memory",
     [](std::unique_ptr<TempFile>&) { return AsSource(MemoryByteSource::Create(Content())); }},
    {"Scripted",
     [](std::unique_ptr<TempFile>&) { return AsSource(ScriptedByteSource::Create(Content())); }},
    {"File",
     [](std::unique_ptr<TempFile>& file) {
       file = std::make_unique<TempFile>(Content());
       return AsSource(FileByteSource::Open(file->Path()));
     }},
    {"ReadAheadOverFile",
     [](std::unique_ptr<TempFile>& file) {
       file = std::make_unique<TempFile>(Content());
       // This local pointer ends with the lambda, so the read-ahead source can count only on a
       // reference it holds itself.
       ComPtr<FileByteSource> plain = FileByteSource::Open(file->Path());
       return AsSource(refhost::ReadAheadByteSource::Create(plain.Get()));
     }},
};

// Runs each test body once per entry of kSources. Members are destroyed in reverse order, so
// source_ lets go of the file before file_ is destroyed.
class ByteSourceTest : public testing::TestWithParam<SourceKind> {
 protected:
  void SetUp() override {
    // Done here and not in a constructor because ASSERT_TRUE returns from the function it is in; a
    // fatal failure in SetUp also keeps the test body from running.
    source_ = GetParam().make(file_);
    ASSERT_TRUE(source_);
  }
  std::unique_ptr<TempFile> file_;
  ComPtr<IByteSource> source_;
};

TEST_P(ByteSourceTest, DeliversWhatThereIsWithSuccess) {
  struct Case {
    ULONGLONG position;
    ULONG wanted;
    ULONG delivered;
  };
  // Two rows aim at arithmetic slips. 0xFFFFFFFFFFFFFFF0 + 32 wraps to 16, which would look like
  // an end inside the data, and 2^32 cut to 32 bits would become position 0 and deliver a byte.
  const Case cases[] = {
      {0, 10, 10},    {37, 63, 63},       {95, 10, 5}, {99, 1, 1},
      {100, 10, 0},   {1000, 10, 0},      {50, 0, 0},  {0xFFFFFFFFFFFFFFF0ull, 32, 0},
      {0, 4096, 100}, {1ull << 32, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.position) + " wanting " + std::to_string(c.wanted));
    // The eight spare bytes reveal a write past the wanted length. They also keep data() non-null
    // when nothing is wanted, so that row is a read of zero bytes into a real buffer and not a
    // hint.
    std::vector<uint8_t> out(c.wanted + 8, 0xCC);
    ULONG length = c.wanted;
    ASSERT_EQ(source_->ReadAt(c.position, out.data(), &length), S_OK);
    ASSERT_EQ(length, c.delivered);
    for (ULONG i = 0; i < c.delivered; ++i) ASSERT_EQ(out[i], Content()[c.position + i]);
    // Not a byte past what was delivered is touched.
    for (size_t i = c.delivered; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC);
  }
}

// However far past the end a read lies, it is a short read with S_OK on both systems: a file
// system refuses positions beyond what it can hold (ext4 above 2^44), and Windows answered
// them with ERROR_INVALID_PARAMETER where pread delivers nothing.
TEST_P(ByteSourceTest, AReadAtOrPastTheEndIsShortWhereverItLies) {
  // The largest signed 64-bit value. The rows below place a read's start or its end on either side
  // of it, where a conversion to a signed file offset would turn negative.
  constexpr ULONGLONG kLargest = 0x7FFFFFFFFFFFFFFFull;  // 2^63 - 1
  struct Case {
    const char* what;
    ULONGLONG position;
    ULONG wanted;
    ULONG delivered;
  };
  // In the last row the end wraps: 0xFFFFFFFFFFFFFFFC + 16 is 12, so comparing only the computed
  // end with the size would take the read for one near the start.
  const Case cases[] = {
      {"from the start", 0, 16, 16},
      {"straddling the end", 90, 20, 10},
      {"at the end", 100, 16, 0},
      {"just past the end", 101, 16, 0},
      {"at 2^54", 1ull << 54, 2048, 0},
      {"near 2^54, as a far index base makes it", (1ull << 54) + 0x1234, 100000, 0},
      {"its end past 2^63", kLargest - 8, 64, 0},
      {"at 2^63 - 1", kLargest, 1, 0},
      {"at 2^63 - 1, long", kLargest, 65536, 0},
      {"at 2^63", kLargest + 1, 16, 0},
      {"its end wrapping past 2^64", 0xFFFFFFFFFFFFFFFCull, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(c.wanted, 0xCC);
    ULONG length = c.wanted;
    ASSERT_EQ(source_->ReadAt(c.position, out.data(), &length), S_OK);
    ASSERT_EQ(length, c.delivered);
    for (ULONG i = 0; i < c.delivered; ++i) ASSERT_EQ(out[i], Content()[c.position + i]);
  }
  // A far read leaves the source as it was: the next near one is whole.
  uint8_t first[4] = {};
  ULONG length = sizeof first;
  ASSERT_EQ(source_->ReadAt(0, first, &length), S_OK);
  EXPECT_EQ(length, sizeof first);
  EXPECT_EQ(first[3], Content()[3]);
}
// A hint is a null buffer with a length of zero. It succeeds inside the data, at its end and far
// beyond it, but the length pointer itself is required.
TEST_P(ByteSourceTest, AHintDeliversNothingAndSucceeds) {
  for (ULONGLONG position : {0ull, 50ull, 100ull, 1ull << 40}) {
    ULONG length = 0;
    EXPECT_EQ(source_->ReadAt(position, nullptr, &length), S_OK);
    EXPECT_EQ(length, 0u);
  }
  EXPECT_EQ(source_->ReadAt(0, nullptr, nullptr), E_POINTER);
}

TEST_P(ByteSourceTest, ConcurrentReadsEachGetTheirOwnBytes) {
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread changes only its own element, so no lock is
  // needed; the totals are read only after every join.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &mismatches] {
      for (int round = 0; round < 200; ++round) {
        // Steps of 7 modulo 100 reach every start position, each twice in 200 rounds, with the
        // threads offset by 31 from one another. Starts above 84 give short reads, so the check
        // below goes by the returned length.
        const ULONG position = static_cast<ULONG>((t * 31 + round * 7) % 100);
        uint8_t out[16];
        ULONG length = sizeof out;
        if (FAILED(source_->ReadAt(position, out, &length))) ++mismatches[t];
        for (ULONG i = 0; i < length; ++i) {
          if (out[i] != Content()[position + i]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

INSTANTIATE_TEST_SUITE_P(Sources, ByteSourceTest, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<SourceKind>& p) {
                           // GoogleTest puts this into the test's name, so the names in kSources
                           // must be unique and free of spaces and punctuation.
                           return std::string(p.param.name);
                         });

TEST(FileByteSource, CountsCallsAndHintsAndFailsToOpenWhatIsNotThere) {
  TempFile file(Content());
  ComPtr<FileByteSource> source = FileByteSource::Open(file.Path());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Size(), 100u);
  uint8_t out[8];
  ULONG length = sizeof out;
  source->ReadAt(96, out, &length);
  length = 0;
  source->ReadAt(0, nullptr, &length);
  // The hint counts as a call as well. Only 4 bytes are delivered because the read of 8 starts at
  // 96 of 100.
  EXPECT_EQ(source->Counters().Calls(), 2u);
  EXPECT_EQ(source->Counters().Hints(), 1u);
  EXPECT_EQ(source->Counters().BytesDelivered(), 4u);

  HRESULT error = S_OK;
  EXPECT_FALSE(FileByteSource::Open(file.Path() + ".missing", &error));
  EXPECT_TRUE(FAILED(error));
}

// The log, as tests read it: position, wanted, delivered, hint, result.
std::vector<std::string> Describe(const std::vector<ReadCall>& calls) {
  std::vector<std::string> out;
  for (const ReadCall& c : calls) {
    char text[96];
    // The result goes through uint32_t first: where unsigned long has 64 bits, a negative HRESULT
    // would otherwise be sign-extended and print as sixteen digits instead of eight.
    std::snprintf(
        text, sizeof text, "%llu %lu->%lu%s %08lX", static_cast<unsigned long long>(c.position),
        static_cast<unsigned long>(c.requested), static_cast<unsigned long>(c.delivered),
        c.hint ? " hint" : "", static_cast<unsigned long>(static_cast<uint32_t>(c.result)));
    out.push_back(text);
  }
  return out;
}

// Wanting 0 bytes passes a null buffer, which turns the call into a hint. The return value is the
// length as the source left it, and the result is stored only if the caller asks for it.
ULONG Read(ScriptedByteSource& source, ULONGLONG position, ULONG wanted, HRESULT* hr = nullptr) {
  std::vector<uint8_t> out(wanted);
  ULONG length = wanted;
  const HRESULT result = source.ReadAt(position, wanted ? out.data() : nullptr, &length);
  if (hr) *hr = result;
  return length;
}

TEST(ScriptedByteSource, PlaysItsScriptCountingHintsAsCalls) {
  ComPtr<ScriptedByteSource> source = ScriptedByteSource::Create(Content());
  source->SetMaxPerCall(16);
  // Call numbers start at 0 and the hint takes number 1, so this hits the third Read and the short
  // delivery hits the fourth.
  source->FailAtCall(2, E_ABORT);
  source->ShortAtCall(3, 5);
  Read(*source.Get(), 0, 40);   // capped
  Read(*source.Get(), 0, 0);    // a hint is call 1
  Read(*source.Get(), 10, 4);   // fails
  Read(*source.Get(), 90, 40);  // short, below the cap
  Read(*source.Get(), 90, 40);  // capped, then the end
  EXPECT_EQ(Describe(source->Calls()), (std::vector<std::string>{
                                           "0 40->16 00000000",
                                           "0 0->0 hint 00000000",
                                           "10 4->0 80004004",
                                           "90 40->5 00000000",
                                           "90 40->10 00000000",
                                       }));

  // A fresh log numbers from 0 again, so a failure can be aimed at the next call.
  source->ResetLog();
  // Numbering has restarted, so calls 2 and 3 come round again below; clearing drops the entries
  // set for them earlier.
  source->ClearScript();
  source->FailAtCall(0, E_FAIL);
  HRESULT hr = S_OK;
  EXPECT_EQ(Read(*source.Get(), 0, 8, &hr), 0u);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(Read(*source.Get(), 0, 8, &hr), 8u);
  EXPECT_EQ(hr, S_OK);

  source->FailEveryCall(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  // With 0 wanted this is a hint, and it fails like any other call.
  for (ULONG wanted : {8u, 0u}) {
    EXPECT_EQ(Read(*source.Get(), 0, wanted, &hr), 0u);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
  // Failed calls are logged too: two from the single failure and its retry, two from this loop.
  EXPECT_EQ(source->CallCount(), 4u);
}

}  // namespace
