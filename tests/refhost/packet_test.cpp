// The sample as both reference allocators hand it out: what a fresh packet reports, how
// SetTime, SetProperties and the single setters change its one state, its buffer, and its
// identity. aviprobe reads the pooled packets and the tests the recorded ones, so both must
// model the sample alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "refhost/packet_allocator.h"
#include "refhost/pooled_allocator.h"

namespace {

using refhost::PooledAllocator;
using refhost::PooledPacket;
using refhost::RecordedPacket;
using refhost::RecordingAllocator;

// DirectShow's code for a sample without times.
constexpr HRESULT kTimeNotSet = static_cast<HRESULT>(0x80040249L);
// Bits of dwSampleFlags that the discontinuity and preroll getters and setters work on.
constexpr DWORD kDiscontinuity = 0x2;
constexpr DWORD kPreroll = 0x4;

// Describes one allocator to the typed tests: how to create it, the packet class it makes, and the
// other allocator's packet class, whose From must reject these packets.
struct Recording {
  using Made = RecordedPacket;
  using Other = PooledPacket;
  static ComPtr<IPacketAllocator> Create() {
    ComPtr<IPacketAllocator> allocator;
    // Detach and Attach move the single reference from the concrete pointer to the interface
    // pointer, so the count stays at 1 and nothing leaks.
    allocator.Attach(RecordingAllocator::Create().Detach());
    return allocator;
  }
};

struct Pooled {
  using Made = PooledPacket;
  using Other = RecordedPacket;
  static ComPtr<IPacketAllocator> Create() {
    ComPtr<IPacketAllocator> allocator;
    allocator.Attach(PooledAllocator::Create().Detach());
    return allocator;
  }
};

// Runs every typed test once per kind. GoogleTest builds a new fixture for each test, so no test
// sees packets or pool contents left by another. The base class depends on the type parameter,
// which is why the test bodies reach these helpers through this->.
template <class Kind>
class PacketSemantics : public testing::Test {
 protected:
  // A packet of size bytes and the class behind it.
  ComPtr<IPacketSample> Make(ULONG size) {
    ComPtr<IPacketSample> sample;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Callers therefore check the returned pointer before using it.
    EXPECT_EQ(allocator_->AllocatePacket(0, size, sample.Receive()), S_OK);
    return sample;
  }
  static typename Kind::Made* Behind(IPacketSample* sample) { return Kind::Made::From(sample); }

  static PacketProperties Read(IPacketSample* sample) {
    PacketProperties record;
    // Filled with junk first, so that a byte GetProperties fails to write shows up as 0xCC instead
    // of passing for a real zero.
    std::memset(&record, 0xCC, sizeof(record));
    EXPECT_EQ(sample->GetProperties(sizeof(record), reinterpret_cast<BYTE*>(&record)), S_OK);
    return record;
  }

  // The record a new packet of size bytes over buffer reports.
  static PacketProperties Fresh(BYTE* buffer, ULONG size) {
    // All fields not set here are zero, so there are no flags, times, stream id or media type. For
    // size 100 both lActual and cbBuffer are 100: a fresh packet counts its whole buffer as valid
    // data.
    PacketProperties record = {};
    record.cbData = sizeof(record);
    record.lActual = static_cast<LONG>(size);
    record.pbBuffer = buffer;
    record.cbBuffer = static_cast<LONG>(size);
    return record;
  }

  // Compares field by field, so a failure names the field that differs.
  static void ExpectRecord(const PacketProperties& actual, const PacketProperties& expected) {
    EXPECT_EQ(actual.cbData, expected.cbData);
    EXPECT_EQ(actual.dwTypeSpecificFlags, expected.dwTypeSpecificFlags);
    EXPECT_EQ(actual.dwSampleFlags, expected.dwSampleFlags);
    EXPECT_EQ(actual.lActual, expected.lActual);
    EXPECT_EQ(actual.tStart, expected.tStart);
    EXPECT_EQ(actual.tStop, expected.tStop);
    EXPECT_EQ(actual.dwStreamId, expected.dwStreamId);
    EXPECT_EQ(actual.pMediaType, expected.pMediaType);
    EXPECT_EQ(actual.pbBuffer, expected.pbBuffer);
    EXPECT_EQ(actual.cbBuffer, expected.cbBuffer);
  }

