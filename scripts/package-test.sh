#!/usr/bin/env bash
# Makes the packages with scripts/package.sh and uses each from a fresh folder, with only what
# it holds, as a user would:
#   Windows, under Wine in a new prefix: the files and what they import, aviprobe.exe on the
#   sample with the same JSON as the build folder's, avirepair.exe's plan of the sample, the
#   version resources read back through
#   GetFileVersionInfo, "regsvr32 avi.dll" from the unpacked folder and the registry it
#   leaves, "regsvr32 /u" and the registry as it was before.
#   Linux: the files, where each library is found (ldd, and the loader's own account of the
#   run), aviprobe on the sample with the same JSON as the build folder's, avirepair's plan of
#   the sample, the host interface header compiled alone.
# Ends with one line "package: N passed, N failed".
#
#   scripts/package-test.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sample="$root/samples/sample.avi"
work=$(mktemp -d /tmp/avi-package-test.XXXXXX)
cleanup() {
  declare -F wine_cleanup >/dev/null && wine_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
# Nothing found by way of the caller's search paths.
unset LD_LIBRARY_PATH WINEPATH

# shellcheck source=checks.sh
. "$root/scripts/checks.sh"
finish() {
  echo
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
# The file name that a stripped file's .gnu_debuglink section gives (before its checksum).
debug_link() {  # objcopy, file
  rm -f "$work/link"
  "$1" --dump-section .gnu_debuglink="$work/link" "$2" "$work/scratch" 2>/dev/null &&
    tr '\0' '\n' <"$work/link" | head -1
}
# A JSON document without its "timing" member, which aviprobe always writes last.
without_timing() { tr -d '\r' | awk '/^  "timing": /{ exit } { print }'; }

echo "== scripts/package.sh"
if ! "$root/scripts/package.sh"; then
  fail "scripts/package.sh makes the packages"
  finish
fi
version=$(sed -n 's/^project(avi_demux VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
win_name="avi-$version-win32"
linux_name="avi-$version-linux-x86_64"
for archive in "$win_name.zip" "$win_name-debug.zip" "$linux_name.tar.gz" \
  "$linux_name-debug.tar.gz"; do
  if [ -f "$root/dist/$archive" ]; then pass "dist/$archive is written"; else
    fail "dist/$archive is written"
  fi
done

win32_build="$root/build/win32"
linux_build="$root/build/linux-release"
# The reader of version resources is a test program of the Windows build, no part of the package.
cmake --build "$win32_build" --target version_query >/dev/null 2>&1 ||
  fail "version_query.exe builds"

echo
echo "== Windows: the files"
# shellcheck source=wine-env.sh
. "$root/scripts/wine-env.sh"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
clean() { tr -d '\r' | sed '/^[[:space:]]*$/d'; }
# A folder on the new prefix's drive C:, as a user would unpack to.
mkdir -p "$WINEPREFIX/drive_c/Plugins"
unzip -q "$root/dist/$win_name.zip" -d "$WINEPREFIX/drive_c/Plugins"
win="$WINEPREFIX/drive_c/Plugins/$win_name"
win_dos="C:\\Plugins\\$win_name"
check "the zip holds avi.dll, velqunicode.dll, aviprobe.exe, avirepair.exe and INSTALL.txt in $win_name/" \
  "$(printf '%s\n' INSTALL.txt avi.dll aviprobe.exe avirepair.exe velqunicode.dll)" \
  "$(cd "$WINEPREFIX/drive_c/Plugins" && find . -type f | sed "s|^\./$win_name/||" | sort)"
objdump=i686-w64-mingw32-objdump
for file in avi.dll velqunicode.dll aviprobe.exe avirepair.exe; do
  check "$file is a 32-bit Windows image" "pei-i386" \
    "$("$objdump" -f "$win/$file" | sed -n 's/.*file format //p')"
  # The MinGW runtime is linked in: only system DLLs besides the host's velqunicode.dll.
  others=$("$objdump" -p "$win/$file" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    grep -viE '^(kernel32|advapi32|ole32|oleaut32|shell32|user32|msvcrt|ntdll|velqunicode)\.dll$')
  check "$file imports only system DLLs and velqunicode.dll" "" "$others"
  sections=$("$objdump" -h "$win/$file" | awk '{ print $2 }')
  check "$file is stripped of its debugging information" "" \
    "$(printf '%s\n' "$sections" | grep '^\.debug_')"
  check "$file names $file.debug for a debugger" "$file.debug" \
    "$(debug_link i686-w64-mingw32-objcopy "$win/$file")"
done
unzip -q "$root/dist/$win_name-debug.zip" -d "$work/debug"
for file in avi.dll velqunicode.dll aviprobe.exe avirepair.exe; do
  if "$objdump" -h "$work/debug/$win_name/$file.debug" 2>/dev/null | grep -q ' \.debug_info '; then
    pass "the debug zip holds $file.debug with its debugging information"
  else
    fail "the debug zip holds $file.debug with its debugging information"
  fi
done

echo
echo "== Windows: the version resources"
for file in avi.dll velqunicode.dll aviprobe.exe avirepair.exe; do
  type=dll
  case $file in *.exe) type=app ;; esac
  info=$(cd "$work" && wine "$win32_build/version_query.exe" "$win_dos\\$file" 2>&1 </dev/null | clean)
  check "$file carries version $version, its name and the product's names" \
    "$(printf '%s\n' "FileVersion: $version.0" "ProductVersion: $version.0" "FileType: $type" \
      "CompanyName: Velquist" "FileVersion: $version" "InternalName: $file" \
      "OriginalFilename: $file" "ProductName: Tarnwick Avi Parser" "ProductVersion: $version")" \
    "$(printf '%s\n' "$info" | grep -v '^FileDescription: ')"
  description=$(printf '%s\n' "$info" | sed -n 's/^FileDescription: //p')
  if [ -n "$description" ]; then pass "$file describes itself: $description"; else
    fail "$file describes itself" "$info"
  fi
done

echo
echo "== Windows: aviprobe.exe from the unpacked folder"
check "aviprobe.exe --version" "aviprobe $version" \
  "$(cd "$work" && wine "$win_dos\\aviprobe.exe" --version 2>&1 </dev/null | clean)"
expected=$(cd "$work" && wine "$win32_build/aviprobe.exe" --json --packets "$(winpath "$sample")" \
  2>/dev/null </dev/null | without_timing)
# Wine's loader names every DLL it loads, with its path.
actual=$(cd "$work" && WINEDEBUG=+loaddll wine "$win_dos\\aviprobe.exe" --json --packets \
  "$(winpath "$sample")" 2>"$work/win-loads.txt" </dev/null | without_timing)
if [ -n "$expected" ] && [ "$expected" = "$actual" ]; then
  pass "aviprobe.exe writes the build folder's JSON for the sample, every packet included"
else
  fail "aviprobe.exe writes the build folder's JSON for the sample, every packet included" \
    "$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | head -10)"
fi
# Its paths are escaped, each backslash doubled.
loaded=$(sed -n 's/.*Loaded L"\([^"]*\)".*/\1/p' "$work/win-loads.txt" | sed 's/\\\\/\//g' | sort -u)
check "it loads avi.dll and velqunicode.dll from the unpacked folder" \
  "$(printf '%s\n' "C:/Plugins/$win_name/avi.dll" "C:/Plugins/$win_name/velqunicode.dll")" \
  "$(printf '%s\n' "$loaded" | grep -iE '/(avi|velqunicode)\.dll$')"
check "and nothing from the build folder" "" "$(printf '%s\n' "$loaded" | grep -iF "Z:$root/build")"

echo
echo "== Windows: avirepair.exe from the unpacked folder"
check "avirepair.exe --version" "avirepair $version" \
  "$(cd "$work" && wine "$win_dos\\avirepair.exe" --version 2>&1 </dev/null | clean)"
# The plan alone: nothing is written, and the document is the build folder's.
expected=$(cd "$work" && wine "$win32_build/avirepair.exe" --dry-run --json "$(winpath "$sample")" \
  'C:\plan.avi' 2>/dev/null </dev/null | without_timing)
actual=$(cd "$work" && wine "$win_dos\\avirepair.exe" --dry-run --json "$(winpath "$sample")" \
  'C:\plan.avi' 2>/dev/null </dev/null | without_timing)
if [ -n "$expected" ] && [ "$expected" = "$actual" ]; then
  pass "avirepair.exe --dry-run writes the build folder's plan of the sample"
else
  fail "avirepair.exe --dry-run writes the build folder's plan of the sample" \
    "$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | head -10)"
fi

echo
echo "== Windows: regsvr32 from the unpacked folder"
clsid='{7C31E9A2-58D4-4B1F-8E06-D2A94F3B6C15}'
class_key="HKEY_CLASSES_ROOT\\CLSID\\$clsid"
host_key='HKEY_LOCAL_MACHINE\Software\Velquist\Input'
registry() {  # file: the machine's and the user's software keys, classes included
  (cd "$work" && wine reg export 'HKEY_LOCAL_MACHINE\Software' "$1.machine" /y &&
    wine reg export 'HKEY_CURRENT_USER\Software' "$1.user" /y) >/dev/null 2>&1 </dev/null
  cat "$1.machine" "$1.user" | iconv -f UTF-16LE -t UTF-8 | tr -d '\r'
}
before=$(registry "$work/before")
(cd "$work" && wine regsvr32 /s "$win_dos\\avi.dll" >/dev/null 2>&1 </dev/null)
check "regsvr32 /s avi.dll succeeds" 0 $?
check "InprocServer32 names the unpacked avi.dll" "$win_dos\\avi.dll" \
  "$(cd "$work" && wine reg query "$class_key\\InprocServer32" /ve 2>/dev/null </dev/null | clean |
    sed -n 's/^ *(Default) *REG_SZ *//p')"
check "the host key holds avi.1 with the mask, the pattern and the class" \
  "ffffffff00000000ffffffff,524946460000000041564920,$clsid" \
  "$(cd "$work" && wine reg query "$host_key" /v avi.1 2>/dev/null </dev/null | clean |
    sed -n 's/^ *avi\.1 *REG_SZ *//p')"
