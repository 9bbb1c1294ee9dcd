// The parser as a COM object: identities, reference counts, aggregation, its lock, and
// what creation does when memory runs out.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "com/module_lock.h"
#include "harness/counting_outer.h"
#include "harness/open_file.h"
#include "platform/heap_testing.h"

namespace {

using testhost::CountingOuter;

// The returned pointer carries a reference that the caller must release. Null stands for a failed
// query, so the result code is lost. T has to be the interface that iid names, because the cast
// from void* adjusts nothing.
template <class T>
T* Query(IUnknown* object, REFIID iid) {
  void* out = nullptr;
  if (FAILED(object->QueryInterface(iid, &out))) return nullptr;
  return static_cast<T*>(out);
}

TEST(ParserObject, IdentityAndPropertyBag) {
  ComPtr<IContainerParser> parser = NewParser();
  ASSERT_TRUE(parser);
  IUnknown* unknown = Query<IUnknown>(parser.Get(), IID_IUnknown);
  IContainerParser* again = Query<IContainerParser>(parser.Get(), IID_IContainerParser);
  IPropertyBag* bag = Query<IPropertyBag>(parser.Get(), IID_IPropertyBag);
  ASSERT_TRUE(unknown && again && bag);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(parser.Get()));
  EXPECT_EQ(again, parser.Get());
  // The bag is a separate base of the object, so its address differs although the object behind it
  // is the same.
  EXPECT_NE(static_cast<void*>(bag), static_cast<void*>(parser.Get()));
  // Through the bag, IUnknown gives the first pointer again.
  IUnknown* fromBag = Query<IUnknown>(bag, IID_IUnknown);
  EXPECT_EQ(static_cast<void*>(fromBag), static_cast<void*>(parser.Get()));
  fromBag->Release();
  bag->Release();
  again->Release();
  // Five references were out at the peak: the ComPtr's, unknown, again, bag and fromBag. Three
  // have gone back, so this release leaves the ComPtr's one.
  EXPECT_EQ(unknown->Release(), 1u);
}

TEST(ParserObject, UnknownInterfaceAndNullOutPointer) {
  ComPtr<IContainerParser> parser = NewParser();
  // A non-null start makes the check below prove that a failed query clears the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(parser->QueryInterface(IID_IEnumUnknown, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(parser->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ParserObject, UnimplementedMethodsHoldTheirPlaces) {
  ComPtr<IContainerParser> parser = NewParser();
  EXPECT_EQ(parser->NotImplemented2(1, 2), E_NOTIMPL);
  EXPECT_EQ(parser->NotImplemented3(), E_NOTIMPL);
  EXPECT_EQ(parser->NotImplemented5(1), E_NOTIMPL);
  EXPECT_EQ(parser->NotImplemented6(1), E_NOTIMPL);
}

TEST(ParserObject, CreationCountsOnTheModuleUntilTheLastRelease) {
  const LONG before = module_lock::Count();
  ComPtr<IContainerParser> parser = NewParser();
  EXPECT_EQ(module_lock::Count(), before + 1);
  EXPECT_EQ(parser->AddRef(), 2u);
  EXPECT_EQ(parser->Release(), 1u);
  parser.Reset();
  EXPECT_EQ(module_lock::Count(), before);
}

