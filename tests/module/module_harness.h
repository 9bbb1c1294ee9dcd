// The module as a host meets it: loaded by file from the program's folder (or from a copy
// elsewhere), its class factory, a small AVI file for the parser, and the registry reading
// that the registration tests share. On Linux the registry is the platform layer's, shared
// with the module; on Windows it is the real one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "harness/counting_outer.h"
#include "host/host_interfaces.h"
#include "refhost/module_loader.h"
#include "support/avi_builder.h"

namespace module_test {

using WString = std::basic_string<WCHAR>;

// What an out pointer holds before a call that must set it to null.
inline void* const kGarbage = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5A));

using testhost::CountingOuter;

// avi.dll / avi.so beside the test program, loaded once for the whole run.
refhost::LoadedModule& Module();
// Its path as the module itself reports it: what registration writes.
WString ModulePath();

// The class factory of a loaded module; null (with a test failure) when it cannot be had.
ComPtr<IClassFactory> Factory(const refhost::LoadedModule& module);

// The module file copied, with velqunicode on Windows, into a folder of its own under the
// test temporary folder, so that the copy is a module of its own: fresh state, and a path of
// the length asked for (0: whatever the folder gives).
class ModuleCopy {
 public:
  explicit ModuleCopy(size_t pathLength = 0);
  ~ModuleCopy();
  ModuleCopy(const ModuleCopy&) = delete;
  ModuleCopy& operator=(const ModuleCopy&) = delete;

  const WString& Path() const noexcept { return path_; }
  // Loads the copy; false with a test failure when it cannot.
  bool Load();
  refhost::LoadedModule& Loaded() noexcept { return module_; }

 private:
  std::vector<WString> made_;  // folders and files, in the order they were made
  std::string utf8Path_;
  WString path_;
  refhost::LoadedModule module_;
};

// One video stream of three packets with a legacy index.
fixture::BuiltAvi SmallAvi();

// A parser from the factory, opened on SmallAvi through the reference host.
ComPtr<IContainerParser> OpenedParser(IClassFactory* factory);

// --- The registry ---

// The class key under HKEY_CLASSES_ROOT and the host's key under HKEY_LOCAL_MACHINE.
extern const WCHAR kClassKey[];
extern const WCHAR kHostKey[];
extern const WCHAR kHostValueName[];
// The host value's data as the host reads it.
extern const WCHAR kHostValueData[];

struct RegValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const RegValue& other) const { return type == other.type && data == other.data; }
};
// REG_SZ holding text and its terminating zero.
RegValue Sz(const WString& text);
void PrintTo(const RegValue& value, std::ostream* out);

bool KeyExists(HKEY root, const WString& path);
// Every value of a key by name ("" for the default value); empty when the key is missing.
std::map<WString, RegValue> Values(HKEY root, const WString& path);
// The names of a key's subkeys, sorted case-insensitively as the registry returns them.
std::vector<WString> Subkeys(HKEY root, const WString& path);
// Whether the host value is there, and what it holds.
bool HostValueExists();

// Creates the key (and those on the way) and sets a REG_SZ value in it.
void WriteString(HKEY root, const WString& path, const WString& name, const WString& text);

// Takes away everything the module registers, and what the tests wrote beside it.
void ClearRegistration();

WString Widen(const std::string& utf8);
std::string Narrow(const WString& text);

}  // namespace module_test