(cd "$work" && wine regsvr32 /u /s "$win_dos\\avi.dll" >/dev/null 2>&1 </dev/null)
check "regsvr32 /u /s avi.dll succeeds" 0 $?
after=$(registry "$work/after")
# Registration creates the host's key where the host is not installed; the key is the
# host's, so unregistering takes away only the value.
check "the registry is as before, but for the host's key, now empty" \
  "$(printf '%s\n' '[HKEY_LOCAL_MACHINE\Software\Velquist]' '[HKEY_LOCAL_MACHINE\Software\Velquist\Input]')" \
  "$(diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sed -n 's/^[<>] //p' |
    grep -v '^$')"
wine_cleanup

echo
echo "== Linux: the files"
mkdir -p "$work/linux"
tar -xzf "$root/dist/$linux_name.tar.gz" -C "$work/linux"
lin="$work/linux/$linux_name"
check "the archive holds the module, the libraries, aviprobe, avirepair and the host interface in $linux_name/" \
  "$(printf '%s\n' INSTALL avi.so aviprobe avirepair include/host/host_ids.cpp include/host/host_interfaces.h \
    include/platform/posix/win_com.h include/platform/posix/win_errors.h \
    include/platform/posix/win_guid.h include/platform/posix/win_kernel.h \
    include/platform/posix/win_oleaut.h include/platform/posix/win_registry.h \
    include/platform/posix/win_types.h include/platform/posix/windows.h include/platform/win.h \
    libavi_platform.so velqunicode.so)" \
  "$(cd "$work/linux" && find . -type f | sed "s|^\./$linux_name/||" | LC_ALL=C sort)"
