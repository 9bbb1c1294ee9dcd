#include "registration_path.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "module/registration.h"
#include "platform/posix/registry_testing.h"

namespace fuzzhost {

namespace {

using Text = std::u16string;

[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "registration path: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Narrow(const Text& text) {
  std::string out;
  for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string HexOf(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

struct StoredValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const StoredValue& other) const {
    return type == other.type && data == other.data;
  }
};

// Every key of the registry by its path from the root ("HKLM\Software\..."), with its values:
// what a host or COM could read there.
using Values = std::map<Text, StoredValue>;
using Tree = std::map<Text, Values>;

StoredValue Sz(const Text& text) {
  StoredValue value;
  value.type = REG_SZ;
  // REG_SZ counts its terminating zero.
  for (const char16_t c : text + u'\0') {
    value.data.push_back(static_cast<BYTE>(c & 0xFF));
    value.data.push_back(static_cast<BYTE>(c >> 8));
  }
  return value;
}

void ReadKey(HKEY key, const Text& path, Tree& tree, int depth) {
  if (depth > 32) Fail("the registry is deeper than anything written to it", Narrow(path));
  Values& values = tree[path];
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD nameLength = 256;
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) Fail("a value cannot be listed", Narrow(path));
    StoredValue value;
    value.type = type;
    value.data.resize(size);
    DWORD got = size;
    nameLength = 256;
    status = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, value.data.data(), &got);
    if (status != ERROR_SUCCESS || got != size) Fail("a value cannot be read", Narrow(path));
    values[Text(name, nameLength)] = value;
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD nameLength = 256;
    const LSTATUS status =
        RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) Fail("a subkey cannot be listed", Narrow(path));
    const Text child(name, nameLength);
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) {
      Fail("a listed subkey cannot be opened", Narrow(path + u"\\" + child));
    }
    ReadKey(sub, path + u"\\" + child, tree, depth + 1);
    RegCloseKey(sub);
  }
}

Tree Snapshot() {
  Tree tree;
  ReadKey(HKEY_LOCAL_MACHINE, u"HKLM", tree, 0);
  ReadKey(HKEY_CURRENT_USER, u"HKCU", tree, 0);
  ReadKey(HKEY_USERS, u"HKU", tree, 0);
  return tree;
}

// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes in the stand-in.
const Text kClassesRoot = u"HKLM\\Software\\Classes";
const Text kHostPath = Text(u"HKLM\\") + kHostKey;
const Text kClassPath = kClassesRoot + u"\\" + kClassKey;
const Text kOtherClassKey = u"CLSID\\{0D15EA5E-0000-4000-8000-00000000A710}";

bool InClassKey(const Text& path) {
  return path == kClassPath ||
         (path.size() > kClassPath.size() && path.compare(0, kClassPath.size(), kClassPath) == 0 &&
          path[kClassPath.size()] == u'\\');
}

// The keys on the way to ours, which registration creates and unregistration leaves: they
// count as the rest only when they hold a value.
bool OnTheWay(const Text& path) {
  for (const Text& ours : {kHostPath, kClassPath}) {
    if (path.size() < ours.size() && ours.compare(0, path.size(), path) == 0 &&
        ours[path.size()] == u'\\') {
      return true;
    }
  }
  return path == kHostPath;
}

// What registration writes: the class key with all below it, and the host's value.
Tree Ours(const Tree& tree) {
  Tree ours;
  for (const auto& entry : tree) {
    if (InClassKey(entry.first)) ours.insert(entry);
  }
  const auto host = tree.find(kHostPath);
  if (host != tree.end()) {
    const auto value = host->second.find(kHostValueName);
    if (value != host->second.end()) ours[kHostPath][kHostValueName] = value->second;
  }
  return ours;
}

// Everything else, which no call may change.
Tree Rest(const Tree& tree) {
  Tree rest;
  for (const auto& entry : tree) {
    if (InClassKey(entry.first)) continue;
    Values values = entry.second;
    if (entry.first == kHostPath) values.erase(kHostValueName);
    if (values.empty() && OnTheWay(entry.first)) continue;
    rest[entry.first] = values;
  }
  return rest;
}

