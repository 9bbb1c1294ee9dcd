// The reference allocator and its packets: parser tests read overruns, leaks and the
// recorded properties off them, so those must be right.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "refhost/packet_allocator.h"

namespace {

using refhost::AllocationCall;
using refhost::RecordedPacket;
using refhost::RecordingAllocator;

// The result owns the reference that AllocatePacket handed out and is empty when no packet came
// back. It can hold a packet even though hr reports a failure, so callers that care must check
// both.
ComPtr<IPacketSample> Allocate(RecordingAllocator& allocator, ULONG size, HRESULT* hr = nullptr,
                               ULONG context = 0) {
  ComPtr<IPacketSample> packet;
  const HRESULT result = allocator.AllocatePacket(context, size, packet.Receive());
  if (hr) *hr = result;
  return packet;
}

TEST(RecordedPacket, GuardBytesCatchAWriteOnePastTheSize) {
  ComPtr<RecordingAllocator> allocator = RecordingAllocator::Create();
  // With size 0 the guard has to begin at the very first byte of the buffer.
  for (ULONG size : {0u, 1u, 7u, 4096u}) {
    SCOPED_TRACE(size);
    ComPtr<IPacketSample> sample = Allocate(*allocator.Get(), size);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->GetSize(), static_cast<LONG>(size));
    BYTE* buffer = nullptr;
    ASSERT_EQ(sample->GetPointer(&buffer), S_OK);
    // Filling exactly the requested size must not touch the guard; only the write at buffer[size]
    // below may break it.
    std::memset(buffer, 0x5A, size);
    RecordedPacket* packet = RecordedPacket::From(sample.Get());
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(packet->GuardIntact());
    EXPECT_EQ(packet->Contents(), std::vector<uint8_t>(size, 0x5A));
    buffer[size] = 0;
    EXPECT_FALSE(packet->GuardIntact());
  }
}

TEST(RecordingAllocator, FailsAsToldAndCountsLivePackets) {
  ComPtr<RecordingAllocator> allocator = RecordingAllocator::Create();
  // Calls are numbered from 0, so these settings hit the second and third Allocate below, and the
  // first one succeeds.
  allocator->FailAtCall(1, E_OUTOFMEMORY);
  allocator->FailAtCall(2, E_UNEXPECTED, /*stillReturnPacket=*/true);
  allocator->SetSizeLimit(1000);
  HRESULT hr[4] = {};
  ComPtr<IPacketSample> ok = Allocate(*allocator.Get(), 10, &hr[0], 7);
  ComPtr<IPacketSample> none = Allocate(*allocator.Get(), 10, &hr[1], 8);
  // This call fails and still hands out a packet. A caller that looks only at the result would
  // leak it, which LivePackets can then show.
  ComPtr<IPacketSample> failedButReturned = Allocate(*allocator.Get(), 20, &hr[2], 9);
  // One byte over the limit of 1000. The refusal uses the same code as the failure set for call 1,
  // but no call number is involved.
  ComPtr<IPacketSample> tooBig = Allocate(*allocator.Get(), 1001, &hr[3]);
  EXPECT_EQ(hr[0], S_OK);
  EXPECT_EQ(hr[1], E_OUTOFMEMORY);
  EXPECT_EQ(hr[2], E_UNEXPECTED);
  EXPECT_EQ(hr[3], E_OUTOFMEMORY);
  EXPECT_TRUE(ok && failedButReturned);
  EXPECT_FALSE(none || tooBig);
  EXPECT_EQ(RecordedPacket::From(ok.Get())->AllocContext(), 7u);

  const std::vector<AllocationCall> calls = allocator->Calls();
  // Failed calls are logged too, in call order, so the index here matches the one given to
  // FailAtCall.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].allocContext, 9u);
  EXPECT_EQ(calls[2].size, 20u);
  EXPECT_TRUE(calls[2].returnedPacket);
  EXPECT_FALSE(calls[1].returnedPacket);

  // Only the two packets handed out are alive, and releasing them shows.
  EXPECT_EQ(allocator->LivePackets(), 2);
  // Released by hand to see the count reach 0, which proves that the allocator keeps no reference
  // of its own. Detach must follow, or the smart pointer would release a dead packet again.
  EXPECT_EQ(ok->Release(), 0u);
  ok.Detach();
  EXPECT_EQ(allocator->LivePackets(), 1);
  failedButReturned.Reset();
  EXPECT_EQ(allocator->LivePackets(), 0);

  allocator->SetGetPointerResult(E_FAIL);
  ComPtr<IPacketSample> sample = Allocate(*allocator.Get(), 4);
  // Starts non-null so that the check below proves the failing GetPointer clears it.
  BYTE* buffer = reinterpret_cast<BYTE*>(1);
  EXPECT_EQ(sample->GetPointer(&buffer), E_FAIL);
  EXPECT_EQ(buffer, nullptr);
}