  static BYTE* PointerOf(IPacketSample* sample) {
    BYTE* buffer = nullptr;
    EXPECT_EQ(sample->GetPointer(&buffer), S_OK);
    return buffer;
  }

  // Packets held by a test body are released before the fixture drops this reference, because the
  // body's locals go first.
  ComPtr<IPacketAllocator> allocator_ = Kind::Create();
};

using Kinds = testing::Types<Recording, Pooled>;

class KindNames {
 public:
  // GoogleTest calls this for each type in Kinds to name the suite instance. Any type other than
  // Recording is called Pooled, so a third kind needs its own case here.
  template <class T>
  static std::string GetName(int) {
    return std::is_same<T, Recording>::value ? "Recorded" : "Pooled";
  }
};

TYPED_TEST_SUITE(PacketSemantics, Kinds, KindNames);

TYPED_TEST(PacketSemantics, AFreshPacketIsAllValidWithoutTimesFlagsOrTrack) {
  for (ULONG size : {0u, 1u, 100u, 5000u}) {
    SCOPED_TRACE(size);
    ComPtr<IPacketSample> sample = this->Make(size);
    ASSERT_TRUE(sample);
    auto* packet = this->Behind(sample.Get());
    ASSERT_NE(packet, nullptr);
    // A buffer even for 0 bytes, the same one every way it is asked for, writable to its size.
    BYTE* buffer = this->PointerOf(sample.Get());
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(packet->Data(), buffer);
    std::memset(buffer, 0x5A, size);
    EXPECT_EQ(sample->GetSize(), static_cast<LONG>(size));
    EXPECT_EQ(packet->RequestedSize(), size);
    EXPECT_EQ(sample->GetActualDataLength(), static_cast<LONG>(size));

    this->ExpectRecord(this->Read(sample.Get()), this->Fresh(buffer, size));
    this->ExpectRecord(packet->State(), this->Fresh(buffer, size));
    // Arbitrary marks: when the sample has no times, GetTime must leave both variables as they
    // were.
    LONGLONG start = 7;
    LONGLONG end = 8;
    EXPECT_EQ(sample->GetTime(&start, &end), kTimeNotSet);
    EXPECT_EQ(start, 7);
    EXPECT_EQ(end, 8);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    EXPECT_FALSE(packet->HasTrackIndex());

    // Starts non-null, because the call has to clear it. Having no media type is answered with
    // S_FALSE, which is a success code, so a caller testing with FAILED would go on with a null
    // type.
    HostMediaType* type = reinterpret_cast<HostMediaType*>(1);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(sample->SetMediaType(nullptr), E_NOTIMPL);
    EXPECT_EQ(sample->GetMediaTime(&start, &end), E_NOTIMPL);
    EXPECT_EQ(sample->SetMediaTime(&start, &end), E_NOTIMPL);
    EXPECT_EQ(sample->HostReserved(), E_NOTIMPL);
  }
}

// SetTime replaces whatever times the sample had: a start alone is a start whose stop
// GetTime makes up, and a stop without a start is no time at all.
TYPED_TEST(PacketSemantics, SetTimeReplacesTheTimesAndTheirFlags) {
  // The start and end flags choose which pointers SetTime receives. The got fields are what
  // GetTime returns and leaves in its variables, and the record fields are what GetProperties
  // shows, where a made-up stop must not appear.
  struct Case {
    const char* name;
    bool start;
    bool end;
    HRESULT got;
    LONGLONG gotStart;
    LONGLONG gotEnd;
    DWORD flags;
    LONGLONG recordStart;
    LONGLONG recordStop;
  };
  // In the second row only the start of -20 is given: GetTime returns S_FALSE and -19, one unit
  // after the start, while the record keeps tStop at 0 without the stop flag. In the third row the
  // 900 is dropped and GetTime leaves the marks 1 and 2 alone.
  const Case cases[] = {
      {"start and end", true, true, S_OK, -20, 900, kSampleTimeValid | kSampleStopValid, -20, 900},
      {"start alone", true, false, S_FALSE, -20, -19, kSampleTimeValid, -20, 0},
      {"end alone", false, true, kTimeNotSet, 1, 2, 0, 0, 0},
      {"neither", false, false, kTimeNotSet, 1, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IPacketSample> sample = this->Make(16);
    ASSERT_TRUE(sample);
    // Timed and a keyframe before: the times go, the keyframe stays.
    LONGLONG oldStart = 5000;
    // With old times in place, a SetTime that only adds to the state would leave 5000 or 6000
    // behind and fail the rows with a null pointer.
    LONGLONG oldEnd = 6000;
    ASSERT_EQ(sample->SetTime(&oldStart, &oldEnd), S_OK);
    ASSERT_EQ(sample->SetSyncPoint(TRUE), S_OK);

    LONGLONG start = -20;
    LONGLONG end = 900;
    ASSERT_EQ(sample->SetTime(c.start ? &start : nullptr, c.end ? &end : nullptr), S_OK);
    LONGLONG gotStart = 1;
    LONGLONG gotEnd = 2;
    EXPECT_EQ(sample->GetTime(&gotStart, &gotEnd), c.got);
    EXPECT_EQ(gotStart, c.gotStart);
    EXPECT_EQ(gotEnd, c.gotEnd);
    const PacketProperties record = this->Read(sample.Get());
    // The keyframe flag set earlier must survive next to whichever time flags this case expects.
    EXPECT_EQ(record.dwSampleFlags, c.flags | kSampleSplicePoint);
    EXPECT_EQ(record.tStart, c.recordStart);
    EXPECT_EQ(record.tStop, c.recordStop);
  }
}

// What SetProperties passed is what the getters answer, and a single setter after it changes
// the same record: one state, as a DirectShow sample has.
TYPED_TEST(PacketSemantics, SetPropertiesAndTheSingleSettersChangeOneState) {
  ComPtr<IPacketSample> sample = this->Make(64);
  ASSERT_TRUE(sample);
  BYTE* buffer = this->PointerOf(sample.Get());
  PacketProperties passed = {};
  passed.cbData = sizeof(passed);
  passed.dwTypeSpecificFlags = 7;
  passed.dwSampleFlags =
      kSampleSplicePoint | kSampleTimeValid | kSampleStopValid | kPreroll | kDiscontinuity;
  passed.lActual = 33;
  passed.tStart = -400000;
  passed.tStop = 0x123456789ABC;
  passed.dwStreamId = 5;
  // A made-up address and a size that differs from the real 64. The packet must ignore both, and
  // the address must never be dereferenced.
  passed.pbBuffer = reinterpret_cast<BYTE*>(uintptr_t{0x1000});
  passed.cbBuffer = 999;
  ASSERT_EQ(sample->SetProperties(sizeof(passed), reinterpret_cast<const BYTE*>(&passed)), S_OK);

  LONGLONG start = 0;
  LONGLONG end = 0;
  EXPECT_EQ(sample->GetTime(&start, &end), S_OK);
  EXPECT_EQ(start, -400000);
  EXPECT_EQ(end, 0x123456789ABC);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample->IsPreroll(), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 33);
  // The buffer is the packet's whatever the record says.
  PacketProperties expected = passed;
  expected.pbBuffer = buffer;
  expected.cbBuffer = 64;
  // Everything else comes back as passed, including the type-specific flags 7 and the stream id 5,
  // for which the sample has no single setter in this test.
  this->ExpectRecord(this->Read(sample.Get()), expected);
  EXPECT_EQ(this->PointerOf(sample.Get()), buffer);
  EXPECT_EQ(sample->GetSize(), 64);

  // A start alone also has to wipe the earlier stop: its flag goes and tStop returns to 0.
  LONGLONG later = 100;
  ASSERT_EQ(sample->SetTime(&later, nullptr), S_OK);
  ASSERT_EQ(sample->SetSyncPoint(FALSE), S_OK);
  ASSERT_EQ(sample->SetPreroll(FALSE), S_OK);
  ASSERT_EQ(sample->SetDiscontinuity(FALSE), S_OK);
  ASSERT_EQ(sample->SetActualDataLength(7), S_OK);
  // Five flags were set. SetTime removed the stop flag and the three setters below it removed
  // keyframe, preroll and discontinuity, so only the start flag is left.
  expected.dwSampleFlags = kSampleTimeValid;
  expected.tStart = 100;
  expected.tStop = 0;
  expected.lActual = 7;
  this->ExpectRecord(this->Read(sample.Get()), expected);
  // State and GetProperties are two views of the same record and must agree after every kind of
  // change.
  this->ExpectRecord(this->Behind(sample.Get())->State(), expected);

  // And back on again, one flag at a time.
  ASSERT_EQ(sample->SetPreroll(TRUE), S_OK);
  EXPECT_EQ(this->Read(sample.Get()).dwSampleFlags, kSampleTimeValid | kPreroll);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
}

// The bytes passed replace the state and the rest reads as zero, whatever the size; the
// buffer stays the packet's own.
TYPED_TEST(PacketSemantics, SetPropertiesTakesWhatWasPassedAndKeepsTheBuffer) {
  // Every byte is non-zero, so a byte that was not copied stands out. This also makes pMediaType a
  // junk pointer, which SetProperties may store but must not follow.
  PacketProperties passed;
  std::memset(&passed, 0x5A, sizeof(passed));
  std::vector<uint8_t> longer(sizeof(passed) + 8, 0x5A);
  // Sizes 1 and one less than the record cut a field in two, so the copy has to work by bytes and
  // not by fields. With size 0 even cbData ends up 0, although a fresh packet reports the full
  // record size.
  const DWORD sizes[] = {0,
                         1,
                         16,
                         sizeof(PacketProperties) - 1,
                         sizeof(PacketProperties),
                         static_cast<DWORD>(longer.size())};
  for (DWORD size : sizes) {
    SCOPED_TRACE(size);
    ComPtr<IPacketSample> packet = this->Make(64);
    ASSERT_TRUE(packet);
    auto* kept = this->Behind(packet.Get());
    // The longest case reads eight bytes past a plain record, so it needs the larger source.
    const BYTE* bytes = size > sizeof(passed) ? longer.data() : reinterpret_cast<BYTE*>(&passed);
    ASSERT_EQ(packet->SetProperties(size, bytes), S_OK);
    PacketProperties expected = {};
    // The minimum keeps the eight extra bytes out of the expected record. For size 16, the first
    // 16 bytes are 0x5A and the rest stay zero, apart from the buffer fields set next.
    std::memcpy(&expected, bytes, std::min<size_t>(size, sizeof(expected)));
    expected.pbBuffer = const_cast<BYTE*>(kept->Data());
    expected.cbBuffer = 64;
    EXPECT_EQ(std::memcmp(&kept->State(), &expected, sizeof(expected)), 0);
    PacketProperties read = this->Read(packet.Get());
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof(expected)), 0);
  }
}

