#!/usr/bin/env bash
# The real avi.dll under Wine, as a host machine meets it: the PE image and what it imports,
# "regsvr32 /s" and the registry it leaves, COM activation through com_host.exe, module paths
# at the length limit of registration, and "regsvr32 /u /s". Ends with one line
# "module-wine: N passed, N failed".
#
#   scripts/wine-module-test.sh [windows build folder]     (default: build/win32)
#
# Runs in the caller's WINEPREFIX when one is set (scripts/wine-env.sh sourced), otherwise in
# a throw-away prefix of its own.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/win32}
if ! build=$(cd "$build" 2>/dev/null && pwd) || [ ! -f "$build/avi.dll" ] ||
  [ ! -f "$build/velqunicode.dll" ] || [ ! -f "$build/com_host.exe" ]; then
  echo "wine-module-test: no Windows build with avi.dll, velqunicode.dll and com_host.exe in ${1:-$root/build/win32}"
  echo "module-wine: 0 passed, 1 failed"
  exit 1
fi

if [ -z "${WINEPREFIX:-}" ]; then
  # shellcheck source=wine-env.sh
  . "$root/scripts/wine-env.sh"
  trap wine_cleanup EXIT
fi
export WINEDEBUG=-all

objdump=objdump
command -v i686-w64-mingw32-objdump >/dev/null && objdump=i686-w64-mingw32-objdump

# shellcheck source=checks.sh
. "$root/scripts/checks.sh"