TEST(ParserObject, AggregatedParserDelegatesToItsOuter) {
  CountingOuter outer;
  IUnknown* inner = nullptr;
  // The inner unknown keeps its own count, which starts at one here and is independent of the
  // counts in outer.
  ASSERT_EQ(AviParser::Create(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // The non-delegating unknown answers IUnknown with itself.
  IUnknown* self = Query<IUnknown>(inner, IID_IUnknown);
  EXPECT_EQ(self, inner);
  self->Release();
  // Another interface from the inner unknown: its reference is counted through the outer,
  // as on every interface of the parser but the inner unknown itself.
  IContainerParser* parser = Query<IContainerParser>(inner, IID_IContainerParser);
  ASSERT_NE(parser, nullptr);
  EXPECT_NE(static_cast<void*>(parser), static_cast<void*>(inner));
  EXPECT_EQ(outer.addRefs, 1u);
  parser->AddRef();
  parser->Release();
  parser->Release();
  void* out = nullptr;
  // A query on a delegating interface lands in the outer. It adds no reference there, as the
  // unchanged total of two shows, so out needs no release.
  parser->QueryInterface(IID_IPropertyBag, &out);
  EXPECT_EQ(outer.addRefs, 2u);
  EXPECT_EQ(outer.releases, 2u);
  EXPECT_EQ(outer.queries, 1);
  const LONG before = module_lock::Count();
  // The self reference was given back above, so this is the last one on the inner count: the
  // parser goes, and the module count drops with it.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(module_lock::Count(), before - 1);
}

TEST(ParserObject, AggregationAllowsOnlyIUnknown) {
  CountingOuter outer;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(AviParser::Create(&outer, IID_IContainerParser, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

TEST(ParserObject, CreationOfAnUnknownInterfaceLeavesNothingBehind) {
  const LONG before = module_lock::Count();
  const long live = platform::LiveAllocations();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(AviParser::Create(nullptr, IID_IEnumUnknown, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(module_lock::Count(), before);
  EXPECT_EQ(platform::LiveAllocations(), live);
}

TEST(ParserObject, OutOfMemoryAtEachStepOfCreation) {
  const LONG before = module_lock::Count();
  const long live = platform::LiveAllocations();
  // The object itself, then its lock.
  for (long nth = 0; nth < 2; ++nth) {
    void* out = reinterpret_cast<void*>(1);
    // nth counts from zero starting at this call, and false limits the failure to that one
    // attempt. With nth 1 the object is allocated and its lock fails, so the live count below
    // checks that the object was freed again.
    platform::FailAllocations(nth, false);
    EXPECT_EQ(AviParser::Create(nullptr, IID_IContainerParser, &out), E_OUTOFMEMORY) << nth;
    platform::StopFailingAllocations();
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(module_lock::Count(), before);
    EXPECT_EQ(platform::LiveAllocations(), live);
  }
}

// A source that, from inside Open, checks from another thread whether the parser's lock
// is held.
class LockProbeSource : public IByteSource {
 public:
  // The parser is held without a reference, so it must outlive this source.
  explicit LockProbeSource(AviParser* parser) : parser_(parser) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The source lives on the stack, so the counts are fixed and Release destroys nothing.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The probe needs its own thread because the lock is re-entrant: on the thread inside Open,
  // TryEnter would succeed even while the lock is held. Joining before the return makes the result
  // ready by the time Open comes back.
  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG, void*, ULONG* length) override {
    std::thread other([this] {
      const bool free = parser_->lock.TryEnter();
      if (free) parser_->lock.Leave();
      lockWasFree = free;
    });
    other.join();
    *length = 0;
    return S_OK;
  }
  // Starts as true so that the test fails if ReadAt is not called at all.
  std::atomic<bool> lockWasFree{true};

 private:
  AviParser* parser_;
};

TEST(ParserObject, LockIsHeldThroughOpenAndFreeAfterIt) {
  ComPtr<IContainerParser> parser = NewParser();
  AviParser* avi = static_cast<AviParser*>(parser.Get());
  LockProbeSource source(avi);
  auto allocator = refhost::RecordingAllocator::Create();
  EXPECT_EQ(parser->Open(&source, 0, nullptr, allocator.Get()), S_OK);
  EXPECT_FALSE(source.lockWasFree);
  // Again from another thread, for if Open had left the lock held, this thread could still enter
  // it.
  std::thread after([&] {
    EXPECT_TRUE(avi->lock.TryEnter());
    avi->lock.Leave();
  });
  after.join();
}

}  // namespace
