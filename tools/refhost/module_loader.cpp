/*
 * Opens a shared library with the platform's loader and resolves four exports by name into
 * function pointers, which are either all set or all null once Load returns. CreateParser then
 * goes through DllGetClassObject to a class factory and from that to a parser. Unload closes the
 * library without asking DllCanUnloadNow, so objects that came from the module must be released
 * first.
 */
#include "refhost/module_loader.h"

#ifdef _WIN32
#include <vector>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

#include "refhost/text.h"

namespace refhost {

namespace {

template <class F>
F Export(void* handle, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name)));
#else
  return reinterpret_cast<F>(dlsym(handle, name));
#endif
}

}  // namespace

bool LoadedModule::Load(const std::string& path) {
  // Drops a module loaded earlier, so the handle and the exports belong to the same file; when the
  // new load fails, the object is left unloaded.
  Unload();
#ifdef _WIN32
  handle_ = reinterpret_cast<void*>(LoadLibraryW(FromUtf8(path).c_str()));
  if (!handle_) error_ = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
#else
  // RTLD_NOW makes an unresolved symbol fail here and not at its first call; RTLD_LOCAL keeps the
  // module's symbols from resolving those of libraries loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = dlerror();
#endif
  if (!handle_) return false;
  DllCanUnloadNow = Export<CanUnloadNow>(handle_, "DllCanUnloadNow");
  DllGetClassObject = Export<GetClassObject>(handle_, "DllGetClassObject");
  DllRegisterServer = Export<RegisterServer>(handle_, "DllRegisterServer");
  DllUnregisterServer = Export<RegisterServer>(handle_, "DllUnregisterServer");
  if (!DllCanUnloadNow || !DllGetClassObject || !DllRegisterServer || !DllUnregisterServer) {
    error_ = path + " lacks the module entry points";
    // Unload leaves error_ alone, so the reason set above is still there for the caller.
    Unload();
    return false;
  }
  return true;
}

void LoadedModule::Unload() {
  if (!handle_) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
  handle_ = nullptr;
  DllCanUnloadNow = nullptr;
  DllGetClassObject = nullptr;
  DllRegisterServer = DllUnregisterServer = nullptr;
}

HRESULT LoadedModule::CreateParser(ComPtr<IContainerParser>& parser) const {
  if (!DllGetClassObject) return E_UNEXPECTED;
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(CLSID_AviParser, IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.Receive()));
  if (FAILED(hr)) return hr;
  // The null outer object asks for a parser that is not aggregated.
  return factory->CreateInstance(nullptr, IID_IContainerParser,
                                 reinterpret_cast<void**>(parser.Receive()));
}

const char* ModuleFileName() {
#ifdef _WIN32
  return "avi.dll";
#else
  return "avi.so";
#endif
}

std::string ProgramFolder() {
#ifdef _WIN32
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring wide(buffer.data(), n);
  const size_t slash = wide.find_last_of(L"\\/");
  wide = slash == std::wstring::npos ? L"" : wide.substr(0, slash + 1);
  return ToUtf8(wide);
#else
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the path is built from the returned length n; for
  // "/opt/x/probe" the result is "/opt/x/".
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.find_last_of('/') + 1);
#endif
}

}  // namespace refhost
