// ReadPacket when the host's objects fail and when the index points where the file has no
// data: the failure is returned as it came (or as E_FAIL for a short read), the packet is
// released, the cursors and readAheadEnd stay (but for the empty chunks passed over on the
// way, which stay passed over), and the next call retries the same chunk.
// No packet is ever written past the size its allocation asked for.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "delivery/delivery_harness.h"
#include "refhost/com_object.h"
#include "refhost/packet.h"
#include "support/avi_builder.h"

namespace {

using delivery_test::Delivered;
using delivery_test::ReadOne;
using fixture::AviFileBuilder;
using fixture::BuiltAvi;

constexpr HRESULT kReadFault = static_cast<HRESULT>(0x8007001EL);  // ERROR_READ_FAULT
constexpr HRESULT kNoMemory = E_OUTOFMEMORY;

// Video of three chunks (40, 30 and 20 bytes) and PCM audio of one, indexed by "idx1".
BuiltAvi ThreeVideoChunks() {
  AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("DIB ", 16, 16, 1, 25));
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  builder.AddPacket(video, 40).AddPacket(audio, 16).AddPacket(video, 30, false);
  builder.AddPacket(video, 20, false);
  return builder.WithIdx1().Build();
}

struct Cursors {
  std::vector<uint32_t> next;
  uint64_t readAheadEnd;
  bool operator==(const Cursors& o) const {
    return next == o.next && readAheadEnd == o.readAheadEnd;
  }
};

Cursors CursorsOf(AviParser& avi) {
  Cursors c{{}, avi.parsed.readAheadEnd};
  for (const StreamInfo& info : avi.parsed.streams) c.next.push_back(info.nextPacket);
  return c;
}

struct HostFailure {
  const char* name;
  std::function<void(OpenedFile&)> arm;
  HRESULT hr;
};

class HostFailures : public ::testing::TestWithParam<HostFailure> {};

TEST_P(HostFailures, ReturnedWithThePacketReleasedAndRetriedOnTheNextCall) {
  const HostFailure& c = GetParam();
  const BuiltAvi built = ThreeVideoChunks();
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);
  // The first packet (video 0) goes through, the failure hits the second (audio 0).
  ASSERT_EQ(ReadOne(file.parser.Get()).hr, S_OK);
  const Cursors before = CursorsOf(file.Avi());
  file.source->ResetLog();
  file.allocator->ResetLog();
  c.arm(file);

  IPacketSample* const sentinel = reinterpret_cast<IPacketSample*>(uintptr_t{0x5EED});
  IPacketSample* out = sentinel;
  EXPECT_EQ(file.parser->ReadPacket(0, &out), c.hr);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(file.allocator->LivePackets(), 0);
  EXPECT_TRUE(CursorsOf(file.Avi()) == before);

  file.source->ClearScript();
  file.allocator->ClearScript();
  const Delivered retry = ReadOne(file.parser.Get());
  ASSERT_EQ(retry.hr, S_OK);
  EXPECT_EQ(retry.track, 1u);
  EXPECT_EQ(retry.data, built.PacketsOf(1)[0].payload.Vector());
  EXPECT_EQ(file.allocator->LivePackets(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostFailures,
    ::testing::Values(
        HostFailure{"AllocatorFails", [](OpenedFile& f) { f.allocator->FailAtCall(0, kNoMemory); },
                    kNoMemory},
        HostFailure{"AllocatorFailsButHandsOutAPacket",
                    [](OpenedFile& f) { f.allocator->FailAtCall(0, E_UNEXPECTED, true); },
                    E_UNEXPECTED},
        HostFailure{"AllocatorSucceedsWithoutAPacket",
                    [](OpenedFile& f) { f.allocator->FailAtCall(0, S_OK, false); }, E_FAIL},
        HostFailure{"GetPointerFails",
                    [](OpenedFile& f) { f.allocator->SetGetPointerResult(E_ACCESSDENIED); },
                    E_ACCESSDENIED},
        HostFailure{"SourceFails", [](OpenedFile& f) { f.source->FailEveryCall(kReadFault); },
                    kReadFault},
        HostFailure{"SourceDeliversShort", [](OpenedFile& f) { f.source->SetMaxPerCall(15); },
                    E_FAIL},
        HostFailure{"SourceDeliversNothing", [](OpenedFile& f) { f.source->ShortAtCall(0, 0); },
                    E_FAIL}),
    [](const ::testing::TestParamInfo<HostFailure>& p) { return std::string(p.param.name); });

TEST(ReadPacketHostObjects, EmptyChunksBeforeAFailedPacketStayPassedOver) {
  // Video of 10, 0, 0 and 10 bytes: the empty chunks are passed over before the allocator is
  // asked for the last one, so its failure leaves the cursor on the last chunk.
  AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("DIB ", 16, 16, 1, 25));
  builder.AddPacket(video, 10).AddPacket(video, 0, false).AddPacket(video, 0, false);
  builder.AddPacket(video, 10, false);
  const BuiltAvi built = builder.WithIdx1().Build();
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);
  ASSERT_EQ(ReadOne(file.parser.Get()).hr, S_OK);
  const uint64_t readAheadEnd = file.Avi().parsed.readAheadEnd;
  file.allocator->ResetLog();
  file.allocator->FailAtCall(0, kNoMemory);

  IPacketSample* out = nullptr;
  EXPECT_EQ(file.parser->ReadPacket(0, &out), kNoMemory);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, 3u);
  EXPECT_EQ(file.Avi().parsed.readAheadEnd, readAheadEnd);

  file.allocator->ClearScript();
  const Delivered retry = ReadOne(file.parser.Get());
  ASSERT_EQ(retry.hr, S_OK);
  EXPECT_EQ(retry.start, 120 * delivery_test::kMs);
  EXPECT_EQ(retry.data, built.PacketsOf(video)[3].payload.Vector());
  EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, 4u);
}

