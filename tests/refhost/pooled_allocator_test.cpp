// The pooled allocator that aviprobe and the benchmark use: packets come back and are handed
// out again, the pool lives until its last packet is back, and threads may hand packets back
// while another allocates.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "refhost/pooled_allocator.h"

namespace {

using refhost::PooledAllocator;
using refhost::PooledPacket;

ComPtr<IPacketSample> Allocate(IPacketAllocator* allocator, ULONG size, HRESULT* hr = nullptr) {
  ComPtr<IPacketSample> packet;
  const HRESULT result = allocator->AllocatePacket(0, size, packet.Receive());
  if (hr) *hr = result;
  return packet;
}

TEST(PooledAllocator, HandsAReturnedPacketOutAgainAsAFreshOne) {
  ComPtr<PooledAllocator> pool = PooledAllocator::Create();
  ComPtr<IPacketSample> first = Allocate(pool.Get(), 100);
  ASSERT_TRUE(first);
  PooledPacket* kept = PooledPacket::From(first.Get());
  ASSERT_NE(kept, nullptr);
  first->SetTrackIndex(3);
  first->SetSyncPoint(TRUE);
  first.Reset();
  // The buffer is kept for a request that fits; the state is a new packet's.
  ComPtr<IPacketSample> second = Allocate(pool.Get(), 60);
  ASSERT_TRUE(second);
  EXPECT_EQ(PooledPacket::From(second.Get()), kept);
  EXPECT_EQ(second->GetSize(), 60);
  EXPECT_EQ(second->GetActualDataLength(), 60);
  EXPECT_EQ(second->IsSyncPoint(), S_FALSE);
  EXPECT_FALSE(kept->HasTrackIndex());
  // Two out at once are two packets.
  ComPtr<IPacketSample> third = Allocate(pool.Get(), 5000);
  ASSERT_TRUE(third);
  EXPECT_NE(PooledPacket::From(third.Get()), kept);
}

TEST(PooledAllocator, RefusesWhatNoFileHoldsAndAnEmptyRequestStillHasABuffer) {
  ComPtr<PooledAllocator> pool = PooledAllocator::Create();
  HRESULT hr = S_OK;
  EXPECT_FALSE(Allocate(pool.Get(), PooledAllocator::kSizeLimit + 1, &hr));
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  ComPtr<IPacketSample> empty = Allocate(pool.Get(), 0, &hr);
  ASSERT_EQ(hr, S_OK);
  BYTE* buffer = nullptr;
  EXPECT_EQ(empty->GetPointer(&buffer), S_OK);
  EXPECT_NE(buffer, nullptr);
}

TEST(PooledAllocator, APacketOutlivesItsPool) {
  ComPtr<IPacketSample> packet;
  {
    ComPtr<PooledAllocator> pool = PooledAllocator::Create();
    packet = Allocate(pool.Get(), 10);
    ASSERT_TRUE(packet);
    ComPtr<IPacketSample> returned = Allocate(pool.Get(), 10);
  }
  // The pool is gone for its host; the packet still works and frees it when it goes.
  BYTE* buffer = nullptr;
  ASSERT_EQ(packet->GetPointer(&buffer), S_OK);
  std::memset(buffer, 1, 10);
  packet.Reset();
}

// A packet with a reference on each of two threads goes back to the pool once, on whichever
// thread lets go last: two packets out at once are then always two.
TEST(PooledAllocator, ThreadsSharingAPacketReturnItOnce) {
  ComPtr<PooledAllocator> pool = PooledAllocator::Create();
  for (int i = 0; i < 300; ++i) {
    IPacketSample* shared = nullptr;
    ASSERT_EQ(pool->AllocatePacket(0, 32, &shared), S_OK);
    shared->AddRef();
    std::thread other([shared, i] {
      BYTE* buffer = nullptr;
      shared->GetPointer(&buffer);
      std::memset(buffer, i & 0xFF, 32);
      shared->Release();
    });
    shared->Release();
    other.join();
    ComPtr<IPacketSample> first = Allocate(pool.Get(), 32);
    ComPtr<IPacketSample> second = Allocate(pool.Get(), 32);
    ASSERT_TRUE(first && second);
    ASSERT_NE(first.Get(), second.Get());
  }
}

TEST(PooledAllocator, ThreadsReturningPacketsWhileOthersAllocate) {
  ComPtr<PooledAllocator> pool = PooledAllocator::Create();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<ComPtr<IPacketSample>> held;
      for (int i = 0; i < 2000; ++i) {
        ComPtr<IPacketSample> packet = Allocate(pool.Get(), static_cast<ULONG>(1 + i % 300));
        if (!packet) {
          ++failures[t];
          continue;
        }
        BYTE* buffer = nullptr;
        packet->GetPointer(&buffer);
        std::memset(buffer, t, static_cast<size_t>(packet->GetSize()));
        held.push_back(packet);
        if (held.size() > 8) held.erase(held.begin());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
