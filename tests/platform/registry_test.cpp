// Runs against the real registry on Windows (a throw-away key under
// HKEY_CURRENT_USER) and against the in-process one on Linux.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win.h"
#ifndef _WIN32
#include "platform/posix/registry_testing.h"
#endif

namespace {

using WString = std::basic_string<WCHAR>;

// SetUp and TearDown delete this key with all it holds, so nothing that has to last may be kept
// under it.
const WCHAR kBase[] = WSTR("Software\\AviPlatformTests");

// Gives a test an empty key, open with full access as base_, and wraps the longer registry calls.
// A test may change anything below the key, but the key itself must exist again when the test
// ends, because TearDown expects its deletion to succeed.
class PlatformRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result is ignored on purpose: the key is normally absent and exists here just when an
    // earlier run stopped before its TearDown.
    RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kBase, &base_), ERROR_SUCCESS);
  }
  void TearDown() override {
#ifndef _WIN32
    // A failure that a test armed and did not use up must not reach the cleanup below.
    platform::StopFailingRegistryWrites();
#endif
    RegCloseKey(base_);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
  }

  // Opens the key if it exists and creates it if not; the disposition tells which of the two
  // happened. The caller must close the returned handle.
  static LSTATUS Create(HKEY parent, const WCHAR* path, HKEY* key, DWORD* disposition = nullptr,
                        REGSAM access = KEY_ALL_ACCESS) {
    return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key,
                           disposition);
  }
  // The size is in bytes and separate from the text, so a test can leave the terminator out:
  // "hello" is 12 bytes with it and 10 without.
  static LSTATUS SetString(HKEY key, const WCHAR* name, const WCHAR* text, DWORD bytes) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
  }
  static LSTATUS Query(HKEY key, const WCHAR* name, DWORD* type, std::vector<BYTE>& data) {
    // The filler keeps bytes that the query did not write from passing for zeros. The vector is
    // then cut to the size reported, or emptied on failure, so values over 256 bytes do not fit
    // this helper.
    data.assign(256, 0xCC);
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
    data.resize(status == ERROR_SUCCESS ? size : 0);
    return status;
  }
  // Asks for index 0, 1, 2 and so on until the registry reports no more items. Another error fails
  // the test and ends the loop, which would otherwise have no end.
  static std::vector<WString> SubkeyNames(HKEY key) {
    std::vector<WString> names;
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      // Goes in as the room with the terminator and comes back as the length without it, so it has
      // to be set again for each name.
      DWORD length = 256;
      const LSTATUS status =
          RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(status, ERROR_SUCCESS);
      if (status != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

  HKEY base_ = nullptr;
};

// Gives the raw bytes of the first characters of a text. The terminator is included if it is
// counted: 6 characters of "hello" make 12 bytes.
std::vector<BYTE> Bytes(const WCHAR* text, std::size_t characters) {
  const auto* p = reinterpret_cast<const BYTE*>(text);
  return std::vector<BYTE>(p, p + characters * sizeof(WCHAR));
}

TEST_F(PlatformRegistry, CreatesMissingKeysOnTheWayAndOpensExistingOnes) {
  HKEY deep = nullptr;
  DWORD disposition = 0;
  // One call makes all three levels, and the disposition speaks of the last one, C.
  ASSERT_EQ(Create(base_, WSTR("A\\B\\C"), &deep, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(deep);

  // The same path in lower case must open the existing keys, since names are matched without
  // regard to case. The enumeration below still gives "C" and "A", the spelling used at creation.
  ASSERT_EQ(Create(base_, WSTR("a\\b\\c"), &deep, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(deep);

  HKEY middle = nullptr;
  ASSERT_EQ(RegOpenKeyExW(base_, WSTR("A\\b"), 0, KEY_READ, &middle), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(middle), std::vector<WString>{WSTR("C")});
  RegCloseKey(middle);
  EXPECT_EQ(SubkeyNames(base_), std::vector<WString>{WSTR("A")});
}

TEST_F(PlatformRegistry, PathsAreBackslashSeparatedButMayNotStartWithOne) {
  HKEY key = nullptr;
  EXPECT_EQ(Create(base_, WSTR("\\Lead"), &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("\\Software"), 0, KEY_READ, &key),
            ERROR_BAD_PATHNAME);
  // The doubled and the trailing backslash make no key with an empty name: the plain path opens
  // the same key afterwards.
  ASSERT_EQ(Create(base_, WSTR("Doubled\\\\Inner\\"), &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(base_, WSTR("Doubled\\Inner"), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(base_, WSTR("Missing"), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(base_, WSTR("Doubled\\Missing"), 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);

  // No subkey opens the key itself again.
  HKEY same = nullptr;
  ASSERT_EQ(RegOpenKeyExW(base_, nullptr, 0, KEY_ALL_ACCESS, &same), ERROR_SUCCESS);
  const WCHAR text[] = WSTR("x");
  // Written through one handle and read through the other, which shows that both lead to the same
  // key and not to a copy.
  ASSERT_EQ(SetString(same, WSTR("Shared"), text, sizeof text), ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(Query(base_, WSTR("Shared"), &type, data), ERROR_SUCCESS);
  RegCloseKey(same);
}

TEST_F(PlatformRegistry, StoresStringsWithTheBytesCountedAndAddsAForgottenTerminator) {
  const WCHAR text[] = WSTR("hello");
  // Ten bytes of this array end before the x, so the character after the counted ones is not a
  // zero.
  const WCHAR unterminated[] = {'h', 'e', 'l', 'l', 'o', 'x', 0};
  ASSERT_EQ(SetString(base_, WSTR("Counted"), text, sizeof text), ERROR_SUCCESS);
  // Ten bytes leave out the terminator, but a zero follows them in the caller's text, and the
  // value is stored with it as 12 bytes. "Cut" has the same count followed by an x and stays at 10
  // bytes.
  ASSERT_EQ(SetString(base_, WSTR("Uncounted"), text, 10), ERROR_SUCCESS);
  ASSERT_EQ(SetString(base_, WSTR("Cut"), unterminated, 10), ERROR_SUCCESS);
  // Binary data is stored as counted: the zero that follows the ten bytes is not added.
  ASSERT_EQ(
      RegSetValueExW(base_, WSTR("Binary"), 0, REG_BINARY, reinterpret_cast<const BYTE*>(text), 10),
      ERROR_SUCCESS);
  // A count of zero stores an empty string value, without a terminator.
  ASSERT_EQ(SetString(base_, WSTR("Empty"), text, 0), ERROR_SUCCESS);

  const struct {
    const WCHAR* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {WSTR("Counted"), REG_SZ, Bytes(text, 6)},
      {WSTR("Uncounted"), REG_SZ, Bytes(text, 6)},
      {WSTR("Cut"), REG_SZ, Bytes(unterminated, 5)},
      {WSTR("Binary"), REG_BINARY, Bytes(text, 5)},
      {WSTR("Empty"), REG_SZ, {}},
      {WSTR("COUNTED"), REG_SZ, Bytes(text, 6)},
  };
  for (const auto& c : cases) {
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Query(base_, c.name, &type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.bytes);
  }
}

TEST_F(PlatformRegistry, QueriesMeasureAndReportShortBuffers) {
  const WCHAR text[] = WSTR("hello");
  ASSERT_EQ(SetString(base_, WSTR("Value"), text, sizeof text), ERROR_SUCCESS);
  const DWORD number = 0x12345678;
  ASSERT_EQ(RegSetValueExW(base_, WSTR("Number"), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // Without a data buffer the call succeeds and reports the size needed, here 12 bytes.
  EXPECT_EQ(RegQueryValueExW(base_, WSTR("Value"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof text);

  BYTE small[4];
  size = sizeof small;
  // A buffer that is too short is an error, yet the size still comes back as the 12 bytes needed,
  // so a caller can allocate and ask again.
  EXPECT_EQ(RegQueryValueExW(base_, WSTR("value"), nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);

  type = 0;
  // Data and size may both be null when just the type is wanted. A data buffer without a size is
  // refused, as its room would be unknown.
  EXPECT_EQ(RegQueryValueExW(base_, WSTR("Value"), nullptr, &type, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(RegQueryValueExW(base_, WSTR("Value"), nullptr, nullptr, small, nullptr),
            ERROR_INVALID_PARAMETER);

  std::vector<BYTE> data;
  ASSERT_EQ(Query(base_, WSTR("Number"), &type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  ASSERT_EQ(data.size(), 4u);
  // The number is stored with its low byte first, so 0x12345678 begins with 0x78.
  EXPECT_EQ(data[0], 0x78);
  EXPECT_EQ(Query(base_, WSTR("Missing"), &type, data), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformRegistry, TheDefaultValueHasANullOrEmptyName) {
  const WCHAR text[] = WSTR("default");
  // A null name and an empty one mean the same unnamed value: it is set through null, read and
  // deleted through "", and then missing through null.
  ASSERT_EQ(SetString(base_, nullptr, text, sizeof text), ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(Query(base_, WSTR(""), &type, data), ERROR_SUCCESS);
  // Seven letters and the terminator make 8 characters, or 16 bytes.
  EXPECT_EQ(data, Bytes(text, 8));
  EXPECT_EQ(RegDeleteValueW(base_, WSTR("")), ERROR_SUCCESS);
  EXPECT_EQ(Query(base_, nullptr, &type, data), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformRegistry, AHandleOnlyDoesWhatItWasOpenedFor) {
  const WCHAR text[] = WSTR("v");
  ASSERT_EQ(SetString(base_, WSTR("Value"), text, sizeof text), ERROR_SUCCESS);
  HKEY sub = nullptr;
  ASSERT_EQ(Create(base_, WSTR("Sub"), &sub), ERROR_SUCCESS);
  RegCloseKey(sub);

  HKEY reader = nullptr, writer = nullptr;
  // Both handles lead to the key that base_ has open with full access, so the refusals below come
  // from the rights asked for at opening and not from the key.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kBase, 0, KEY_READ, &reader), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kBase, 0, KEY_WRITE, &writer), ERROR_SUCCESS);
  EXPECT_EQ(SetString(reader, WSTR("Other"), text, sizeof text), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(reader, WSTR("Value")), ERROR_ACCESS_DENIED);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(Query(reader, WSTR("Value"), &type, data), ERROR_SUCCESS);

  // KEY_WRITE does not include reading: this handle can neither query a value nor list subkeys,
  // though it can still set a value.
  EXPECT_EQ(Query(writer, WSTR("Value"), &type, data), ERROR_ACCESS_DENIED);
  WCHAR name[64];
  DWORD length = 64;
  EXPECT_EQ(RegEnumKeyExW(writer, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetString(writer, WSTR("Other"), text, sizeof text), ERROR_SUCCESS);
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(PlatformRegistry, DeletesOnlyKeysWithoutSubkeysAndValuesThatExist) {
  HKEY parent = nullptr, child = nullptr;
  ASSERT_EQ(Create(base_, WSTR("Parent"), &parent), ERROR_SUCCESS);
  ASSERT_EQ(Create(parent, WSTR("Child"), &child), ERROR_SUCCESS);
  RegCloseKey(child);
  const WCHAR text[] = WSTR("v");
  ASSERT_EQ(SetString(parent, WSTR("Value"), text, sizeof text), ERROR_SUCCESS);

  // The name matches in other letter case, and the second attempt then finds the value gone.
  EXPECT_EQ(RegDeleteValueW(parent, WSTR("VALUE")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(parent, WSTR("Value")), ERROR_FILE_NOT_FOUND);
  // Refused because Child still exists, not for lack of rights: base_ was opened with full access.
  EXPECT_EQ(RegDeleteKeyW(base_, WSTR("Parent")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(base_, WSTR("Missing")), ERROR_FILE_NOT_FOUND);
  // A null name is an error here, whereas RegOpenKeyExW and RegDeleteTreeW take it to mean the key
  // itself.
  EXPECT_EQ(RegDeleteKeyW(base_, nullptr), ERROR_INVALID_PARAMETER);
  // The subkey may be a path, and just its last part is deleted. With the child gone, the parent
  // can be deleted too.
  EXPECT_EQ(RegDeleteKeyW(base_, WSTR("parent\\child")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(base_, WSTR("Parent")), ERROR_SUCCESS);

  // A handle outlives its key, which then answers that it is gone.
  EXPECT_EQ(SetString(parent, WSTR("Value"), text, sizeof text), ERROR_KEY_DELETED);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(Query(parent, WSTR("Value"), &type, data), ERROR_KEY_DELETED);
  EXPECT_EQ(Create(parent, WSTR("Again"), &child), ERROR_KEY_DELETED);
  // The handle must still be closed after its key is gone. Closing it a second time is an error,
  // while closing a predefined root reports success.
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(parent), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(PlatformRegistry, DeletesWholeTreesOrJustTheirContents) {
  HKEY tree = nullptr, leaf = nullptr;
  ASSERT_EQ(Create(base_, WSTR("Tree"), &tree), ERROR_SUCCESS);
  ASSERT_EQ(Create(tree, WSTR("One\\Two\\Three"), &leaf), ERROR_SUCCESS);
  RegCloseKey(leaf);
  const WCHAR text[] = WSTR("v");
  ASSERT_EQ(SetString(tree, WSTR("Value"), text, sizeof text), ERROR_SUCCESS);

  // A null subkey empties the key but keeps it, so the handle still works and can take the value
  // set below.
  ASSERT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(tree).empty());
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(Query(tree, WSTR("Value"), &type, data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetString(tree, WSTR("Still"), text, sizeof text), ERROR_SUCCESS);

  // Builds subkeys again, so that the delete by name has a tree to go through and not just an
  // empty key.
  ASSERT_EQ(Create(tree, WSTR("One\\Two"), &leaf), ERROR_SUCCESS);
  RegCloseKey(leaf);
  RegCloseKey(tree);
  EXPECT_EQ(RegDeleteTreeW(base_, WSTR("TREE")), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(base_, WSTR("Tree"), 0, KEY_READ, &tree), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(base_, WSTR("Tree")), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformRegistry, EnumeratesSubkeysInNameOrderAndValuesWithTheirData) {
  // The names are created out of order and in mixed case, so the order expected below cannot come
  // from the order of creation.
  for (const WCHAR* name : {WSTR("beta"), WSTR("Alpha"), WSTR("gamma"), WSTR("Delta")}) {
    HKEY key = nullptr;
    ASSERT_EQ(Create(base_, name, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The order ignores case. By plain character codes "Delta" would come before "beta", since
  // capitals have the lower codes.
  const std::vector<WString> expected = {WSTR("Alpha"), WSTR("beta"), WSTR("Delta"), WSTR("gamma")};
  EXPECT_EQ(SubkeyNames(base_), expected);

  WCHAR name[16];
  DWORD length = 5;  // "Alpha" without room for its terminator
  EXPECT_EQ(RegEnumKeyExW(base_, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  // Five letters and the terminator need room for 6, while the length that comes back is 5.
  length = 6;
  EXPECT_EQ(RegEnumKeyExW(base_, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(WString(name), WSTR("Alpha"));

  const WCHAR text[] = WSTR("text");
  const DWORD number = 7;
  ASSERT_EQ(SetString(base_, WSTR("Text"), text, sizeof text), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(base_, WSTR("Number"), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  // A set, because the test relies on no order among values, unlike the subkeys above.
  std::set<std::pair<WString, DWORD>> seen;
  DWORD index = 0;
  for (;; ++index) {
    WCHAR valueName[64];
    // The name length and the data size are overwritten by each call, so both are set to the full
    // room again in each round.
    DWORD nameLength = 64, type = 0, size = 64;
    BYTE data[64];
    const LSTATUS status =
        RegEnumValueW(base_, index, valueName, &nameLength, nullptr, &type, data, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    seen.insert({WString(valueName, nameLength), type});
    // "text" with its terminator takes 10 bytes and the number takes 4.
    EXPECT_EQ(size, type == REG_SZ ? sizeof text : sizeof number);
  }
  EXPECT_EQ(index, 2u);
  const std::set<std::pair<WString, DWORD>> values = {{WSTR("Text"), REG_SZ},
                                                      {WSTR("Number"), REG_DWORD}};
  EXPECT_EQ(seen, values);

  WCHAR valueName[64];
  // Two bytes are too few for either value, so it does not matter which of them comes at index 0.
  DWORD nameLength = 64, size = 2;
  BYTE data[2];
  EXPECT_EQ(RegEnumValueW(base_, 0, valueName, &nameLength, nullptr, nullptr, data, &size),
            ERROR_MORE_DATA);
  EXPECT_GT(size, 2u);
}

#ifndef _WIN32
TEST_F(PlatformRegistry, ClassesRootIsTheMachinesSoftwareClasses) {
  HKEY key = nullptr;
  // Creates the key through one root and opens it through the other, in other letter case, to show
  // that both names lead to the same place.
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, WSTR("CLSID\\{AviPlatformTest}"), &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Classes\\clsid\\{AviPlatformTest}"),
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // This key lies outside kBase, so TearDown would not remove it.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, WSTR("CLSID\\{AviPlatformTest}")), ERROR_SUCCESS);
}

TEST_F(PlatformRegistry, InjectedFailureHitsTheChosenWriteAndChangesNothing) {
  const WCHAR text[] = WSTR("v");
  HKEY key = nullptr;
  // The first argument is how many writes still succeed before the failing one. With 1, creating
  // the key passes, setting the value fails, and the same call then succeeds, so one call arms one
  // failure.
  platform::FailRegistryWrite(1, ERROR_ACCESS_DENIED);
  ASSERT_EQ(Create(base_, WSTR("First"), &key), ERROR_SUCCESS);
  EXPECT_EQ(SetString(key, WSTR("Value"), text, sizeof text), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetString(key, WSTR("Value"), text, sizeof text), ERROR_SUCCESS);
  RegCloseKey(key);

  platform::FailRegistryWrite(0, ERROR_OUTOFMEMORY);
  // The path needs two new keys, yet the failure must leave neither: "Second" is not found
  // afterwards.
  EXPECT_EQ(Create(base_, WSTR("Second\\Deeper"), &key), ERROR_OUTOFMEMORY);
  EXPECT_EQ(RegOpenKeyExW(base_, WSTR("Second"), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // Arms a failure for the next write and takes it back at once, so the creation below must
  // succeed.
  platform::FailRegistryWrite(0, ERROR_ACCESS_DENIED);
  platform::StopFailingRegistryWrites();
  ASSERT_EQ(Create(base_, WSTR("Third"), &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(PlatformRegistry, ResetEmptiesEveryRootAndOrphansOpenHandles) {
  HKEY machine = nullptr;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, WSTR("Software\\AviPlatformTests"), &machine),
            ERROR_SUCCESS);
  // The keys behind machine and base_ vanish while both handles are open. Writes through them then
  // report a deleted key, but the handles can still be closed.
  platform::ResetRegistry();
  const WCHAR text[] = WSTR("v");
  EXPECT_EQ(SetString(machine, WSTR("Value"), text, sizeof text), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(machine), ERROR_SUCCESS);
  EXPECT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\AviPlatformTests"), 0, KEY_READ, &machine),
      ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetString(base_, WSTR("Value"), text, sizeof text), ERROR_KEY_DELETED);
  // The fixed keys are there again.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Classes"), 0, KEY_READ, &machine),
            ERROR_SUCCESS);
  RegCloseKey(machine);
  // Puts the test key back, because TearDown fails the test when it finds nothing to delete.
  // TearDown still closes base_, whose key is gone.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, kBase, &machine), ERROR_SUCCESS);
  RegCloseKey(machine);
}

TEST_F(PlatformRegistry, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // All the threads work through the one base_ handle at the same time, so this also tests
    // sharing a handle.
    threads.emplace_back([this, t] {
      for (int k = 0; k < kKeys; ++k) {
        // Builds a name that no other thread or round uses: the first letter after K stands for
        // the thread, the next two for the number in base 26. Thread 2 with key 30 gives "KCBE",
        // as 30 is 1 * 26 + 4.
        WString name = WSTR("K");
        name += static_cast<WCHAR>('A' + t);
        name += static_cast<WCHAR>('A' + k / 26);
        name += static_cast<WCHAR>('A' + k % 26);
        HKEY key = nullptr;
        ASSERT_EQ(Create(base_, name.c_str(), &key), ERROR_SUCCESS);
        ASSERT_EQ(SetString(key, nullptr, name.c_str(),
                            static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
      }
    });
  }
  // The joins must come before the count and before TearDown, since the threads use base_ until
  // they finish.
  for (auto& thread : threads) thread.join();
  // 8 threads with 40 keys make 320 names; a lost key would lower the count.
  EXPECT_EQ(SubkeyNames(base_).size(), static_cast<std::size_t>(kThreads * kKeys));
}
#endif

}  // namespace
