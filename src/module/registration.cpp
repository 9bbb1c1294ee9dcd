/*
 * Writes and removes two separate sets of registry entries: one value under the host's key in
 * HKEY_LOCAL_MACHINE, and the class key's tree under HKEY_CLASSES_ROOT. DllRegisterServer writes
 * the host value first and deletes it again if either step fails, while the class side removes its
 * own partial tree. The helpers pass raw LSTATUS codes upward; the class functions keep the Win32
 * code in their HRESULT, the host value's writer reduces it to E_FAIL.
 */
#include "module/registration.h"

#include <cstring>

const OLECHAR kHostKey[] = WSTR("Software\\Velquist\\Input");
const OLECHAR kHostValueName[] = WSTR("avi.1");
// The id in braces repeats the one in kClassKey; the two must change together.
const OLECHAR kHostValueData[] = WSTR("ffffffff00000000ffffffff,524946460000000041564920,")
    WSTR("{7C31E9A2-58D4-4B1F-8E06-D2A94F3B6C15}");
const OLECHAR kClassKey[] = WSTR("CLSID\\{7C31E9A2-58D4-4B1F-8E06-D2A94F3B6C15}");

namespace {

const OLECHAR kClassName[] = WSTR("Tarnwick Avi Parser");

// With two-byte characters, "avi.1" gives (5 + 1) * 2 = 12 bytes.
DWORD ByteCount(const OLECHAR* text) {
  DWORD length = 0;
  while (text[length] != 0) ++length;
  // REG_SZ data counts its terminating zero.
  return (length + 1) * sizeof(OLECHAR);
}

LSTATUS SetString(HKEY key, const OLECHAR* name, const OLECHAR* text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), ByteCount(text));
}

LSTATUS CreateKey(HKEY parent, const OLECHAR* name, HKEY* key) {
  return RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key,
                         nullptr);
}

HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Deletes the class key with everything below it; a key that is not there is no failure.
LSTATUS DeleteClassKey() {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LSTATUS WriteClassKeys(const OLECHAR* modulePath) {
  HKEY clsid = nullptr;
  // Only the parent's existence matters here, so its handle is closed at once.
  LSTATUS status = CreateKey(HKEY_CLASSES_ROOT, WSTR("CLSID"), &clsid);
  if (status != ERROR_SUCCESS) return status;
  RegCloseKey(clsid);

  // An earlier registration goes first, so that none of its subkeys or values outlive it.
  status = DeleteClassKey();
  if (status != ERROR_SUCCESS) return status;
  HKEY classKey = nullptr;
  status = CreateKey(HKEY_CLASSES_ROOT, kClassKey, &classKey);
  if (status != ERROR_SUCCESS) return status;
  // A null name sets the key's default value.
  status = SetString(classKey, nullptr, kClassName);
  HKEY child = nullptr;
  // This subkey carries no values; its presence is all that is written, and child is then reused.
  if (status == ERROR_SUCCESS) status = CreateKey(classKey, WSTR("Programmable"), &child);
  if (status == ERROR_SUCCESS) {
    RegCloseKey(child);
    status = CreateKey(classKey, WSTR("InprocServer32"), &child);
    if (status == ERROR_SUCCESS) {
      status = SetString(child, nullptr, modulePath);
      if (status == ERROR_SUCCESS) status = SetString(child, WSTR("ThreadingModel"), WSTR("Both"));
      RegCloseKey(child);
    }
  }
  RegCloseKey(classKey);
  return status;
}

}  // namespace

HRESULT WriteHostValue() noexcept {
  HKEY key = nullptr;
  if (CreateKey(HKEY_LOCAL_MACHINE, kHostKey, &key) != ERROR_SUCCESS) return E_FAIL;
  const LSTATUS status = SetString(key, kHostValueName, kHostValueData);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Removes the value but leaves the key itself, which may hold other values; a key that cannot be
// opened is passed over silently.
void DeleteHostValue() noexcept {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHostKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, kHostValueName);
  RegCloseKey(key);
}

HRESULT RegisterParserClass(HMODULE module) noexcept {
  OLECHAR path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // A path that fills the buffer was cut short (or is 260 characters or more).
  if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;

  // The path check has already returned on failure, so from here on the caller's locale is
  // restored whatever the outcome.
  const LCID locale = GetThreadLocale();
  SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  const LSTATUS status = WriteClassKeys(path);
  // What a failed registration wrote is taken away again.
  if (status != ERROR_SUCCESS) DeleteClassKey();
  SetThreadLocale(locale);
  return FromStatus(status);
}

HRESULT UnregisterParserClass() noexcept {
  const LCID locale = GetThreadLocale();
  SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  const LSTATUS status = DeleteClassKey();
  SetThreadLocale(locale);
  return FromStatus(status);
}