Tree Without(Tree ours, const Text& path) {
  ours.erase(path);
  return ours;
}

// The module's path as the loader knows it: the fuzz target links the module in.
bool ModulePath(Text& path) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
  path.clear();
  for (ssize_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(buffer[i]);
    // Beyond ASCII the name's reading is the stand-in's to choose: only its presence is checked.
    if (c >= 0x80) return false;
    path.push_back(static_cast<char16_t>(c));
  }
  return true;
}

Tree Registered(const Text& modulePath) {
  Tree ours;
  ours[kClassPath] = Values{{u"", Sz(u"Tarnwick Avi Parser")}};
  ours[kClassPath + u"\\Programmable"] = Values{};
  ours[kClassPath + u"\\InprocServer32"] =
      Values{{u"", Sz(modulePath)}, {u"ThreadingModel", Sz(u"Both")}};
  ours[kHostPath] = Values{{kHostValueName, Sz(kHostValueData)}};
  return ours;
}

// Reads a value as the host reads its detection value and COM a server's path: first into a
// buffer too small for it, which must say how large it is, then into one of that size.
void ExpectReadAsAHost(const Text& key, const Text& name, const StoredValue& wanted,
                       const std::string& call) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    Fail("a registered key cannot be opened", call + " " + Narrow(key));
  }
  BYTE small[4] = {};
  DWORD size = sizeof small;
  DWORD type = REG_NONE;
  const LPCWSTR valueName = name.empty() ? nullptr : name.c_str();
  LSTATUS status = RegQueryValueExW(handle, valueName, nullptr, &type, small, &size);
  if (status != ERROR_MORE_DATA || size != wanted.data.size() || type != wanted.type) {
    Fail("a registered value does not give its size", call + " " + Narrow(name));
  }
  StoredValue got;
  got.data.resize(size);
  status = RegQueryValueExW(handle, valueName, nullptr, &got.type, got.data.data(), &size);
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS || !(got == wanted)) {
    Fail("a registered value reads otherwise than it was listed", call + " " + Narrow(name));
  }
}

void Write(HKEY root, const Text& key, const Text& name, const Text& text) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    Fail("the registry's first state cannot be written", Narrow(key));
  }
  const StoredValue value = Sz(text);
  if (RegSetValueExW(handle, name.empty() ? nullptr : name.c_str(), 0, REG_SZ, value.data.data(),
                     static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS) {
    Fail("the registry's first state cannot be written", Narrow(key + u"\\" + name));
  }
  RegCloseKey(handle);
}

// The registry as the input has it before the first call: another parser's host value and
// another class beside ours, and an older build's registration that ours must replace.
void WriteFirstState(const HostOptions& options) {
  platform::ResetRegistry();
  if (options.otherEntries) {
    Write(HKEY_LOCAL_MACHINE, kHostKey, u"avitest.1", u"another parser");
    Write(HKEY_CLASSES_ROOT, kOtherClassKey, u"", u"Another Class");
    Write(HKEY_CLASSES_ROOT, kOtherClassKey + u"\\InprocServer32", u"", u"/other/module.so");
    Write(HKEY_CURRENT_USER, u"Software\\Velquist\\Input", kHostValueName, u"the user's own");
  }
  if (options.staleRegistration) {
    const Text classKey = kClassKey;
    Write(HKEY_LOCAL_MACHINE, kHostKey, kHostValueName, u"ffff,5249,{0}");
    Write(HKEY_CLASSES_ROOT, classKey, u"", u"An Older Parser");
    Write(HKEY_CLASSES_ROOT, classKey, u"AppID", u"{stale}");
    Write(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32", u"", u"x.exe");
    Write(HKEY_CLASSES_ROOT, classKey + u"\\Programmable\\Deeper", u"v", u"w");
    Write(HKEY_CLASSES_ROOT, classKey + u"\\InprocServer32", u"ThreadingModel", u"Apartment");
  }
}

std::string Describe(const Tree& tree) {
  std::string out;
  for (const auto& entry : tree) {
    out += "\n  [" + Narrow(entry.first) + "]";
    for (const auto& value : entry.second) {
      out += " " + Narrow(value.first) + "(" + std::to_string(value.second.type) + ", " +
             std::to_string(value.second.data.size()) + " bytes)";
    }
  }
  return out;
}

void Expect(const char* what, const Tree& got, const Tree& wanted, const std::string& call) {
  if (got == wanted) return;
  Fail(what, call + "; found:" + Describe(got) + "\nwanted:" + Describe(wanted));
}

// A thread locale that is neither the user's nor the system's default: registration sets
// its own for the writes and must give this one back.
constexpr LCID kCallersLocale = 0x0407;

}  // namespace

