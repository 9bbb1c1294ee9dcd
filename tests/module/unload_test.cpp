// DllCanUnloadNow: the module stays while any of its objects lives, a LockServer(true) is
// outstanding or someone outside holds the class factory, and may go when none does.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "module/module_harness.h"
#ifndef _WIN32
#include "platform/heap_testing.h"
#endif

namespace module_test {
namespace {

// One reason to stay loaded: made with everything else released again, and a way to end it.
struct Holder {
  const char* name;
  std::function<std::function<void()>(IClassFactory*)> make;
};

template <class T>
std::function<void()> ReleaseLater(T* object) {
  return [object] { object->Release(); };
}

IEnumUnknown* Tracks(IClassFactory* factory) {
  ComPtr<IContainerParser> parser = OpenedParser(factory);
  IEnumUnknown* tracks = nullptr;
  if (parser) {
    EXPECT_EQ(parser->GetTracks(&tracks), S_OK);
  }
  return tracks;
}

const Holder kHolders[] = {
    {"a parser",
     [](IClassFactory* factory) {
       IContainerParser* parser = nullptr;
       EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContainerParser,
                                         reinterpret_cast<void**>(&parser)),
                 S_OK);
       return ReleaseLater(parser);
     }},
    {"an aggregated parser, by its inner unknown",
     [](IClassFactory* factory) {
       // The inner unknown alone keeps the parser; the outer object outlives it.
       static CountingOuter outer;
       IUnknown* inner = nullptr;
       EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)),
                 S_OK);
       return ReleaseLater(inner);
     }},
    {"an opened parser",
     [](IClassFactory* factory) { return ReleaseLater(OpenedParser(factory).Detach()); }},
    {"a track enumerator, its parser released",
     [](IClassFactory* factory) { return ReleaseLater(Tracks(factory)); }},
    {"a clone of a track enumerator",
     [](IClassFactory* factory) {
       ComPtr<IEnumUnknown> tracks;
       tracks.Attach(Tracks(factory));
       IEnumUnknown* clone = nullptr;
       if (tracks) {
         EXPECT_EQ(tracks->Clone(&clone), S_OK);
       }
       return ReleaseLater(clone);
     }},
    {"a track object, its enumerator and parser released",
     [](IClassFactory* factory) {
       ComPtr<IEnumUnknown> tracks;
       tracks.Attach(Tracks(factory));
       IUnknown* track = nullptr;
       ULONG fetched = 0;
       if (tracks) {
         EXPECT_EQ(tracks->Next(1, &track, &fetched), S_OK);
       }
       return ReleaseLater(track);
     }},
    {"LockServer(true)",
     [](IClassFactory* factory) {
       EXPECT_EQ(factory->LockServer(TRUE), S_OK);
       return std::function<void()>([] { Factory(Module())->LockServer(FALSE); });
     }},
    {"the class factory, held from outside",
     [](IClassFactory* factory) {
       factory->AddRef();
       return ReleaseLater(factory);
     }},
    {"the class factory, asked for again and held",
     [](IClassFactory*) { return ReleaseLater(Factory(Module()).Detach()); }},
};

class ModuleUnload : public ::testing::TestWithParam<Holder> {
 protected:
  void SetUp() override { ASSERT_TRUE(Module().IsLoaded()); }
};

TEST_P(ModuleUnload, IsRefusedWhileTheHolderLivesAndAllowedAfter) {
  ASSERT_EQ(Module().DllCanUnloadNow(), S_OK);
  std::function<void()> end;
  {
    ComPtr<IClassFactory> factory = Factory(Module());
    ASSERT_TRUE(factory);
    // The host holding the factory is itself a reason.
    EXPECT_EQ(Module().DllCanUnloadNow(), S_FALSE);
    end = GetParam().make(factory.Get());
  }
  EXPECT_EQ(Module().DllCanUnloadNow(), S_FALSE);
  end();
  EXPECT_EQ(Module().DllCanUnloadNow(), S_OK);
}

// Test names from the holders' descriptions: "a track object, ..." gives ATrackObject...
INSTANTIATE_TEST_SUITE_P(Holders, ModuleUnload, ::testing::ValuesIn(kHolders),
                         [](const ::testing::TestParamInfo<Holder>& param) {
                           std::string name;
                           bool upper = true;
                           for (const char* p = param.param.name; *p; ++p) {
                             const unsigned char c = static_cast<unsigned char>(*p);
                             if (!std::isalnum(c)) {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(std::toupper(c)) : *p;
                             upper = false;
                           }
                           return name;
                         });

TEST(ModuleUnloadCounting, EachServerLockCountsUntilItsOwnUnlock) {
  ComPtr<IClassFactory> factory = Factory(Module());
  ASSERT_TRUE(factory);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  Factory(Module())->LockServer(FALSE);
  EXPECT_EQ(Module().DllCanUnloadNow(), S_FALSE);
  Factory(Module())->LockServer(FALSE);
  EXPECT_EQ(Module().DllCanUnloadNow(), S_OK);
}

TEST(ModuleUnloadCounting, TwoHoldersOfTheFactoryCountUntilTheLastLetsGo) {
  ComPtr<IClassFactory> first = Factory(Module());
  ComPtr<IClassFactory> second = Factory(Module());
  first.Reset();
  EXPECT_EQ(Module().DllCanUnloadNow(), S_FALSE);
  second.Reset();
  EXPECT_EQ(Module().DllCanUnloadNow(), S_OK);
}

#ifndef _WIN32
// On Linux the module and this program share the platform heap, so its failures reach into
// the module; on Windows the module has a heap of its own.
TEST(ModuleOutOfMemory, AParserThatCannotBeMadeLeavesNoLockAndNoMemory) {
  ComPtr<IClassFactory> factory = Factory(Module());
  ASSERT_TRUE(factory);
  // Each allocation of the creation fails in turn, until there are no more to fail.
  for (long nth = 0;; ++nth) {
    SCOPED_TRACE(nth);
    const long live = platform::LiveAllocations();
    platform::FailAllocations(nth, false);
    void* out = kGarbage;
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IContainerParser, &out);
    platform::StopFailingAllocations();
    if (hr == S_OK) {
      static_cast<IUnknown*>(out)->Release();
      break;
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(platform::LiveAllocations(), live);
    if (hr != E_OUTOFMEMORY) break;
  }
  factory.Reset();
  EXPECT_EQ(Module().DllCanUnloadNow(), S_OK);
}

TEST(ModuleOutOfMemory, AFactoryThatCannotBeMadeIsMadeOnTheNextCall) {
  ModuleCopy copy;
  ASSERT_TRUE(copy.Load());
  const refhost::LoadedModule& module = copy.Loaded();
  platform::FailAllocations(0, false);
  void* out = kGarbage;
  EXPECT_EQ(module.DllGetClassObject(CLSID_AviParser, IID_IClassFactory, &out), E_OUTOFMEMORY);
  platform::StopFailingAllocations();
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory = Factory(module);
  EXPECT_TRUE(factory);
}

TEST(ModuleOutOfMemory, AModuleWhoseLockCannotBeMadeServesNoClass) {
  ModuleCopy copy;
  // The module's critical section is the first thing it asks of the heap at load.
  platform::FailAllocations(0, false);
  const bool loaded = copy.Load();
  platform::StopFailingAllocations();
  ASSERT_TRUE(loaded);
  void* out = kGarbage;
  EXPECT_TRUE(FAILED(copy.Loaded().DllGetClassObject(CLSID_AviParser, IID_IClassFactory, &out)));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(copy.Loaded().DllCanUnloadNow(), S_OK);
}
#endif

}  // namespace
}  // namespace module_test