// A caller with a shorter record gets as much of it; a longer buffer keeps what lies beyond.
TYPED_TEST(PacketSemantics, GetPropertiesWritesOnlyTheBytesAskedFor) {
  ComPtr<IPacketSample> sample = this->Make(10);
  ASSERT_TRUE(sample);
  const PacketProperties state = this->Read(sample.Get());
  // Covers nothing, a single 32-bit field, part of the record, the whole of it, and more than
  // there is.
  for (DWORD size : {0u, 4u, 16u, static_cast<unsigned>(sizeof(PacketProperties)),
                     static_cast<unsigned>(sizeof(PacketProperties) + 8)}) {
    SCOPED_TRACE(size);
    std::vector<BYTE> out(sizeof(PacketProperties) + 8, 0xEE);
    ASSERT_EQ(sample->GetProperties(size, out.data()), S_OK);
    // For size 16, the first 16 bytes must match the record and all later ones must still be 0xEE.
    // Asking for eight bytes more than the record succeeds too, but those eight stay untouched.
    const size_t copied = std::min<size_t>(size, sizeof(state));
    EXPECT_EQ(std::memcmp(out.data(), &state, copied), 0);
    EXPECT_EQ(std::vector<BYTE>(out.begin() + static_cast<std::ptrdiff_t>(copied), out.end()),
              std::vector<BYTE>(out.size() - copied, 0xEE));
  }
}

