// Loads the parser module the way the host application does: by file, then its exports.
#pragma once

#include <string>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"

namespace refhost {

class LoadedModule {
 public:
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using RegisterServer = HRESULT(STDAPICALLTYPE*)();

  LoadedModule() = default;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule() { Unload(); }

  // Loads the module file at path (UTF-8); false with a reason in Error() when it cannot.
  [[nodiscard]] bool Load(const std::string& path);
  void Unload();
  bool IsLoaded() const noexcept { return handle_ != nullptr; }
  const std::string& Error() const noexcept { return error_; }

  CanUnloadNow DllCanUnloadNow = nullptr;
  GetClassObject DllGetClassObject = nullptr;
  RegisterServer DllRegisterServer = nullptr;
  RegisterServer DllUnregisterServer = nullptr;

  // The class factory of the parser class, then a new parser.
  [[nodiscard]] HRESULT CreateParser(ComPtr<IContainerParser>& parser) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// The module's file name on this target: "avi.dll" or "avi.so".
const char* ModuleFileName();
// The folder of the running program, with a trailing separator.
std::string ProgramFolder();

}  // namespace refhost
