// The in-process registry: a tree of keys behind one mutex, with handles that
// keep their key alive after it is deleted, as Windows' do (they then answer
// ERROR_KEY_DELETED).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/registry_testing.h"
#include "platform/win.h"

namespace {

using Name = std::u16string;

// Used for comparison alone, so stored names keep their own spelling. 0xD7 is the multiplication
// sign, which sits among the capitals but has no lower case; 0xC9 becomes 0xE9, for example.
char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + (u'a' - u'A'));
  // Latin-1 capitals too: names with accents are case-insensitive on Windows.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  return c;
}

// Orders both maps, so two names that differ only in case are one entry. It has to stay a strict
// ordering, and enumeration indexes follow it.
struct NameLess {
  bool operator()(const Name& a, const Name& b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const char16_t x = Fold(a[i]), y = Fold(b[i]);
      if (x != y) return x < y;
    }
    // One name is a prefix of the other here, so the shorter sorts first: "Run" comes before
    // "RunOnce", and equal lengths mean the same name.
    return a.size() < b.size();
  }
};

struct Value {
  Name name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// A key owns its subkeys and holds no link to its parent, which is why deleting through a handle
// alone needs the search in FindParent.
struct Key {
  Name name;  // as first created
  std::map<Name, std::shared_ptr<Key>, NameLess> subkeys;
  std::map<Name, Value, NameLess> values;
  // Set by MarkDeleted and never cleared: a key made again under the same name is a new object,
  // and old handles go on seeing the deleted one.
  bool deleted = false;
};

// Holds a share in the key, so the object outlives its removal from the tree. The rights are kept
// with generic bits already expanded by MapGeneric.
struct Handle {
  std::shared_ptr<Key> key;
  REGSAM access;
};

// All shared state. The API functions take the mutex and the helpers expect it to be held; it
// isn't recursive, so a function holding it must not call another that locks.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<Key> localMachine, currentUser, users, classes;
  // The handles now open. An HKEY is looked up here before it is used as a pointer.
  std::set<Handle*> handles;
  // Successful write calls still to let through before the injected failure; negative means none
  // is pending.
  long writesBeforeFailure = -1;
  LSTATUS injectedError = ERROR_SUCCESS;

  Registry() { Populate(); }

  void Populate() {
    localMachine = std::make_shared<Key>();
    currentUser = std::make_shared<Key>();
    users = std::make_shared<Key>();
    classes = nullptr;
    // Needs localMachine in place, and with classes null it builds Software\Classes beneath the
    // new root.
    Classes();
    AddChild(*currentUser, u"Software");
  }

  static std::shared_ptr<Key> AddChild(Key& parent, const Name& name) {
    auto& slot = parent.subkeys[name];
    if (!slot) {
      slot = std::make_shared<Key>();
      slot->name = name;
    }
    return slot;
  }

  // HKEY_CLASSES_ROOT's key, made again should a test have deleted it.
  const std::shared_ptr<Key>& Classes() {
    // classes is a second reference to a key inside localMachine's tree, so deleting
    // HKEY_LOCAL_MACHINE's contents also marks this one. The check keeps HKEY_CLASSES_ROOT from
    // resolving to that detached key.
    if (!classes || classes->deleted) {
      classes = AddChild(*AddChild(*localMachine, u"Software"), u"Classes");
    }
    return classes;
  }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: usable at exit too
  return *registry;
}

// Marks the whole subtree before letting go of it, since a handle may be open at any depth. Keys
// still held by handles stay behind as empty objects that carry the flag. Unlinking the key from
// its parent is left to the caller.
void MarkDeleted(Key& key) {
  key.deleted = true;
  for (auto& entry : key.subkeys) MarkDeleted(*entry.second);
  key.subkeys.clear();
  key.values.clear();
}