// A packet whose GetPointer succeeds without a buffer; it counts the live ones.
class BufferlessPacket final
    : public refhost::ComObject<IPacketSample, IID_IPacketSample, refhost::Packet> {
 public:
  static std::atomic<int> live;
  BufferlessPacket() { ++live; }
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
    *buffer = nullptr;
    return S_OK;
  }

 private:
  ~BufferlessPacket() override { --live; }
};
std::atomic<int> BufferlessPacket::live{0};

class BufferlessAllocator final
    : public refhost::ComObject<IPacketAllocator, IID_IPacketAllocator> {
 public:
  HRESULT STDMETHODCALLTYPE AllocatePacket(ULONG, ULONG, IPacketSample** packet) override {
    *packet = new BufferlessPacket();
    return S_OK;
  }
};

TEST(ReadPacketHostObjects, PacketWithoutABufferIsRefusedAndReleased) {
  const BuiltAvi built = ThreeVideoChunks();
  auto source = refhost::ScriptedByteSource::Create(built.Vector());
  ComPtr<BufferlessAllocator> allocator;
  allocator.Attach(new BufferlessAllocator());
  ComPtr<IContainerParser> parser = NewParser();
  ASSERT_EQ(parser->Open(source.Get(), 0, nullptr, allocator.Get()), S_OK);
  source->ResetLog();

  IPacketSample* out = nullptr;
  EXPECT_EQ(parser->ReadPacket(0, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(BufferlessPacket::live.load(), 0);
  EXPECT_EQ(source->CallCount(), 0u);
  EXPECT_EQ(static_cast<AviParser*>(parser.Get())->parsed.streams[0].nextPacket, 0u);
}

// A source that, once armed, says it delivered one byte more than it was asked for.
class OverReportingSource final : public refhost::ComObject<IByteSource, IID_IByteSource> {
 public:
  explicit OverReportingSource(std::vector<uint8_t> bytes)
      : inner_(refhost::ScriptedByteSource::Create(std::move(bytes))) {}
  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override {
    const HRESULT hr = inner_->ReadAt(position, destination, length);
    if (armed && destination && SUCCEEDED(hr)) ++*length;
    return hr;
  }
  bool armed = false;

 private:
  ComPtr<refhost::ScriptedByteSource> inner_;
};

TEST(ReadPacketHostObjects, SourceClaimingMoreThanAskedIsAFailure) {
  const BuiltAvi built = ThreeVideoChunks();
  ComPtr<OverReportingSource> source;
  source.Attach(new OverReportingSource(built.Vector()));
  auto allocator = refhost::RecordingAllocator::Create();
  ComPtr<IContainerParser> parser = NewParser();
  ASSERT_EQ(parser->Open(source.Get(), 0, nullptr, allocator.Get()), S_OK);
  AviParser& avi = *static_cast<AviParser*>(parser.Get());
  const Cursors before = CursorsOf(avi);
  source->armed = true;

  IPacketSample* out = nullptr;
  EXPECT_EQ(parser->ReadPacket(0, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(allocator->LivePackets(), 0);
  EXPECT_TRUE(CursorsOf(avi) == before);
}

// Keeps a reference on every packet it hands out, so that a test can look at packets the
// parser released after a failure.
class KeepingAllocator final : public refhost::ComObject<IPacketAllocator, IID_IPacketAllocator> {
 public:
  HRESULT STDMETHODCALLTYPE AllocatePacket(ULONG context, ULONG size,
                                           IPacketSample** packet) override {
    const HRESULT hr = inner_->AllocatePacket(context, size, packet);
    if (*packet) {
      kept.emplace_back();
      kept.back().Assign(*packet);
    }
    return hr;
  }
  std::vector<ComPtr<IPacketSample>> kept;

 private:
  ComPtr<refhost::RecordingAllocator> inner_ = refhost::RecordingAllocator::Create();
};

// The base file with one field of one "idx1" entry changed: entries are 16 bytes after the
// chunk's 8-byte header, {id, flags, offset, size}. Entry 0 (video 0) stays as it is, since
// the open probes it to settle the offsets' base.
struct BadEntry {
  const char* name;
  size_t entry;
  size_t field;  // 8 offset, 12 size
  uint32_t value;
  HRESULT hr;  // of the call that reaches the entry
};

class BadIndexEntries : public ::testing::TestWithParam<BadEntry> {};

TEST_P(BadIndexEntries, FailWithoutReadingIntoTheWrongMemory) {
  const BadEntry& c = GetParam();
  BuiltAvi built = ThreeVideoChunks();
  built.bytes.PatchLe32(*built.idx1Position + 8 + 16 * c.entry + c.field, c.value);
  auto source = refhost::ScriptedByteSource::Create(built.Vector());
  ComPtr<KeepingAllocator> allocator;
  allocator.Attach(new KeepingAllocator());
  ComPtr<IContainerParser> parser = NewParser();
  ASSERT_EQ(parser->Open(source.Get(), 0, nullptr, allocator.Get()), S_OK);

  std::vector<HRESULT> results;
  for (int i = 0; i < 6; ++i) {
    IPacketSample* out = nullptr;
    const HRESULT hr = parser->ReadPacket(0, &out);
    results.push_back(hr);
    if (out) out->Release();
    if (hr == S_FALSE) break;
  }
  // The damaged chunk (video 2, the fourth packet) fails again and again: the cursor stays
  // on it until the host seeks.
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, S_OK, c.hr, c.hr, c.hr}));
  for (const ComPtr<IPacketSample>& sample : allocator->kept) {
    refhost::RecordedPacket* packet = refhost::RecordedPacket::From(sample.Get());
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(packet->GuardIntact()) << packet->Serial();
    EXPECT_EQ(packet->RefCount(), 1);  // the parser kept none
  }
  // Whatever the index said, no read asked for more than the chunk's allocation.
  for (const refhost::ReadCall& call : source->Calls()) {
    EXPECT_LE(call.delivered, call.requested);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadIndexEntries,
    ::testing::Values(BadEntry{"OffsetPastTheEnd", 3, 8, 0x00FFFFF0, E_FAIL},
                      BadEntry{"OffsetNear4GiB", 3, 8, 0xFFFFFFF0, E_FAIL},
                      BadEntry{"SizeRunsPastTheEnd", 3, 12, 0x00100000, E_FAIL},
                      // Too big for the allocator, which says so.
                      BadEntry{"SizeOf2GiB", 3, 12, 0x7FFFFFFF, kNoMemory}),
    [](const ::testing::TestParamInfo<BadEntry>& p) { return std::string(p.param.name); });

}  // namespace
