#!/usr/bin/env bash
# Installs what the build, the tests and the tools need on a fresh Debian machine.
# Packages already present are left alone, so a second run costs a few milliseconds.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32:i386
  ffmpeg libavformat-dev mediainfo
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good mencoder dvgrab
  python3
  libcli11-dev nlohmann-json3-dev zlib1g-dev
  clang libclang-rt-14-dev llvm-14 valgrind
  lib32stdc++-12-dev libc6-dev-i386
  unzip
  librsvg2-bin libxml2-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}" >&2
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
