// The libFuzzer entry points: the host path over the module linked into this program, where
// its heap is ours to count.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/host_interfaces.h"
#include "host_path.h"
#include "platform/heap_testing.h"
#include "registration_path.h"

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow();
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer();
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer();

namespace {

fuzzhost::ModuleEntryPoints Module() {
  fuzzhost::ModuleEntryPoints module;
  module.canUnloadNow = &DllCanUnloadNow;
  module.getClassObject = &DllGetClassObject;
  module.liveAllocations = &platform::LiveAllocations;
  module.failAllocations = &platform::FailAllocations;
  return module;
}

fuzzhost::RegistrationEntryPoints Registration() {
  fuzzhost::RegistrationEntryPoints module;
  module.registerServer = &DllRegisterServer;
  module.unregisterServer = &DllUnregisterServer;
  return module;
}

}  // namespace

// Where the target is built with clang's source coverage, its runtime writes the profile at
// exit, before the destructors run; the module's unload is one of them.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

// Last of the destructors, after the module's unload (the constructor's counterpart, run as a
// loader would run it): the unload gives every block of the platform heap back, the class
// table's factory among them; and a coverage build writes its profile again to count it.
__attribute__((destructor(101))) static void AfterTheModuleUnloads() {
  const long live = platform::LiveAllocations();
  if (live != 0) {
    std::fprintf(stderr, "host path: the module's unload left %ld heap blocks\n", live);
    std::abort();
  }
  if (__llvm_profile_write_file) __llvm_profile_write_file();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Linked in, the module has no loader to call it: its load constructor must have run all the
  // same, and creating its critical section is the first attempt on the platform heap.
  if (platform::AllocationAttempts() == 0) {
    std::fprintf(stderr, "host path: the module's load constructor did not run\n");
    std::abort();
  }
  // The class table's factory lives as long as the module: made here, it is not counted as a
  // block that an input left behind.
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_AviParser, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory))) ||
      !factory) {
    std::fprintf(stderr, "host path: no class factory\n");
    std::abort();
  }
  factory->Release();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::RunHostPath(data, size, Module());
  // Here alone, over the registry stand-in: the replay on Windows would write the real one.
  if (size >= fuzzhost::HostOptions::kSize) {
    fuzzhost::RunRegistration(fuzzhost::HostOptions::Decode(data), Registration());
  }
  return 0;
}
