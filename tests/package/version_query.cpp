// Reads a file's version resource as Explorer's Details tab does, through GetFileVersionInfo,
// and prints what it finds, one "name: value" line each:
//   version_query FILE
// The fixed part gives FileVersion, ProductVersion and FileType (dll, app or other); then
// every string of the first translation the resource lists. Exit status 1 when the file has
// no version resource or it cannot be read.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win.h"
// Only after windows.h, whose types they use.
#include <shellapi.h>
#include <winver.h>

#include "refhost/text.h"

namespace {

std::string Dotted(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                static_cast<unsigned long>(LOWORD(low)));
  return text;
}

const char* FileType(DWORD type) {
  if (type == VFT_DLL) return "dll";
  if (type == VFT_APP) return "app";
  return "other";
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count != 2) {
    std::fprintf(stderr, "usage: version_query FILE\n");
    return 2;
  }
  const wchar_t* file = args[1];
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  std::vector<BYTE> block(size);
  if (size == 0 || !GetFileVersionInfoW(file, 0, size, block.data())) {
    std::fprintf(stderr, "version_query: %s has no version resource (error %lu)\n",
                 refhost::ToUtf8(file).c_str(), static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    std::fprintf(stderr, "version_query: no fixed file information\n");
    return 1;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  std::printf("FileVersion: %s\n", Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
  std::printf("ProductVersion: %s\n",
              Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
  std::printf("FileType: %s\n", FileType(fixed->dwFileType));

  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
      length < 2 * sizeof(WORD)) {
    std::fprintf(stderr, "version_query: no translation listed\n");
    return 1;
  }
  const auto* translation = static_cast<const WORD*>(value);
  wchar_t prefix[64];
  swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                              L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    const std::wstring path = std::wstring(prefix) + name;
    if (VerQueryValueW(block.data(), path.c_str(), &value, &length) && length > 0) {
      std::printf("%s: %s\n", refhost::ToUtf8(name).c_str(),
                  refhost::ToUtf8(static_cast<const wchar_t*>(value)).c_str());
    }
  }
  LocalFree(args);
  return 0;
}