TYPED_TEST(PacketSemantics, TheActualLengthStaysInsideTheBuffer) {
  struct Case {
    LONG length;
    HRESULT hr;
    LONG after;
  };
  // The range is inclusive: with a 20-byte buffer, 0 and 20 are accepted, while -1 and 21 are
  // refused. A refused call leaves the length at the 20 that a fresh packet starts with.
  const Case cases[] = {{-1, E_INVALIDARG, 20}, {21, E_INVALIDARG, 20},
                        {0, S_OK, 0},           {20, S_OK, 20},
                        {5, S_OK, 5},           {LONG{0x7FFFFFFF}, E_INVALIDARG, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // A new packet per case, so the 20 expected after a refusal is the initial length and not left
    // over from an earlier row.
    ComPtr<IPacketSample> sample = this->Make(20);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->SetActualDataLength(c.length), c.hr);
    EXPECT_EQ(sample->GetActualDataLength(), c.after);
    EXPECT_EQ(this->Read(sample.Get()).lActual, c.after);
  }
}

TYPED_TEST(PacketSemantics, NullPointersAreRefusedAndChangeNothing) {
  ComPtr<IPacketSample> sample = this->Make(8);
  ASSERT_TRUE(sample);
  LONGLONG start = 10;
  LONGLONG end = 20;
  // Times are set first, so the GetTime calls below are refused for the null pointer and not for
  // missing times. Both pointers are required, even by a caller that wants one value.
  ASSERT_EQ(sample->SetTime(&start, &end), S_OK);
  const PacketProperties before = this->Read(sample.Get());

  EXPECT_EQ(sample->GetPointer(nullptr), E_POINTER);
  EXPECT_EQ(sample->GetTime(nullptr, &end), E_POINTER);
  EXPECT_EQ(sample->GetTime(&start, nullptr), E_POINTER);
  EXPECT_EQ(sample->GetMediaType(nullptr), E_POINTER);
  EXPECT_EQ(sample->GetProperties(4, nullptr), E_POINTER);
  EXPECT_EQ(sample->SetProperties(4, nullptr), E_POINTER);
  // Null is acceptable when zero bytes are asked for, since nothing would be written.
  EXPECT_EQ(sample->GetProperties(0, nullptr), S_OK);
  const PacketProperties after = this->Read(sample.Get());
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
}

