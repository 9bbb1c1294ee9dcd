// The module's four exports, its class table of one entry and its load and unload.

#include "com/module_lock.h"
#include "host/host_interfaces.h"
#include "module/class_factory.h"
#include "module/registration.h"
#include "platform/critical_section.h"

#ifdef _WIN32
#define AVI_EXPORT extern "C"
#else
#include "platform/posix/module_address.h"
#define AVI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct ModuleState {
  platform::CriticalSection section;  // guards the first creation of the class factory
  bool initialisationFailed = false;
  HMODULE instance = nullptr;
  ClassFactory* factory = nullptr;  // the class table's entry, with a reference of its own
};

ModuleState state;

void LoadModule(HMODULE instance) noexcept {
  state.instance = instance;
  state.initialisationFailed = !state.section.Create();
}

void UnloadModule() noexcept {
  if (state.factory) state.factory->Release();
  state.factory = nullptr;
  state.section.Destroy();
}

ClassFactory* Factory() noexcept {
  // A module that could not create its state serves no class (on Windows it refused to load).
  if (state.initialisationFailed) return nullptr;
  ClassFactory* factory = __atomic_load_n(&state.factory, __ATOMIC_ACQUIRE);
  if (factory) return factory;
  platform::Locked guard(state.section);
  // Checked again under the lock, so that only one is ever made.
  if (!state.factory) {
    ClassFactory* fresh = new ClassFactory();
    if (fresh) {
      fresh->AddRef();
      __atomic_store_n(&state.factory, fresh, __ATOMIC_RELEASE);
    }
  }
  return state.factory;
}

}  // namespace

AVI_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return module_lock::Count() == 0 ? S_OK : S_FALSE;
}

AVI_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_AviParser)) return CLASS_E_CLASSNOTAVAILABLE;
  ClassFactory* factory = Factory();
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, out);
  if (SUCCEEDED(hr) && !*out) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

AVI_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  HRESULT hr = WriteHostValue();
  if (SUCCEEDED(hr)) hr = RegisterParserClass(state.instance);
  if (FAILED(hr)) DeleteHostValue();
  return hr;
}

AVI_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  DeleteHostValue();
  const HRESULT hr = UnregisterParserClass();
  return SUCCEEDED(hr) ? S_OK : hr;
}

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    LoadModule(instance);
    if (state.initialisationFailed) return FALSE;
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    UnloadModule();
  }
  return TRUE;
}
#else
// A shared library has no DllMain: the loader runs these at load and unload instead.
__attribute__((constructor)) static void OnLoad() {
  LoadModule(PlatformModuleFromAddress(reinterpret_cast<const void*>(&OnLoad)));
}
__attribute__((destructor)) static void OnUnload() { UnloadModule(); }
#endif
