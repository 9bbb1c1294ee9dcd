// Reference counts and QueryInterface of every reference-host object, which tests use to
// state exactly how many references a parser holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "refhost/memory_source.h"
#include "refhost/message_sink.h"
#include "refhost/packet_allocator.h"
#include "refhost/pooled_allocator.h"
#include "refhost/scripted_source.h"
#include "refhost/text.h"

namespace {

using namespace refhost;

struct ObjectKind {
  const char* name;
  // The one interface besides IUnknown that the test expects the object to answer. The two
  // allocators share an IID, as do the two packets and the two sources.
  const IID* iid;
  // The object's IUnknown, holding the creator's reference, and a peek at its count.
  std::function<IUnknown*(std::function<LONG()>& count)> make;
};

// Detach gives up ownership without a Release, so the creator's reference passes to the test,
// which must release it by hand. The counter captures a bare pointer and holds no reference, so it
// must not be called after the last Release.
template <class T>
IUnknown* Keep(ComPtr<T> object, std::function<LONG()>& count) {
  T* raw = object.Detach();
  count = [raw] { return raw->RefCount(); };
  return raw;
}

const ObjectKind kObjects[] = {
    {"MemoryByteSource", &IID_IByteSource,
     [](std::function<LONG()>& count) { return Keep(MemoryByteSource::Create({1}), count); }},
    {"ScriptedByteSource", &IID_IByteSource,
     [](std::function<LONG()>& count) { return Keep(ScriptedByteSource::Create({1}), count); }},
    {"RecordingSink", &IID_IMessageSink,
     [](std::function<LONG()>& count) { return Keep(RecordingSink::Create(), count); }},
    {"RecordingAllocator", &IID_IPacketAllocator,
     [](std::function<LONG()>& count) { return Keep(RecordingAllocator::Create(), count); }},
    {"RecordedPacket", &IID_IPacketSample,
     [](std::function<LONG()>& count) {
       // This reference ends when the lambda returns, so the packet has to stay usable after its
       // creator has let go of the allocator.
       ComPtr<RecordingAllocator> allocator = RecordingAllocator::Create();
       IPacketSample* packet = nullptr;
       allocator->AllocatePacket(0, 4, &packet);
       // From takes no reference, so the count still shows just the one that AllocatePacket handed
       // out.
       RecordedPacket* recorded = RecordedPacket::From(packet);
       count = [recorded] { return recorded->RefCount(); };
       return static_cast<IUnknown*>(packet);
     }},
    {"PooledAllocator", &IID_IPacketAllocator,
     [](std::function<LONG()>& count) { return Keep(PooledAllocator::Create(), count); }},
    {"PooledPacket", &IID_IPacketSample,
     [](std::function<LONG()>& count) {
       // The packet keeps its pool after the pool's last reference went.
       ComPtr<PooledAllocator> allocator = PooledAllocator::Create();
       IPacketSample* packet = nullptr;
       allocator->AllocatePacket(0, 4, &packet);
       PooledPacket* pooled = PooledPacket::From(packet);
       count = [pooled] { return pooled->RefCount(); };
       return static_cast<IUnknown*>(packet);
     }},
};

class ComObjectTest : public testing::TestWithParam<ObjectKind> {};

TEST_P(ComObjectTest, CountsFromOneAndAnswersOnlyItsInterfaces) {
  std::function<LONG()> count;
  IUnknown* object = GetParam().make(count);
  EXPECT_EQ(count(), 1);

  void* own = nullptr;
  ASSERT_EQ(object->QueryInterface(*GetParam().iid, &own), S_OK);
  void* unknown = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, &unknown), S_OK);
  // COM identity: asking for IUnknown must give the same pointer that the object was made with.
  EXPECT_EQ(unknown, static_cast<void*>(object));
  // The creator's reference plus one for each of the two successful queries.
  EXPECT_EQ(count(), 3);

  // Starts non-null so that the check below proves a failed query clears the pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IContainerParser, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(count(), 3);

  // Release returns what is left, so 3 falls to 2, 1 and 0. After the last call the object may be
  // gone, which is why the counter is not read again.
  EXPECT_EQ(static_cast<IUnknown*>(own)->Release(), 2u);
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Objects, ComObjectTest, testing::ValuesIn(kObjects),
                         [](const testing::TestParamInfo<ObjectKind>& p) {
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must be unique within the table.
                           return std::string(p.param.name);
                         });

TEST(RecordingSink, KeepsTheWholeTextAndItsUtf8) {
  ComPtr<RecordingSink> sink = RecordingSink::Create();
  // An embedded zero, a two-byte, a three-byte and a four-byte character, and a lone surrogate.
  const OLECHAR text[] = {'a', 0, 0xE9, 0x20AC, 0xD83C, 0xDFAC, 0xDC00, 'z'};
  // The length is passed because the text holds a zero; a search for the terminator would stop
  // after the 'a'.
  BSTR bstr = SysAllocStringLen(text, 8);
  EXPECT_EQ(sink->Report(bstr), S_OK);
  SysFreeString(bstr);  // the sink kept its own copy
  // A null string is logged as an empty message, not skipped, hence two entries below.
  sink->Report(nullptr);

  ASSERT_EQ(sink->Count(), 2u);
  EXPECT_EQ(sink->Messages()[0], OleString(text, 8));
  EXPECT_EQ(sink->Messages()[1], OleString());
  // The bytes add up as 1 + 1 + 2 + 3 + 4 + 3 + 1 = 15, the lone surrogate having become the
  // three-byte U+FFFD. The length is explicit because of the embedded zero.
  EXPECT_EQ(sink->MessagesUtf8()[0],
            std::string("a\0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\xEF\xBF\xBDz", 15));
  // The way back: the four-byte character becomes the surrogate pair again, so four units starting
  // at text + 2 follow the 'a'.
  EXPECT_EQ(FromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC"),
            OleString(text + 2, 4).insert(0, 1, 'a'));
}

}  // namespace
