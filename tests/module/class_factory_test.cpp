// DllGetClassObject and the class factory, called through the exports of the loaded module
// as COM calls them.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "module/module_harness.h"

namespace module_test {
namespace {

// The parser's class identifier with one byte changed: the nearest foreign class.
CLSID NearParserClass() {
  // Flipping the lowest bit changes the byte whatever it holds, so the result cannot equal the
  // parser's own identifier.
  CLSID id = CLSID_AviParser;
  id.Data4[7] ^= 1;
  return id;
}

// Brackets each test with DllCanUnloadNow: the module must be idle before the body and idle again
// after it. The body's locals are destroyed before TearDown runs, so references held in a ComPtr
// are already gone by then, while a raw pointer must be released by hand.
class ModuleClassObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Module().IsLoaded());
    ASSERT_EQ(Module().DllCanUnloadNow(), S_OK) << "an earlier test left something alive";
  }
  void TearDown() override { EXPECT_EQ(Module().DllCanUnloadNow(), S_OK); }
};

struct ForeignClass {
  const char* name;
  CLSID clsid;
};

TEST_F(ModuleClassObject, ForeignClassIsNotAvailableAndTheOutPointerIsNull) {
  const ForeignClass cases[] = {
      {"one byte off the parser's", NearParserClass()},
      {"the parser interface's identifier", IID_IContainerParser},
      {"the null identifier", GUID_NULL},
  };
  for (const ForeignClass& c : cases) {
    SCOPED_TRACE(c.name);
    // The factory answers to both of these interfaces, so a refusal here can come only from the
    // class identifier.
    for (const IID* iid : {&IID_IClassFactory, &IID_IUnknown}) {
      // Starting from a non-null value proves that the call itself wrote the null.
      void* out = kGarbage;
      EXPECT_EQ(Module().DllGetClassObject(c.clsid, *iid, &out), CLASS_E_CLASSNOTAVAILABLE);
      EXPECT_EQ(out, nullptr);
    }
  }
}

TEST_F(ModuleClassObject, NullOutPointersGivePointerErrors) {
  EXPECT_EQ(Module().DllGetClassObject(CLSID_AviParser, IID_IClassFactory, nullptr), E_POINTER);
  // A foreign class with a null out pointer still gives E_POINTER, so the pointer is judged before
  // the class.
  EXPECT_EQ(Module().DllGetClassObject(NearParserClass(), IID_IClassFactory, nullptr), E_POINTER);
  ComPtr<IClassFactory> factory = Factory(Module());
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContainerParser, nullptr), E_POINTER);
  CountingOuter outer;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleClassObject, EveryCallHandsOutTheOneFactory) {
  ComPtr<IClassFactory> first = Factory(Module());
  ComPtr<IClassFactory> second = Factory(Module());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first.Get(), second.Get());
  // Asked for as IUnknown, the same object.
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(Module().DllGetClassObject(CLSID_AviParser, IID_IUnknown,
                                       reinterpret_cast<void**>(unknown.Receive())),
            S_OK);
  // The two pointers have different static types, so the bare addresses are compared.
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(first.Get()));
}