# Wine's console tools end lines with CR LF; blank lines carry nothing to compare.
clean() { tr -d '\r' | sed '/^[[:space:]]*$/d'; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
reg_dump() { wine reg query "$@" 2>/dev/null </dev/null | clean; }
reg_has() { wine reg query "$@" >/dev/null 2>&1 </dev/null; }
regsvr() { wine regsvr32 "$@" >/dev/null 2>&1 </dev/null; }

clsid='{7C31E9A2-58D4-4B1F-8E06-D2A94F3B6C15}'
class_key="HKEY_CLASSES_ROOT\\CLSID\\$clsid"
host_key='HKEY_LOCAL_MACHINE\Software\Velquist\Input'
host_data="ffffffff00000000ffffffff,524946460000000041564920,$clsid"
dll=$(winpath "$build/avi.dll")

class_dump() {  # the module path registration must name
  printf '%s\n' "$class_key" \
    "    (Default)    REG_SZ    Tarnwick Avi Parser" \
    "$class_key\\InprocServer32" \
    "    (Default)    REG_SZ    $1" \
    "    ThreadingModel    REG_SZ    Both" \
    "$class_key\\Programmable"
}

# Whatever an earlier run in this prefix left goes first.
wine reg delete "$class_key" /f >/dev/null 2>&1 </dev/null
wine reg delete "$host_key" /v avi.1 /f >/dev/null 2>&1 </dev/null

echo "== the files"
for file in avi.dll velqunicode.dll; do
  check "$file is a 32-bit Windows image" "pei-i386" \
    "$("$objdump" -f "$build/$file" | sed -n 's/.*file format //p')"
  # Only system DLLs besides the host's own velqunicode.dll: the MinGW runtime is linked in.
  others=$("$objdump" -p "$build/$file" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    grep -viE '^(kernel32|advapi32|ole32|oleaut32|user32|msvcrt|ntdll|velqunicode)\.dll$')
  check "$file imports only system DLLs and velqunicode.dll" "" "$others"
done
check "avi.dll imports velqunicode.dll" "velqunicode.dll" \
  "$("$objdump" -p "$build/avi.dll" | sed -n 's/^[[:space:]]*DLL Name: \(velqunicode.dll\)$/\1/Ip')"
# The export table's ordinals, base added, with the name each carries.
exports=$("$objdump" -p "$build/avi.dll" | awk '
  /^Ordinal Base/ { base = $3 }
  /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && /^[[:space:]]*\[/ { gsub(/[][]/, " "); print $1 + base, $2; next }
  names { names = 0 }')
check "avi.dll exports ordinals 1 to 4 in the documented order" \
  "$(printf '%s\n' '1 DllCanUnloadNow' '2 DllGetClassObject' '3 DllRegisterServer' '4 DllUnregisterServer')" \
  "$exports"

echo "== regsvr32"
regsvr /s "$dll"
check "regsvr32 /s avi.dll succeeds" 0 $?
check "the host key holds avi.1 as REG_SZ with the mask, the pattern and the class" \
  "$(printf '%s\n' "$host_key" "    avi.1    REG_SZ    $host_data")" "$(reg_dump "$host_key")"
check "the class key holds its name, Programmable and InprocServer32 and nothing else" \
  "$(class_dump "$dll")" "$(reg_dump "$class_key" /s)"

echo "== COM activation"
output=$(wine "$build/com_host.exe" 2>&1 </dev/null | tr -d '\r')
status=$?
printf '%s\n' "$output" | grep -E '^(PASS|FAIL): ' | sed 's/^/  /'
passed=$((passed + $(printf '%s\n' "$output" | grep -c '^PASS: ')))
failed=$((failed + $(printf '%s\n' "$output" | grep -c '^FAIL: ')))
if [ "$status" -ne 0 ] && ! printf '%s\n' "$output" | grep -q '^FAIL: '; then
  fail "com_host.exe runs to its end" "$output"
fi

echo "== module paths at the limit"
# Copies of the two files in a folder under the prefix's drive C: whose module path is
# exactly the length asked for.
deep_copy() {  # length; prints the Windows path of the copy
  local want=$1 piece
  local rel="avi-deep-$want"
  while :; do
    local need=$((want - ${#rel} - 11)) # 11: "C:\" before, "\avi.dll" after
    [ "$need" -le 0 ] && break
    if [ "$need" -gt 201 ]; then piece=150; else piece=$((need - 1)); fi
    rel="$rel\\$(printf "%${piece}s" '' | tr ' ' d)"
  done
  local unix="$WINEPREFIX/drive_c/${rel//\\//}"
  mkdir -p "$unix" && cp "$build/avi.dll" "$build/velqunicode.dll" "$unix/"
  printf 'C:\\%s\\avi.dll' "$rel"
}
short=$(deep_copy 259)
long=$(deep_copy 260)
check "the copies' paths are 259 and 260 characters long" "259 260" "${#short} ${#long}"
regsvr /s "$short"
check "a module path of 259 characters registers" 0 $?
check "and InprocServer32 names that path" "$(class_dump "$short")" "$(reg_dump "$class_key" /s)"
regsvr /s "$long"
# 5: DllRegisterServer failed (3 would be: the module did not even load).
check "a module path of 260 characters fails registration" 5 $?
if reg_has "$host_key" /v avi.1; then
  fail "no avi.1 remains after the failed registration"
else
  pass "no avi.1 remains after the failed registration"
fi
rm -rf "$WINEPREFIX/drive_c/avi-deep-259" "$WINEPREFIX/drive_c/avi-deep-260"

echo "== regsvr32 /u"
regsvr /s "$dll"
check "registering from the build folder again succeeds" 0 $?
regsvr /u /s "$dll"
check "regsvr32 /u /s avi.dll succeeds" 0 $?
if reg_has "$host_key" /v avi.1; then fail "avi.1 is gone"; else pass "avi.1 is gone"; fi
if reg_has "$class_key"; then fail "the class key is gone"; else pass "the class key is gone"; fi
if reg_has 'HKEY_CLASSES_ROOT\CLSID'; then pass "CLSID stays"; else fail "CLSID stays"; fi
regsvr /u /s "$dll"
check "regsvr32 /u /s succeeds again, with avi.1 never written" 0 $?

echo
echo "module-wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
