#!/usr/bin/env bash
# Builds the Linux release into build/release and runs aviprobe on samples/sample.avi, with
# this script's arguments before the file: scripts/run.sh --json --packets
# Standard output carries only aviprobe's report; the build speaks up only when it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2

build="$root/build/release"
log="$build/build.log"
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAVI_BUILD_TESTS=OFF &&
  cmake --build "$build" --target aviprobe -j "$(nproc)"; } >"$log" 2>&1; then
  tail -40 "$log" >&2
  echo "run.sh: the build failed; the whole log is in $log" >&2
  exit 2
fi
exec "$build/aviprobe" "$@" "$root/samples/sample.avi"
