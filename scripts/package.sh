#!/usr/bin/env bash
# Builds the release of both targets and writes its packages into dist/:
#   dist/avi-VERSION-win32.zip              avi.dll, velqunicode.dll, aviprobe.exe,
#                                           avirepair.exe, INSTALL.txt
#   dist/avi-VERSION-linux-x86_64.tar.gz    avi.so, velqunicode.so, libavi_platform.so,
#                                           aviprobe, avirepair, INSTALL, include/ (the host
#                                           interface)
# and beside each its -debug archive: the shipped files' debugging information, which
# unpacks into the same folder. VERSION is the one set in CMakeLists.txt's project().
#
#   scripts/package.sh
#
# The builds are the test command's Release folders, build/win32 and build/linux-release
# (configured here when missing); only the shipped files are built. Prints each package with
# the size of every file in the build folder and as shipped, stripped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2

dist="$root/dist"
logs="$root/build/logs"
mkdir -p "$dist" "$logs"

package() {  # build folder name, cmake arguments...
  local name=$1
  shift
  local build="$root/build/$name" log="$logs/package-$name.log"
  # Arguments the test command gives too, so that either may configure the folder first.
  if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" &&
    cmake --build "$build" -j "$(nproc)" --target avi velqunicode aviprobe avirepair &&
    rm -rf "$build/cpack" &&
    cpack --config "$build/CPackConfig.cmake" -B "$build/cpack"; } >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "package.sh: packaging $name failed; the whole log is in $log" >&2
    exit 1
  fi
  local archive
  for archive in "$build"/cpack/avi-*.zip "$build"/cpack/avi-*.tar.gz; do
    [ -f "$archive" ] && mv -f "$archive" "$dist/"
  done
  rm -rf "$build/cpack"
}

version=$(sed -n 's/^project(avi_demux VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
rm -f "$dist"/avi-"$version"-*
package win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
package linux-release -DAVI_BUILD_TESTS=OFF

# file, its size in the build folder (with its debugging information), as shipped.
sizes() {  # build folder, listing of name and size
  while read -r size file; do
    local built=-
    [ -f "$1/$file" ] && built=$(stat -c %s "$1/$file")
    printf '  %-40s %10s %10s\n' "$file" "$built" "$size"
  done
}
for archive in "$dist/avi-$version-win32.zip" "$dist/avi-$version-linux-x86_64.tar.gz"; do
  printf '%s (%s bytes)\n' "$archive" "$(stat -c %s "$archive")"
  printf '  %-40s %10s %10s\n' file built shipped
  case $archive in
    *.zip)
      unzip -Z -l "$archive" | awk '$1 ~ /^-/ { print $4, $NF }' | sed 's|^\([0-9]*\) [^/]*/|\1 |' |
        sizes "$root/build/win32"
      ;;
    *)
      tar -tvzf "$archive" | awk '$1 ~ /^-/ { print $3, $NF }' | sed 's|^\([0-9]*\) [^/]*/|\1 |' |
        sizes "$root/build/linux-release"
      ;;
  esac
done
for archive in "$dist/avi-$version"-*-debug.*; do
  printf '%s (%s bytes)\n' "$archive" "$(stat -c %s "$archive")"
done