TYPED_TEST(PacketSemantics, TheTrackIndexIsTheLastOneSet) {
  ComPtr<IPacketSample> sample = this->Make(8);
  ASSERT_TRUE(sample);
  auto* packet = this->Behind(sample.Get());
  // Both 0 and 0xFFFFFFFF are ordinary values, so neither can stand for "not set"; HasTrackIndex
  // has to be tracked separately from the number.
  for (ULONG track : {3u, 0u, 0xFFFFFFFFu}) {
    EXPECT_EQ(sample->SetTrackIndex(track), S_OK);
    EXPECT_TRUE(packet->HasTrackIndex());
    EXPECT_EQ(packet->TrackIndex(), track);
  }
  // The track index is the host's own field: the record does not carry it.
  EXPECT_EQ(this->Read(sample.Get()).dwStreamId, 0u);
}

// A packet handed out after one was released starts afresh, whatever the earlier one was
// given (the pooled allocator hands out the same object again).
TYPED_TEST(PacketSemantics, ANewPacketKeepsNothingOfAReleasedOne) {
  ComPtr<IPacketSample> first = this->Make(100);
  ASSERT_TRUE(first);
  PacketProperties passed = {};
  passed.cbData = sizeof(passed);
  passed.dwSampleFlags = kSampleSplicePoint | kSampleTimeValid | kPreroll;
  passed.lActual = 50;
  passed.tStart = 77;
  ASSERT_EQ(first->SetProperties(sizeof(passed), reinterpret_cast<const BYTE*>(&passed)), S_OK);
  ASSERT_EQ(first->SetTrackIndex(4), S_OK);
  // Drops the only reference, so the packet is free before the next request. The smaller size then
  // lets the pool reuse the 100-byte buffer.
  first.Reset();

  ComPtr<IPacketSample> second = this->Make(60);
  ASSERT_TRUE(second);
  BYTE* buffer = this->PointerOf(second.Get());
  // The reported sizes follow the new request: 60 for both lActual and cbBuffer, even if the
  // buffer behind them has room for 100.
  this->ExpectRecord(this->Read(second.Get()), this->Fresh(buffer, 60));
  EXPECT_EQ(second->GetSize(), 60);
  EXPECT_FALSE(this->Behind(second.Get())->HasTrackIndex());
}