TEST(RecordedPacket, KeepsThePropertiesRecordAsPassedAndTheTrackIndex) {
  ComPtr<RecordingAllocator> allocator = RecordingAllocator::Create();
  ComPtr<IPacketSample> sample = Allocate(*allocator.Get(), 64);
  RecordedPacket* packet = RecordedPacket::From(sample.Get());
  EXPECT_FALSE(packet->HasProperties());
  EXPECT_FALSE(packet->HasTrackIndex());

  PacketProperties props = {};
  props.cbData = sizeof props;
  props.dwSampleFlags = kSampleSplicePoint | kSampleTimeValid | kSampleStopValid;
  props.lActual = 33;
  props.tStart = -400000;
  props.tStop = 0x123456789ABC;
  // A caller that passes only the record's first 16 bytes: the rest reads as zero.
  ASSERT_EQ(sample->SetProperties(16, reinterpret_cast<const BYTE*>(&props)), S_OK);
  // The raw bytes keep the length as passed, while Properties pads them to a full record: lActual
  // lies within the first 16 bytes and survives, tStart lies beyond them and reads 0.
  EXPECT_EQ(packet->RawProperties().size(), 16u);
  EXPECT_EQ(packet->Properties().lActual, 33);
  EXPECT_EQ(packet->Properties().tStart, 0);

  // A longer one keeps every byte.
  std::vector<BYTE> longer(sizeof props + 8, 0xEE);
  std::memcpy(longer.data(), &props, sizeof props);
  ASSERT_EQ(sample->SetProperties(static_cast<DWORD>(longer.size()), longer.data()), S_OK);
  // The second call replaces the first one's bytes, and the eight extra 0xEE bytes stay in the raw
  // copy although no field of the record covers them.
  EXPECT_EQ(packet->RawProperties(), longer);
  EXPECT_EQ(packet->Properties().tStart, -400000);
  EXPECT_EQ(packet->Properties().tStop, 0x123456789ABC);
  EXPECT_EQ(packet->SetPropertiesCalls(), 2);
  // The record as passed names no buffer; the sample it made keeps its own.
  EXPECT_EQ(packet->Properties().pbBuffer, nullptr);
  EXPECT_EQ(packet->State().pbBuffer, packet->Data());
  EXPECT_EQ(packet->State().tStop, 0x123456789ABC);

  EXPECT_EQ(sample->SetTrackIndex(3), S_OK);
  EXPECT_EQ(packet->TrackIndex(), 3u);
}

TEST(RecordingAllocator, ConcurrentAllocationsAreAllLogged) {
  ComPtr<RecordingAllocator> allocator = RecordingAllocator::Create();
  std::vector<std::thread> threads;
  for (ULONG t = 0; t < 4; ++t) {
    threads.emplace_back([&allocator, t] {
      // The returned smart pointer is a temporary, so each packet is released at once. That is why
      // 4 x 100 packets are created and none is alive at the end.
      for (ULONG i = 0; i < 100; ++i) Allocate(*allocator.Get(), i, nullptr, t);
    });
  }
  // The threads use the allocator by reference, and the totals are final only once all of them
  // have been joined.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(allocator->CallCount(), 400u);
  EXPECT_EQ(allocator->PacketsCreated(), 400);
  EXPECT_EQ(allocator->LivePackets(), 0);
}

}  // namespace
