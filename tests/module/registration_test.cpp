// DllRegisterServer and DllUnregisterServer: the host's detection value and the class keys,
// exactly as the host and COM read them. On Windows this runs against the real registry (a
// throw-away Wine prefix in the team's runs) and needs the rights to write
// HKEY_LOCAL_MACHINE.

#include <gtest/gtest.h>

#include "module/module_harness.h"
#ifndef _WIN32
#include "platform/posix/registry_testing.h"
#endif

namespace module_test {
namespace {

const WCHAR kOtherHostValue[] = WSTR("avitest.1");
const WCHAR kOtherClassKey[] = WSTR("CLSID\\{0D15EA5E-0000-4000-8000-00000000A710}");
// A thread locale that is neither the user's nor the system's default.
constexpr LCID kGerman = 0x0407;

WString Sub(const WString& key, const WCHAR* child) { return key + WSTR("\\") + child; }

std::map<WString, RegValue> ValuesOfClass(const WCHAR* child = nullptr) {
  return Values(HKEY_CLASSES_ROOT, child ? Sub(kClassKey, child) : WString(kClassKey));
}

// What registration must leave under HKEY_CLASSES_ROOT for a module at modulePath.
void ExpectClassKeysFor(const WString& modulePath) {
  using Map = std::map<WString, RegValue>;
  EXPECT_EQ(ValuesOfClass(), (Map{{WSTR(""), Sz(WSTR("Tarnwick Avi Parser"))}}));
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT, kClassKey),
            (std::vector<WString>{WSTR("InprocServer32"), WSTR("Programmable")}));
  EXPECT_EQ(ValuesOfClass(WSTR("Programmable")), Map{});
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT, Sub(kClassKey, WSTR("Programmable"))),
            std::vector<WString>{});
  EXPECT_EQ(ValuesOfClass(WSTR("InprocServer32")),
            (Map{{WSTR(""), Sz(modulePath)}, {WSTR("ThreadingModel"), Sz(WSTR("Both"))}}));
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT, Sub(kClassKey, WSTR("InprocServer32"))),
            std::vector<WString>{});
}

class ModuleRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Module().IsLoaded());
    ClearRegistration();
    startLocale_ = GetThreadLocale();
  }
  void TearDown() override {
    SetThreadLocale(startLocale_);
    ClearRegistration();
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kOtherClassKey);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHostKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, kOtherHostValue);
      RegCloseKey(key);
    }
  }

  LCID startLocale_ = 0;
};

TEST_F(ModuleRegistration, WritesTheHostValueAndTheClassKeysExactly) {
  ASSERT_EQ(Module().DllRegisterServer(), S_OK);
  // REG_SZ, the stored length counting the terminating zero.
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, kHostKey),
            (std::map<WString, RegValue>{{kHostValueName, Sz(kHostValueData)}}));
  EXPECT_EQ(Sz(kHostValueData).data.size(), 2u * (24 + 1 + 24 + 1 + 38 + 1));
  ExpectClassKeysFor(ModulePath());
}

TEST_F(ModuleRegistration, RegisteringAgainGivesTheSameEntries) {
  ASSERT_EQ(Module().DllRegisterServer(), S_OK);
  ASSERT_EQ(Module().DllRegisterServer(), S_OK);
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, kHostKey),
            (std::map<WString, RegValue>{{kHostValueName, Sz(kHostValueData)}}));
  ExpectClassKeysFor(ModulePath());
}

TEST_F(ModuleRegistration, AnExistingClassKeyIsReplacedWithEverythingBelowIt) {
  const WString classKey = kClassKey;
  WriteString(HKEY_CLASSES_ROOT, classKey, WSTR(""), WSTR("An Older Parser"));
  WriteString(HKEY_CLASSES_ROOT, classKey, WSTR("AppID"), WSTR("{stale}"));
  WriteString(HKEY_CLASSES_ROOT, Sub(classKey, WSTR("LocalServer32")), WSTR(""), WSTR("x.exe"));
  WriteString(HKEY_CLASSES_ROOT, Sub(classKey, WSTR("Programmable\\Deeper")), WSTR("v"), WSTR("w"));
  WriteString(HKEY_CLASSES_ROOT, Sub(classKey, WSTR("Programmable")), WSTR("Stale"), WSTR("1"));
  WriteString(HKEY_CLASSES_ROOT, Sub(classKey, WSTR("InprocServer32")), WSTR("ThreadingModel"),
              WSTR("Apartment"));
  WriteString(HKEY_CLASSES_ROOT, Sub(classKey, WSTR("InprocServer32")), WSTR("Extra"), WSTR("1"));
  // A stale host value of another form is overwritten too.
  WriteString(HKEY_LOCAL_MACHINE, kHostKey, kHostValueName, WSTR("ffff,5249,{0}"));

  ASSERT_EQ(Module().DllRegisterServer(), S_OK);
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, kHostKey),
            (std::map<WString, RegValue>{{kHostValueName, Sz(kHostValueData)}}));
  ExpectClassKeysFor(ModulePath());
}