mkdir -p "$work/linux-debug"
tar -xzf "$root/dist/$linux_name-debug.tar.gz" -C "$work/linux-debug"
build_id() { readelf -n "$1" 2>/dev/null | sed -n 's/.*Build ID: //p'; }
for file in avi.so velqunicode.so libavi_platform.so aviprobe avirepair; do
  check "$file is stripped of its debugging information" "" \
    "$(readelf -S -W "$lin/$file" | grep -oE '\.debug_[a-z_]+' | sort -u)"
  check "$file names $file.debug for a debugger" "$file.debug" "$(debug_link objcopy "$lin/$file")"
  debug="$work/linux-debug/$linux_name/$file.debug"
  if [ -n "$(build_id "$lin/$file")" ] && [ "$(build_id "$lin/$file")" = "$(build_id "$debug")" ] &&
    readelf -S -W "$debug" 2>/dev/null | grep -q ' \.debug_info '; then
    pass "the debug archive holds $file.debug, with the same build id and its debugging information"
  else
    fail "the debug archive holds $file.debug, with the same build id and its debugging information"
  fi
  # The run path is the unpacked folder's own, and no build folder is written into the file.
  runpath=$(readelf -d -W "$lin/$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\1 \2/p')
  case $file in
    avi.so | aviprobe | avirepair) check "$file looks for libraries in its own folder only" 'RUNPATH $ORIGIN' "$runpath" ;;
    *) check "$file has no library search path" "" "$runpath" ;;
  esac
  check "$file names no build folder" 0 "$(grep -caF "$root/build" "$lin/$file")"