void RunRegistration(const HostOptions& options, const RegistrationEntryPoints& module) {
  if (!module.registerServer || !module.unregisterServer) return;
  WriteFirstState(options);
  const Tree rest = Rest(Snapshot());
  Text modulePath;
  const bool knownPath = ModulePath(modulePath);
  const LCID startLocale = GetThreadLocale();
  if (!SetThreadLocale(kCallersLocale)) Fail("the caller's thread locale cannot be set");
  const LSTATUS error = options.registryErrorKind ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;

  // Four calls the input picks, then one unregistration, which must leave nothing of ours.
  for (uint8_t call = 0; call < 5; ++call) {
    const bool registering = call < 4 && ((options.registrationCalls >> call) & 1) == 0;
    const bool failing = call == options.failingCall && options.failAllocation != 0;
    const std::string name =
        std::string(registering ? "DllRegisterServer" : "DllUnregisterServer") + " (call " +
        std::to_string(call) + ")";
    // Only a call whose write fails needs what it started from.
    const Tree oursBefore = failing ? Ours(Snapshot()) : Tree{};
    if (failing) platform::FailRegistryWrite(options.failAllocation - 1, error);
    const HRESULT hr = registering ? module.registerServer() : module.unregisterServer();
    platform::StopFailingRegistryWrites();
    if (GetThreadLocale() != kCallersLocale) Fail("the caller's thread locale is not back", name);

    const Tree now = Snapshot();
    Expect("an entry that is not ours changed", Rest(now), rest, name);
    Tree ours = Ours(now);
    if (!registering) {
      // Unregistration writes nothing that could fail: whatever came before, ours go.
      if (hr != S_OK) Fail("unregistration failed", name + " " + HexOf(hr));
      Expect("unregistration left an entry of ours", ours, Tree{}, name);
      continue;
    }
    if (hr == S_OK) {
      if (!knownPath) {
        // Only that the path is there, a string.
        const auto server = ours.find(kClassPath + u"\\InprocServer32");
        if (server == ours.end() || server->second.count(u"") == 0 ||
            server->second[u""].type != REG_SZ) {
          Fail("registration wrote no module path", name);
        }
        server->second[u""] = Sz(u"?");
      }
      Expect("registration left other entries than its own", ours,
             Registered(knownPath ? modulePath : u"?"), name);
      ExpectReadAsAHost(Text(kHostKey), kHostValueName, Sz(kHostValueData), name);
      ExpectReadAsAHost(Text(u"Software\\Classes\\") + kClassKey + u"\\InprocServer32",
                        u"ThreadingModel", Sz(u"Both"), name);
      continue;
    }
    if (!failing) Fail("registration failed with no write failing", name + " " + HexOf(hr));
    if (ours.count(kHostPath)) Fail("a failed registration left the host's value", name);
    if (hr == E_FAIL) {
      // The host's key or value could not be written: the class keys were never touched.
      Expect("a failed host value changed the class keys", ours, Without(oursBefore, kHostPath),
             name);
    } else if (hr == HRESULT_FROM_WIN32(static_cast<DWORD>(error))) {
      Expect("a failed class registration left class keys", ours, Tree{}, name);
    } else {
      Fail("a failed registration answered neither E_FAIL nor the registry's error",
           name + " " + HexOf(hr));
    }
  }
  SetThreadLocale(startLocale);
}

}  // namespace fuzzhost