TYPED_TEST(PacketSemantics, CountsReferencesAndTellsItsOwnPacketsFromOthers) {
  ComPtr<IPacketSample> sample = this->Make(4);
  ASSERT_TRUE(sample);
  auto* packet = this->Behind(sample.Get());
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(static_cast<IPacketSample*>(packet), sample.Get());
  EXPECT_EQ(packet->RefCount(), 1);  // From took none

  // The count goes from 1 to 2 here and to 4 with the two queries below. The failed query for the
  // allocator interface adds none.
  EXPECT_EQ(sample->AddRef(), 2u);
  void* asSample = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IPacketSample, &asSample), S_OK);
  EXPECT_EQ(asSample, static_cast<void*>(sample.Get()));
  void* asUnknown = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
  EXPECT_EQ(asUnknown, static_cast<void*>(sample.Get()));
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(sample->QueryInterface(IID_IPacketAllocator, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(packet->RefCount(), 4);
  EXPECT_EQ(static_cast<IUnknown*>(asUnknown)->Release(), 3u);
  EXPECT_EQ(static_cast<IUnknown*>(asSample)->Release(), 2u);
  // Gives back the reference from the explicit AddRef; the one the smart pointer holds remains.
  EXPECT_EQ(sample->Release(), 1u);

  // The other allocator's packets, and no packet at all, are not this allocator's.
  EXPECT_EQ(TypeParam::Other::From(sample.Get()), nullptr);
  // From accepts null, so callers may pass on the result of a failed allocation unchecked.
  EXPECT_EQ(this->Behind(nullptr), nullptr);
  // Neither the rejected lookup nor the null one may change the count.
  EXPECT_EQ(packet->RefCount(), 1);
  // Detach first, so that the smart pointer does not release a second time. At 0 the packet is
  // freed or back in its pool, and packet must not be used any more.
  EXPECT_EQ(sample.Detach()->Release(), 0u);
}

}  // namespace