done

echo
echo "== Linux: aviprobe from the unpacked folder"
for file in aviprobe avirepair avi.so; do
  ours=$(cd "$work" && ldd "$lin/$file" | grep -E '(libavi_platform|velqunicode)\.so' |
    sed 's/^[[:space:]]*//; s/ (0x[0-9a-f]*)$//' | sort)
  # The programs link only the platform library; the module links both.
  expected_ours="libavi_platform.so => $lin/libavi_platform.so"
  [ "$file" = avi.so ] && expected_ours+=$'\n'"velqunicode.so => $lin/velqunicode.so"
  check "ldd $file: our libraries from the unpacked folder" "$expected_ours" "$ours"
  check "ldd $file: none not found, none from the build folder" "" \
    "$(cd "$work" && ldd "$lin/$file" | grep -E "not found|$root")"
done
check "aviprobe --version" "aviprobe $version" "$(cd "$work" && "$lin/aviprobe" --version 2>&1)"
check "avirepair --version" "avirepair $version" "$(cd "$work" && "$lin/avirepair" --version 2>&1)"
expected=$("$linux_build/avirepair" --dry-run --json "$sample" "$work/plan.avi" 2>/dev/null |
  without_timing)
actual=$(cd "$work" && "$lin/avirepair" --dry-run --json "$sample" "$work/plan.avi" 2>/dev/null |
  without_timing)
if [ -n "$expected" ] && [ "$expected" = "$actual" ] && [ ! -e "$work/plan.avi" ]; then
  pass "avirepair --dry-run writes the build folder's plan of the sample, and no file"
else
  fail "avirepair --dry-run writes the build folder's plan of the sample, and no file" \
    "$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | head -10)"
fi
expected=$("$linux_build/aviprobe" --json --packets "$sample" 2>/dev/null | without_timing)
# The loader's account of the run: every object it opened, the module loaded by path included.
actual=$(cd "$work" && LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$lin/aviprobe" --json --packets \
  "$sample" 2>/dev/null | without_timing)
if [ -n "$expected" ] && [ "$expected" = "$actual" ]; then
  pass "aviprobe writes the build folder's JSON for the sample, every packet included"
else
  fail "aviprobe writes the build folder's JSON for the sample, every packet included" \
    "$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | head -10)"
fi
opened=$(cat "$work"/ld.* 2>/dev/null | sed -n 's/.*calling init: //p' |
  grep -E '/(avi|velqunicode|libavi_platform)\.so$' | sort)
check "the loader opened the module and both libraries from the unpacked folder" \
  "$(printf '%s\n' "$lin/avi.so" "$lin/libavi_platform.so" "$lin/velqunicode.so")" "$opened"
check "and nothing from the build folder" "" "$(cat "$work"/ld.* 2>/dev/null | grep -F "$root" | head -3)"

echo
echo "== Linux: the host interface header"
# What a host author compiles: the header and the identifiers, from include/ alone.
if errors=$(cd "$work" && c++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I "$lin/include" \
  "$lin/include/host/host_ids.cpp" 2>&1); then
  pass "include/host/host_ids.cpp compiles with -I include and nothing else of ours"
else
  fail "include/host/host_ids.cpp compiles with -I include and nothing else of ours" "$errors"
fi

finish