// Resolves a handle under the lock: the key and the rights it was opened with.
LSTATUS Resolve(Registry& registry, HKEY hkey, std::shared_ptr<Key>& key, REGSAM& access) {
  const auto value = reinterpret_cast<ULONG_PTR>(hkey);
  // Predefined roots have no Handle object to store rights in, so they keep this full access.
  access = KEY_ALL_ACCESS;
  switch (value) {
    case 0x80000000u:
      key = registry.Classes();
      return ERROR_SUCCESS;
    case 0x80000001u:
      key = registry.currentUser;
      return ERROR_SUCCESS;
    case 0x80000002u:
      key = registry.localMachine;
      return ERROR_SUCCESS;
    case 0x80000003u:
      key = registry.users;
      return ERROR_SUCCESS;
    default:
      break;
  }
  auto* handle = reinterpret_cast<Handle*>(hkey);
  // Tested before the pointer is followed: a handle that was closed, or a value that never was
  // one, is rejected without reading its memory.
  if (!registry.handles.count(handle)) return ERROR_INVALID_HANDLE;
  key = handle->key;
  access = handle->access;
  return key->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// Resolves a handle that must have been opened with the rights `needed`.
LSTATUS ResolveFor(Registry& registry, HKEY hkey, REGSAM needed, std::shared_ptr<Key>& key) {
  REGSAM access;
  const LSTATUS status = Resolve(registry, hkey, key, access);
  if (status != ERROR_SUCCESS) return status;
  // All needed bits must be present, not just one of them: a handle opened with KEY_QUERY_VALUE
  // alone fails a request for KEY_SET_VALUE.
  return (access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

bool IsPredefined(HKEY hkey) {
  const auto value = reinterpret_cast<ULONG_PTR>(hkey);
  return value >= 0x80000000u && value <= 0x80000003u;
}

// Later checks compare specific rights, so a handle opened with GENERIC_READ would fail them all
// without this expansion.
REGSAM MapGeneric(REGSAM access) {
  if (access & GENERIC_ALL) access |= KEY_ALL_ACCESS;
  if (access & GENERIC_READ) access |= KEY_READ;
  if (access & GENERIC_WRITE) access |= KEY_WRITE;
  return access;
}

// Backslash-separated components; empty ones (doubled or trailing backslashes)
// are skipped, as Windows does, but a leading backslash is a bad path there.
LSTATUS SplitPath(LPCWSTR path, std::vector<Name>& parts) {
  parts.clear();
  if (!path) return ERROR_SUCCESS;
  if (path[0] == u'\\') return ERROR_BAD_PATHNAME;
  Name part;
  // The loop handles the terminator as it does a separator, so the last component is stored before
  // it ends.
  for (const char16_t* p = path;; ++p) {
    if (*p == u'\\' || *p == 0) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part.push_back(*p);
    }
  }
  return ERROR_SUCCESS;
}

// Returns the starting key when there are no components and null as soon as one is missing; it
// never creates anything.
std::shared_ptr<Key> Find(std::shared_ptr<Key> key, const std::vector<Name>& parts) {
  for (const Name& part : parts) {
    auto found = key->subkeys.find(part);
    if (found == key->subkeys.end()) return nullptr;
    key = found->second;
  }
  return key;
}

HKEY NewHandle(Registry& registry, std::shared_ptr<Key> key, REGSAM access) {
  auto* handle = new Handle{std::move(key), MapGeneric(access)};
  registry.handles.insert(handle);
  return reinterpret_cast<HKEY>(handle);
}

// True when the injected failure is due now; counts every create and set call.
bool WriteFails(Registry& registry, LSTATUS& error) {
  // With a count of 2, two calls pass as it drops to 1 and then 0. The third fails and leaves -1,
  // so the failure happens once and then switches itself off.
  if (registry.writesBeforeFailure < 0) return false;
  if (registry.writesBeforeFailure-- > 0) return false;
  error = registry.injectedError;
  return true;
}

// A null name and an empty one both select the same entry, the key's default value.
Name ValueName(LPCWSTR name) { return name ? Name(name) : Name(); }

bool IsString(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies stored bytes out the way RegQueryValueExW and RegEnumValueW do.
LSTATUS CopyData(const Value& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (type) *type = value.type;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  // Without a size pointer only the type is reported. With a size but no buffer, the caller learns
  // the length needed and gets success.
  if (!size) return ERROR_SUCCESS;
  if (data) {
    // Nothing is copied when the buffer is short: 10 stored bytes against a size of 4 set the size
    // to 10 and return ERROR_MORE_DATA, so the caller can allocate and retry.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, value.data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS CopyName(const Name& name, LPWSTR out, LPDWORD length) {
  if (!out || !length) return ERROR_INVALID_PARAMETER;
  // The length counts the terminator on the way in but not on the way out: a three-character name
  // needs at least 4 and reports 3. On failure the length is left as it was.
  if (*length <= name.size()) return ERROR_MORE_DATA;
  name.copy(out, name.size());
  out[name.size()] = 0;
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY hkey, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/,
                        DWORD /*options*/, REGSAM access, const LPSECURITY_ATTRIBUTES /*security*/,
                        PHKEY result, LPDWORD disposition) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (!result) return ERROR_INVALID_PARAMETER;
  LSTATUS status;
  // Comes before any change to the tree, so an injected failure leaves no half-made path.
  if (WriteFails(registry, status)) return status;
  std::shared_ptr<Key> key;
  REGSAM parentAccess;
  if ((status = Resolve(registry, hkey, key, parentAccess)) != ERROR_SUCCESS) return status;
  std::vector<Name> parts;
  // The whole path is checked before the first key is made, so a bad one creates nothing.
  if ((status = SplitPath(subKey, parts)) != ERROR_SUCCESS) return status;
  bool created = false;
  for (const Name& part : parts) {
    // Indexing inserts an empty slot for a missing name, and it is filled at once because other
    // code follows these pointers without a null check.
    auto& slot = key->subkeys[part];
    if (!slot) {
      slot = std::make_shared<Key>();
      slot->name = part;
      // Once one component is missing, all below it are new too, so this is set exactly when the
      // last key of the path was created.
      created = true;
    }
    key = slot;
  }
  *result = NewHandle(registry, key, access);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY hkey, LPCWSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (!result) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Key> key;
  REGSAM parentAccess;
  LSTATUS status = Resolve(registry, hkey, key, parentAccess);
  if (status != ERROR_SUCCESS) return status;
  std::vector<Name> parts;
  if ((status = SplitPath(subKey, parts)) != ERROR_SUCCESS) return status;
  key = Find(key, parts);
  if (!key) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(registry, key, access);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hkey) {
  // Roots aren't in the handle set; without this exit, closing one would report an invalid handle.
  if (IsPredefined(hkey)) return ERROR_SUCCESS;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto* handle = reinterpret_cast<Handle*>(hkey);
  // Erasing also tells whether the handle was open, so closing it twice gives an error and not a
  // second delete.
  if (!registry.handles.erase(handle)) return ERROR_INVALID_HANDLE;
  delete handle;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hkey, LPCWSTR valueName, DWORD /*reserved*/, DWORD type,
                       const BYTE* data, DWORD size) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  LSTATUS status;
  if (WriteFails(registry, status)) return status;
  std::shared_ptr<Key> key;
  if ((status = ResolveFor(registry, hkey, KEY_SET_VALUE, key)) != ERROR_SUCCESS) return status;
  if (!data && size != 0) return ERROR_NOACCESS;
  DWORD stored = size;
  // "ab" passed with size 4 has last = 1; text[1] is 'b' and text[2] is zero, so 6 bytes are
  // stored. With size 6 the count already covers the terminator and stays. Odd sizes are stored as
  // given.
  if (data && IsString(type) && size >= sizeof(WCHAR) && size % sizeof(WCHAR) == 0) {
    // A count that stops just short of the terminator gets it added, as Windows
    // does; the character after the count is then the string's own terminator.
    const auto* text = reinterpret_cast<const WCHAR*>(data);
    const std::size_t last = size / sizeof(WCHAR) - 1;
    if (text[last] != 0 && text[last + 1] == 0) stored += sizeof(WCHAR);
  }
  Value value;
  value.name = ValueName(valueName);
  value.type = type;
  value.data.assign(data, data + stored);
  auto found = key->values.find(value.name);
  if (found != key->values.end()) {
    // Only type and data are replaced, so the name keeps the spelling it was first set with.
    found->second.type = value.type;
    found->second.data = std::move(value.data);
  } else {
    // Copied first because the value, with its own name inside, is moved in the same call.
    Name name = value.name;
    key->values.emplace(std::move(name), std::move(value));
  }
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hkey, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Key> key;
  LSTATUS status = ResolveFor(registry, hkey, KEY_QUERY_VALUE, key);
  if (status != ERROR_SUCCESS) return status;
  auto found = key->values.find(ValueName(valueName));
  if (found == key->values.end()) return ERROR_FILE_NOT_FOUND;
  return CopyData(found->second, type, data, size);
}

LSTATUS RegDeleteValueW(HKEY hkey, LPCWSTR valueName) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::shared_ptr<Key> key;
  LSTATUS status = ResolveFor(registry, hkey, KEY_SET_VALUE, key);
  if (status != ERROR_SUCCESS) return status;
  return key->values.erase(ValueName(valueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

namespace {

// Finds `subKey` under `hkey` with its parent, for the two deletions.
LSTATUS FindForDelete(Registry& registry, HKEY hkey, LPCWSTR subKey, std::shared_ptr<Key>& parent,
                      std::shared_ptr<Key>& key) {
  REGSAM access;
  LSTATUS status = Resolve(registry, hkey, key, access);
  if (status != ERROR_SUCCESS) return status;
  std::vector<Name> parts;
  if ((status = SplitPath(subKey, parts)) != ERROR_SUCCESS) return status;
  if (parts.empty()) {
    // The handle's own key: its parent has to be searched for.
    parent = nullptr;
    return ERROR_SUCCESS;
  }
  // For "A\B\C" the parent is looked up as A, B and the key is then C within it.
  const std::vector<Name> parentParts(parts.begin(), parts.end() - 1);
  parent = Find(key, parentParts);
  if (!parent) return ERROR_FILE_NOT_FOUND;
  auto found = parent->subkeys.find(parts.back());
  if (found == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
  key = found->second;
  return ERROR_SUCCESS;
}

// Depth-first search by object identity, since the same name may occur under many parents. The
// starting key itself is never matched, and `parent` is written only on success.
bool FindParent(const std::shared_ptr<Key>& from, const Key* target, std::shared_ptr<Key>& parent) {
  for (auto& entry : from->subkeys) {
    if (entry.second.get() == target) {
      parent = from;
      return true;
    }
    if (FindParent(entry.second, target, parent)) return true;
  }
  return false;
}

LSTATUS Unlink(Registry& registry, std::shared_ptr<Key> parent, const std::shared_ptr<Key>& key) {
  // Roots have no parent to be removed from, and classes is refused here whichever path led to it.
  if (key == registry.localMachine || key == registry.currentUser || key == registry.users ||
      key == registry.classes) {
    return ERROR_ACCESS_DENIED;
  }
  // A parent already known skips the search; otherwise the roots are tried in turn until one
  // contains the key.
  if (!parent && !FindParent(registry.localMachine, key.get(), parent) &&
      !FindParent(registry.currentUser, key.get(), parent) &&
      !FindParent(registry.users, key.get(), parent)) {
    return ERROR_KEY_DELETED;
  }
  // The map may drop its reference here; the caller's keeps the key alive for MarkDeleted.
  parent->subkeys.erase(key->name);
  MarkDeleted(*key);
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hkey, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::shared_ptr<Key> parent, key;
  LSTATUS status = FindForDelete(registry, hkey, subKey, parent, key);
  if (status != ERROR_SUCCESS) return status;
  // Only subkeys block the deletion; values go with the key.
  if (!key->subkeys.empty()) return ERROR_ACCESS_DENIED;
  return Unlink(registry, parent, key);
}

LSTATUS RegDeleteTreeW(HKEY hkey, LPCWSTR subKey) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::shared_ptr<Key> parent, key;
  LSTATUS status = FindForDelete(registry, hkey, subKey, parent, key);
  if (status != ERROR_SUCCESS) return status;
  if (!subKey) {
    // Everything below the key goes; the key itself stays, still usable.
    for (auto& entry : key->subkeys) MarkDeleted(*entry.second);
    key->subkeys.clear();
    key->values.clear();
    return ERROR_SUCCESS;
  }
  return Unlink(registry, parent, key);
}

LSTATUS RegEnumKeyExW(HKEY hkey, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD /*reserved*/,
                      LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::shared_ptr<Key> key;
  LSTATUS status = ResolveFor(registry, hkey, KEY_ENUMERATE_SUB_KEYS, key);
  if (status != ERROR_SUCCESS) return status;
  // Indexes are positions in the sorted map, so they shift when keys come or go: after the key at
  // 0 is deleted, the one that was at 1 is found at 0.
  if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto entry = key->subkeys.begin();
  std::advance(entry, index);
  if ((status = CopyName(entry->second->name, name, nameLength)) != ERROR_SUCCESS) return status;
  // Keys here have no class and no write time worth keeping.
  if (keyClass && classLength && *classLength > 0) keyClass[0] = 0;
  if (classLength) *classLength = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hkey, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Key> key;
  LSTATUS status = ResolveFor(registry, hkey, KEY_QUERY_VALUE, key);
  if (status != ERROR_SUCCESS) return status;
  if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  auto entry = key->values.begin();
  std::advance(entry, index);
  // The name is written before the data is tried. If the data buffer is then too small,
  // valueNameLength already holds the name's length and must be set back to the buffer's capacity
  // before a retry.
  if ((status = CopyName(entry->second.name, valueName, valueNameLength)) != ERROR_SUCCESS) {
    return status;
  }
  return CopyData(entry->second, type, data, size);
}

namespace platform {

// The handle set is left alone, so handles opened earlier can still be closed.
void ResetRegistry() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // The old trees must be marked before Populate replaces the root pointers, or open handles would
  // go on using them as live keys.
  MarkDeleted(*registry.localMachine);
  MarkDeleted(*registry.currentUser);
  MarkDeleted(*registry.users);
  registry.Populate();
  registry.writesBeforeFailure = -1;
}

void FailRegistryWrite(long nth, LSTATUS error) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.writesBeforeFailure = nth < 0 ? -1 : nth;
  registry.injectedError = error;
}

// Takes no lock itself, because FailRegistryWrite does.
void StopFailingRegistryWrites() { FailRegistryWrite(-1, ERROR_SUCCESS); }

}  // namespace platform
