/*
 * Loads the module under test and gives the tests what they need around it: factories, opened
 * parsers, a small AVI file, and reading and clearing of the registry. One shared module serves
 * the whole process, while a ModuleCopy puts a separate file in a new folder, for tests that need
 * a module in its first state or at a path of a given length. Failures are reported to the running
 * test, and most helpers then return something empty, so callers must check before use. Registry
 * data is kept as raw bytes with its type, so that terminators and sizes can be compared exactly.
 */
#include "module/module_harness.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "refhost/memory_source.h"
#include "refhost/message_sink.h"
#include "refhost/packet_allocator.h"
#include "refhost/text.h"
#ifndef _WIN32
#include "platform/posix/registry_testing.h"
#endif

namespace module_test {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr WCHAR kSeparator = L'\\';
#else
constexpr WCHAR kSeparator = u'/';
#endif

// A name no other test process running at the same time picks.
std::string UniqueName(const char* stem) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // The ticks tell processes apart, the counter two calls within the same tick.
  return std::string(stem) + std::to_string(ticks) + "_" + std::to_string(counter.fetch_add(1));
}

fs::path FsPath(const WString& path) {
#ifdef _WIN32
  return fs::path(path);
#else
  return fs::path(Narrow(path));
#endif
}

}  // namespace

WString Widen(const std::string& utf8) {
  const refhost::OleString wide = refhost::FromUtf8(utf8);
  return WString(wide.begin(), wide.end());
}

std::string Narrow(const WString& text) {
  return refhost::ToUtf8(refhost::OleString(text.begin(), text.end()));
}

refhost::LoadedModule& Module() {
  // Loaded on the first call and deliberately not deleted, so the module is not unloaded while
  // static objects are being destroyed. A failed load is reported once, to the test that came
  // first; later callers get the same unloaded object.
  static refhost::LoadedModule* module = [] {
    auto* loaded = new refhost::LoadedModule;
    if (!loaded->Load(refhost::ProgramFolder() + refhost::ModuleFileName())) {
      ADD_FAILURE() << loaded->Error();
    }
    return loaded;
  }();
  return *module;
}

WString ModulePath() { return Widen(refhost::ProgramFolder() + refhost::ModuleFileName()); }

ComPtr<IClassFactory> Factory(const refhost::LoadedModule& module) {
  ComPtr<IClassFactory> factory;
  if (!module.DllGetClassObject) {
    ADD_FAILURE() << "module not loaded";
    return factory;
  }
  const HRESULT hr = module.DllGetClassObject(CLSID_AviParser, IID_IClassFactory,
                                              reinterpret_cast<void**>(factory.Receive()));
  EXPECT_EQ(hr, S_OK);
  return factory;
}

ModuleCopy::ModuleCopy(size_t pathLength) {
  const WString file = Widen(refhost::ModuleFileName());
  const WString top = Widen(testing::TempDir() + UniqueName("avi_module_"));
  WString folder = top;
  if (pathLength != 0) {
    // Folders of at most 150 characters, each behind its separator, until the module's
    // own name brings the path to exactly pathLength.
    for (;;) {
      // The length the whole path would have if the folder stayed as it is.
      const size_t used = folder.size() + 1 + file.size();
      if (used >= pathLength) break;
      const size_t need = pathLength - used;
      // The last folder takes all that remains, less its separator. With 202 characters to fill, a
      // folder of 150 uses 151 and the next, of 50, uses the other 51. The limit of 201 leaves at
      // least 51 after a folder of 150, so no remainder of one is left, which would be a separator
      // without a name.
      const size_t name = need > 201 ? 150 : need - 1;
      folder += kSeparator;
      folder.append(name, static_cast<WCHAR>('d'));
    }
  }
  path_ = folder + kSeparator + file;
  // Reached when the top folder alone already makes the path too long, since names can only be
  // added.
  if (pathLength != 0 && path_.size() != pathLength) {
    ADD_FAILURE() << "the temporary folder is too long for a path of " << pathLength;
  }
  utf8Path_ = Narrow(path_);
  std::error_code error;
  // One folder at a time, so that each can be removed again on its own.
  for (size_t at = top.size();;) {
    const WString step = folder.substr(0, at);
    // A folder that exists already gives false without an error and is refused as well: the
    // destructor may remove only what was made here.
    if (!fs::create_directory(FsPath(step), error) || error) {
      ADD_FAILURE() << "cannot create " << Narrow(step) << ": " << error.message();
      return;
    }
    made_.push_back(step);
    if (at == folder.size()) break;
    // The search starts behind the separator just handled; when no other follows, the last step is
    // the whole folder.
    at = folder.find(kSeparator, at + 1);
    if (at == WString::npos) at = folder.size();
  }
  const fs::path here = fs::path(refhost::ProgramFolder());
  fs::copy_file(here / refhost::ModuleFileName(), FsPath(path_), error);
  // Files are listed after their folders, so that the destructor, going backwards, empties a
  // folder before removing it.
  if (!error) made_.push_back(path_);
#ifdef _WIN32
  // The copy's import is found beside it, as in a host's folder.
  const WString import = folder + kSeparator + WSTR("velqunicode.dll");
  if (!error) fs::copy_file(here / "velqunicode.dll", FsPath(import), error);
  if (!error) made_.push_back(import);
#endif
  if (error) ADD_FAILURE() << "cannot copy the module to " << utf8Path_ << ": " << error.message();
}

ModuleCopy::~ModuleCopy() {
  // Unloaded first, because Windows does not delete the file of a loaded DLL.
  module_.Unload();
  // Item by item, deepest first: the runtime's walk of a folder fails past MAX_PATH.
  std::error_code error;
  for (auto item = made_.rbegin(); item != made_.rend(); ++item) {
    fs::remove(FsPath(*item), error);
    if (error) ADD_FAILURE() << "cannot remove " << Narrow(*item) << ": " << error.message();
  }
}