TEST_F(ModuleRegistration, UnregistrationRemovesOnlyWhatRegistrationWrote) {
  WriteString(HKEY_LOCAL_MACHINE, kHostKey, kOtherHostValue, WSTR("another parser"));
  WriteString(HKEY_CLASSES_ROOT, kOtherClassKey, WSTR(""), WSTR("Another Class"));
  ASSERT_EQ(Module().DllRegisterServer(), S_OK);

  EXPECT_EQ(Module().DllUnregisterServer(), S_OK);
  EXPECT_FALSE(HostValueExists());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  // The host's key with its other values, "CLSID" and the other classes stay.
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, kHostKey),
            (std::map<WString, RegValue>{{kOtherHostValue, Sz(WSTR("another parser"))}}));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, WSTR("CLSID")));
  EXPECT_EQ(Values(HKEY_CLASSES_ROOT, kOtherClassKey),
            (std::map<WString, RegValue>{{WSTR(""), Sz(WSTR("Another Class"))}}));
}

TEST_F(ModuleRegistration, UnregistrationSucceedsWithoutTheHostValue) {
  // Never registered at all: neither the host's key nor the class key is there.
  EXPECT_EQ(Module().DllUnregisterServer(), S_OK);

  // The class registered, the host value taken away by someone else.
  ASSERT_EQ(Module().DllRegisterServer(), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHostKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, kHostValueName), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Module().DllUnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));

  // And a second time, with nothing left to remove.
  EXPECT_EQ(Module().DllUnregisterServer(), S_OK);
}

TEST_F(ModuleRegistration, TheThreadLocaleComesBackAfterwards) {
  ASSERT_TRUE(SetThreadLocale(kGerman));
  ASSERT_EQ(GetThreadLocale(), kGerman);
  EXPECT_EQ(Module().DllRegisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), kGerman);
  EXPECT_EQ(Module().DllUnregisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), kGerman);
}

struct PathCase {
  const char* name;
  size_t length;
  bool registers;
};

// A module path of 260 characters or more does not fit the path buffer of the registration:
// the class registration fails, and the host value written before it goes again.
TEST_F(ModuleRegistration, AModulePathOf260CharactersOrMoreFailsRegistration) {
  const PathCase cases[] = {
      {"259 characters, the longest that fits", 259, true},
      {"260 characters", 260, false},
      {"300 characters", 300, false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRegistration();
    // A registration from the usual place first, so that a host value is there to lose.
    ASSERT_EQ(Module().DllRegisterServer(), S_OK);
    ModuleCopy copy(c.length);
    ASSERT_EQ(copy.Path().size(), c.length);
    ASSERT_TRUE(copy.Load());
    const HRESULT hr = copy.Loaded().DllRegisterServer();
    if (c.registers) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(HostValueExists());
      ExpectClassKeysFor(copy.Path());
    } else {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      EXPECT_FALSE(HostValueExists());
    }
  }
}

#ifndef _WIN32
// The stand-in registry can fail any create or set call; Windows' cannot be made to.
// Registration makes them in order: the host key and value, then the class keys and values.
// Whichever fails, no host value stays behind, and what the class registration had written
// is taken away again.
TEST_F(ModuleRegistration, AWriteThatFailsAnywhereLeavesNoHostValueBehind) {
  for (long nth = 0;; ++nth) {
    SCOPED_TRACE("failing write " + std::to_string(nth));
    ClearRegistration();
    // A registration of an older build, so that every step has something to replace.
    WriteString(HKEY_LOCAL_MACHINE, kHostKey, kHostValueName, WSTR("stale"));
    WriteString(HKEY_CLASSES_ROOT, kClassKey, WSTR(""), WSTR("An Older Parser"));
    SetThreadLocale(kGerman);
    platform::FailRegistryWrite(nth, ERROR_ACCESS_DENIED);
    const HRESULT hr = Module().DllRegisterServer();
    platform::StopFailingRegistryWrites();
    EXPECT_EQ(GetThreadLocale(), kGerman);
    if (hr == S_OK) {
      // No write left to fail: the whole registration went through.
      ExpectClassKeysFor(ModulePath());
      break;
    }
    ASSERT_TRUE(FAILED(hr));
    ASSERT_LT(nth, 100) << "registration never gets through";
    EXPECT_FALSE(HostValueExists());
    if (nth < 2) {
      // The host's key or value: E_FAIL whatever the registry said, and the class
      // registration never ran.
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(ValuesOfClass(),
                (std::map<WString, RegValue>{{WSTR(""), Sz(WSTR("An Older Parser"))}}));
    } else {
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    }
  }
}
#endif

}  // namespace
}  // namespace module_test