TEST_F(ModuleClassObject, AnInterfaceTheFactoryLacksGivesNoPointer) {
  void* out = kGarbage;
  // The class is right and the interface wrong, which must give E_NOINTERFACE and not the answer
  // for a foreign class.
  EXPECT_EQ(Module().DllGetClassObject(CLSID_AviParser, IID_IContainerParser, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

struct CreateCase {
  const char* name;
  bool aggregated;
  const IID* iid;
  HRESULT expected;
};

// With an outer object, every interface but IUnknown gives CLASS_E_NOAGGREGATION, even one the
// parser lacks: the aggregation rule comes before the interface lookup.
TEST_F(ModuleClassObject, CreateInstanceAnswersByOuterObjectAndInterface) {
  const CreateCase cases[] = {
      {"plain, the parser interface", false, &IID_IContainerParser, S_OK},
      {"plain, its property bag", false, &IID_IPropertyBag, S_OK},
      {"plain, IUnknown", false, &IID_IUnknown, S_OK},
      {"plain, an interface it lacks", false, &IID_IClassFactory, E_NOINTERFACE},
      {"aggregated, IUnknown", true, &IID_IUnknown, S_OK},
      {"aggregated, the parser interface", true, &IID_IContainerParser, CLASS_E_NOAGGREGATION},
      {"aggregated, its property bag", true, &IID_IPropertyBag, CLASS_E_NOAGGREGATION},
      {"aggregated, an interface it lacks", true, &IID_IClassFactory, CLASS_E_NOAGGREGATION},
  };
  ComPtr<IClassFactory> factory = Factory(Module());
  ASSERT_TRUE(factory);
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new outer object for each row, so its counters start afresh.
    CountingOuter outer;
    void* out = kGarbage;
    EXPECT_EQ(factory->CreateInstance(c.aggregated ? &outer : nullptr, *c.iid, &out), c.expected);
    if (FAILED(c.expected)) {
      EXPECT_EQ(out, nullptr);
      // A refused outer object is not touched.
      EXPECT_EQ(outer.addRefs + outer.releases + static_cast<ULONG>(outer.queries), 0u);
    } else {
      ASSERT_NE(out, nullptr);
      // A count of zero after one Release shows that creation handed out exactly one reference. In
      // the aggregated row this is the inner unknown, which counts for itself.
      EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
    }
  }
}

TEST_F(ModuleClassObject, AnAggregatedParserDelegatesToItsOuterObject) {
  ComPtr<IClassFactory> factory = Factory(Module());
  ASSERT_TRUE(factory);
  CountingOuter outer;
  ComPtr<IUnknown> inner;
  ASSERT_EQ(
      factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(inner.Receive())),
      S_OK);
  // Declared after inner and outer and so released before them: its Release goes to the outer
  // object, which must still be alive.
  ComPtr<IContainerParser> parser;
  ASSERT_EQ(inner->QueryInterface(IID_IContainerParser, reinterpret_cast<void**>(parser.Receive())),
            S_OK);
  // The parser's interface counts on the outer object; only the inner unknown owns it.
  const ULONG addRefs = outer.addRefs;
  parser->AddRef();
  parser->Release();
  EXPECT_EQ(outer.addRefs, addRefs + 1);
  void* out = nullptr;
  // A plain parser does offer its property bag, so this refusal is the outer object's answer. The
  // count of one also shows that the earlier query on the inner unknown did not reach it.
  EXPECT_EQ(parser->QueryInterface(IID_IPropertyBag, &out), E_NOINTERFACE);
  EXPECT_EQ(outer.queries, 1);
}

TEST_F(ModuleClassObject, LockServerAlwaysSucceeds) {
  ComPtr<IClassFactory> factory = Factory(Module());
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
}

// The first creation of the factory from many threads at once still makes only one: a copy
// of the module has not made its factory yet.
TEST_F(ModuleClassObject, ThreadsRacingForTheFirstFactoryAllGetTheSameOne) {
  ModuleCopy copy;
  ASSERT_TRUE(copy.Load());
  const refhost::LoadedModule& module = copy.Loaded();
  constexpr int kThreads = 8;
  // Each thread writes only its own slot, so no lock is needed, and a slot left unwritten fails
  // the checks below.
  std::vector<void*> factories(kThreads, nullptr);
  std::vector<HRESULT> results(kThreads, E_UNEXPECTED);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The threads count down and spin until the last has arrived, so that the calls start as
      // close together as possible.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      results[i] = module.DllGetClassObject(CLSID_AviParser, IID_IClassFactory, &factories[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], S_OK);
    EXPECT_EQ(factories[i], factories[0]);
  }
  // The eight references are still held here, so the copy must refuse to unload.
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);
  // One factory, but a reference for each successful call: each has to be given back before the
  // module is idle.
  for (void* factory : factories) {
    if (factory) static_cast<IClassFactory*>(factory)->Release();
  }
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace module_test
