// Linux stand-in for GetModuleFileNameW, over dladdr.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <string>

#include "platform/posix/module_address.h"
#include "platform/win.h"

namespace {

// File names are bytes here; UTF-8 is the usual reading. A malformed byte becomes
// U+FFFD, which is as close as a Windows name can come.
std::u16string Utf16FromFileName(const std::string& name) {
  std::u16string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    int extra = 0;
    char32_t code = lead;
    char32_t minimum = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
      minimum = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
      minimum = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
      minimum = 0x80;
    } else if (lead >= 0x80) {
      extra = -1;
    }
    std::size_t next = i + 1;
    bool valid = extra >= 0;
    for (int k = 0; valid && k < extra; ++k, ++next) {
      const unsigned char c = next < name.size() ? static_cast<unsigned char>(name[next]) : 0;
      if ((c & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      code = (code << 6) | (c & 0x3F);
    }
    if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      out.push_back(u'\uFFFD');
    } else if (code >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i = next;
  }
  return out;
}

bool ExecutablePath(std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
  path.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

const void* ExecutableBase() {
  Dl_info info;
  const void* headers = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  if (!headers || !dladdr(headers, &info)) return nullptr;
  return info.dli_fbase;
}

bool ModulePath(HMODULE module, std::string& path) {
  if (!module) return ExecutablePath(path);
  Dl_info info;
  if (!dladdr(module, &info) || !info.dli_fname) return false;
  // The executable's own entry names it as it was started, not by its path.
  if (info.dli_fbase == ExecutableBase() || info.dli_fname[0] == '\0') {
    return ExecutablePath(path);
  }
  if (info.dli_fname[0] == '/') {
    path = info.dli_fname;
    return true;
  }
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return false;
  path = resolved;
  return true;
}

}  // namespace

HMODULE PlatformModuleFromAddress(const void* address) {
  Dl_info info;
  if (address && dladdr(address, &info) && info.dli_fbase) {
    return static_cast<HMODULE>(info.dli_fbase);
  }
  // Not inside any module: GetModuleFileNameW then fails, as for a bad handle.
  return static_cast<HMODULE>(const_cast<void*>(address));
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string path;
  if (!ModulePath(module, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::u16string wide = Utf16FromFileName(path);
  if (size == 0 || !fileName) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide.size() < size) {
    wide.copy(fileName, wide.size());
    fileName[wide.size()] = u'\0';
    return static_cast<DWORD>(wide.size());
  }
  // Too small: the name is cut to size - 1 characters and terminated, and the
  // whole size is returned, as Windows (since Vista) does.
  wide.copy(fileName, size - 1);
  fileName[size - 1] = u'\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}