bool ModuleCopy::Load() {
  if (module_.Load(utf8Path_)) return true;
  ADD_FAILURE() << module_.Error();
  return false;
}

fixture::BuiltAvi SmallAvi() {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("DIB ", 16, 16));
  builder.AddPacket(0, 64).AddPacket(0, 32, false).AddPacket(0, 48, false);
  return builder.WithIdx1().Build();
}

// Gives null without a factory or when creation fails. If only Open fails, the failure is recorded
// and the parser is still returned.
ComPtr<IContainerParser> OpenedParser(IClassFactory* factory) {
  ComPtr<IContainerParser> parser;
  if (!factory) return parser;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContainerParser,
                                    reinterpret_cast<void**>(parser.Receive())),
            S_OK);
  if (!parser) return parser;
  // These local holders let go on return, so afterwards the parser depends on the references it
  // took itself.
  auto source = refhost::MemoryByteSource::Create(SmallAvi().Vector());
  auto sink = refhost::RecordingSink::Create();
  auto allocator = refhost::RecordingAllocator::Create();
  EXPECT_EQ(parser->Open(source.Get(), 0, sink.Get(), allocator.Get()), S_OK);
  return parser;
}

// --- The registry ---

const WCHAR kClassKey[] = WSTR("CLSID\\{7C31E9A2-58D4-4B1F-8E06-D2A94F3B6C15}");
const WCHAR kHostKey[] = WSTR("Software\\Velquist\\Input");
const WCHAR kHostValueName[] = WSTR("avi.1");
const WCHAR kHostValueData[] = WSTR(
    "ffffffff00000000ffffffff,524946460000000041564920,{7C31E9A2-58D4-4B1F-8E06-D2A94F3B6C15}");

// The data as the registry stores it, terminator included: "avi.1" becomes 6 units, 12 bytes.
RegValue Sz(const WString& text) {
  RegValue value;
  value.type = REG_SZ;
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(WCHAR));
  return value;
}

// GoogleTest finds this by its name and uses it to show a RegValue in failure messages.
void PrintTo(const RegValue& value, std::ostream* out) {
  *out << "type " << value.type << ", " << value.data.size() << " bytes";
  if (value.type == REG_SZ && value.data.size() % sizeof(WCHAR) == 0) {
    WString text(value.data.size() / sizeof(WCHAR), 0);
    for (size_t i = 0; i < text.size(); ++i) {
      // Joins two bytes, low byte first, so 61 00 becomes the letter a; this needs no alignment of
      // the buffer.
      text[i] = static_cast<WCHAR>(value.data[2 * i] | value.data[2 * i + 1] << 8);
    }
    // The terminator shows as \0 at the end, where it belongs.
    *out << " \"";
    for (WCHAR c : text) {
      if (c == 0) {
        *out << "\\0";
      } else {
        *out << Narrow(WString(1, c));
      }
    }
    *out << "\"";
  }
}

namespace {

// Closes the key when the holder goes.
class OpenKey {
 public:
  OpenKey(HKEY root, const WString& path) {
    // A missing key and one that may not be read both end as null.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  // A copy would close the same handle twice.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY Get() const noexcept { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool KeyExists(HKEY root, const WString& path) { return OpenKey(root, path).Get() != nullptr; }

// A missing key gives an empty map, just as a key without values does; KeyExists tells them apart.
// The key's default value appears under the empty name.
std::map<WString, RegValue> Values(HKEY root, const WString& path) {
  std::map<WString, RegValue> values;
  OpenKey key(root, path);
  if (!key.Get()) return values;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // The call overwrites both lengths with what it used, so they are set anew in each round.
    DWORD nameLength = 256;
    RegValue value;
    value.data.resize(4096);
    DWORD size = static_cast<DWORD>(value.data.size());
    const LSTATUS status = RegEnumValueW(key.Get(), i, name, &nameLength, nullptr, &value.type,
                                         value.data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(status, ERROR_SUCCESS);
    if (status != ERROR_SUCCESS) break;
    value.data.resize(size);
    values[WString(name, nameLength)] = value;
  }
  return values;
}

std::vector<WString> Subkeys(HKEY root, const WString& path) {
  std::vector<WString> names;
  OpenKey key(root, path);
  if (!key.Get()) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    const LSTATUS status =
        RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(status, ERROR_SUCCESS);
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

bool HostValueExists() {
  OpenKey key(HKEY_LOCAL_MACHINE, kHostKey);
  // With no buffers the query only asks whether the value is there, whatever its type or size.
  return key.Get() && RegQueryValueExW(key.Get(), kHostValueName, nullptr, nullptr, nullptr,
                                       nullptr) == ERROR_SUCCESS;
}

// Creates the key if needed; an empty name writes the default value. ASSERT_EQ returns from the
// function, which is why this returns void.
void WriteString(HKEY root, const WString& path, const WString& name, const WString& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const RegValue value = Sz(text);
  EXPECT_EQ(RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ, value.data.data(),
                           static_cast<DWORD>(value.data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void ClearRegistration() {
#ifdef _WIN32
  // The real registry holds more than these tests wrote: only what they touch goes.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHostKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
    // Only the value goes: the key may hold entries of other programs.
    RegDeleteValueW(key, kHostValueName);
    RegCloseKey(key);
  }
#else
  // Simulated write failures end here too, so that they do not carry over into the next test.
  platform::StopFailingRegistryWrites();
  platform::ResetRegistry();
#endif
}

}  // namespace module_test
