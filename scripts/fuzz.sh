#!/usr/bin/env bash
# Builds the libFuzzer target (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in its own
# folder, makes the seed corpus, replays every input of fuzz/regression/ and then fuzzes the
# whole host path, aviprobe's check and avirepair (each input goes through all three) for a
# bounded time. Ends with one line "fuzz: N passed, N failed": one pass per
# regression input replayed clean (on each target replayed), and one for a timed run that found
# nothing.
#
#   scripts/fuzz.sh [SECONDS] [--jobs N] [--media DIR]... [--m32] [--win32 | --win32-build DIR]
#
# SECONDS (default 120) bounds the timed run; --jobs N fuzzes in N processes that share one
# corpus; --media DIR adds the folder's .avi files of up to 256 KiB to the seeds (the test
# media, the conformance corpus); --m32 builds the fuzzer for 32-bit x86, where sizes wrap as
# on the real target (needs lib32stdc++-12-dev and libc6-dev-i386); --win32 then replays the
# regression inputs, the seeds and the corpus through avi.dll on 32-bit Windows under Wine,
# from a build of its own, or with --win32-build from DIR, a MinGW build configured with
# -DAVI_FUZZ_REPLAY=ON whose fuzz_replay.exe and avi.dll are built.
# FUZZ_BUILD names the build folder (default build/fuzz); its corpus/ grows from run to run,
# and whatever the fuzzer finds lands in its artifacts/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=120
jobs=1
win32=0
winbuild=""
m32=0
media=()
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --win32) win32=1; shift ;;
    --win32-build) win32=1; winbuild=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    --m32) m32=1; shift ;;
    --media) media+=("$2"); shift 2 ;;
    [0-9]*) seconds=$1; shift ;;
    *)
      echo "usage: scripts/fuzz.sh [SECONDS] [--jobs N] [--media DIR]... [--m32]" \
        "[--win32 | --win32-build DIR]" >&2
      exit 2 ;;
  esac
done

build=${FUZZ_BUILD:-$root/build/fuzz}
logs="$build/logs"
regression="$root/fuzz/regression"
mkdir -p "$logs" "$build/corpus" "$build/artifacts"
passed=0
failed=0
problems=()
# The machine is shared: builds take at most 8 cores.
build_jobs=$(nproc)
[ "$build_jobs" -gt 8 ] && build_jobs=8

step() { printf '\n== %s\n' "$*"; }
finish() {
  if [ ${#problems[@]} -gt 0 ]; then
    printf '\nproblems:\n'
    printf '  %s\n' "${problems[@]}"
  fi
  echo
  echo "fuzz: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# Stops at the first error; every report names the input and the stack.
# A crafted size may ask for more than the sanitizer's allocator grants: the parser must then
# see a null block, as from a heap that has run out, rather than the process ending. Set here
# whatever the caller's environment holds, since the test command sets its own for its tests.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

step "build the fuzzer"
linux="$build/linux"
compilers=(CC=clang CXX=clang++)
only32=()
if [ "$m32" -eq 1 ]; then
  linux="$build/linux32"
  compilers=(CC="clang -m32" CXX="clang++ -m32")
  # Configuring the whole project looks for zlib, which only aviprobe links and this build
  # never builds: the 64-bit library's name satisfies the search.
  only32=(-DZLIB_LIBRARY=/usr/lib/x86_64-linux-gnu/libz.so)
fi
if ! env "${compilers[@]}" cmake -S "$root" -B "$linux" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAVI_FUZZ=ON -DAVI_BUILD_TESTS=OFF "${only32[@]}" \
  >"$logs/configure.log" 2>&1 ||
  ! cmake --build "$linux" -j "$build_jobs" --target avi_fuzzer avi_fuzz_seeds \
    >"$logs/build.log" 2>&1; then
  cat "$logs/configure.log" "$logs/build.log" | grep -E 'error|Error' | head -40
  problems+=("the fuzzer does not build")
  failed=$((failed + 1))
  finish
fi
fuzzer="$linux/fuzz/avi_fuzzer"

step "seed corpus"
seeds="$build/seeds"
rm -rf "$seeds" "$build/ffmpeg"
mkdir -p "$seeds" "$build/ffmpeg"
"$linux/fuzz/avi_fuzz_seeds" "$seeds"
# Small files as a real muxer writes them: OpenDML and legacy indexes, INFO tags, MP3.
if command -v ffmpeg >/dev/null; then
  ff() { ffmpeg -hide_banner -loglevel error -y "$@" </dev/null; }
  video="testsrc=size=32x24:rate=5"
  ( cd "$build/ffmpeg" &&
    ff -f lavfi -i "$video" -f lavfi -i sine=sample_rate=8000 -t 0.6 -c:v mpeg4 -c:a pcm_s16le \
      ffmpeg-mpeg4-pcm.avi &&
    ff -f lavfi -i "$video" -f lavfi -i sine=sample_rate=22050 -t 1 -c:v mjpeg -q:v 31 \
      -c:a libmp3lame -b:a 32k ffmpeg-mjpeg-mp3.avi &&
    ff -f lavfi -i testsrc=size=32x24:rate=10 -t 1 -c:v msmpeg4 -vtag DIV3 ffmpeg-div3.avi &&
    ff -f lavfi -i testsrc=size=16x16:rate=5 -t 0.6 -c:v rawvideo -pix_fmt bgr24 \
      ffmpeg-rawvideo.avi &&
    ff -f lavfi -i sine=sample_rate=8000 -t 0.5 -c:a ac3 -b:a 32k ffmpeg-ac3-only.avi &&
    ff -f lavfi -i "$video" -t 1 -c:v mpeg4 -metadata title="A title" -metadata artist=Someone \
      -metadata copyright=Nobody -metadata comment="A note" ffmpeg-info-tags.avi
  ) || problems+=("ffmpeg could not make every seed file")
  files=("$build"/ffmpeg/*.avi)
  [ -e "${files[0]}" ] && "$linux/fuzz/avi_fuzz_seeds" "$seeds" --wrap "${files[@]}"
  # The same files damaged every way recordings break, for the repair: torn, without or with a
  # broken index, sizes never written, zero runs, joined files (scripts/damage-avi.py).
  mkdir -p "$build/ffmpeg/damaged"
  # damage-avi.py needs a file with video and audio; the second file is joined to the first.
  for pair in "mpeg4-pcm mjpeg-mp3" "mjpeg-mp3 mpeg4-pcm"; do
    read -r one other <<<"$pair"
    [ -f "$build/ffmpeg/ffmpeg-$one.avi" ] && [ -f "$build/ffmpeg/ffmpeg-$other.avi" ] || continue
    python3 "$root/scripts/damage-avi.py" "$build/ffmpeg/ffmpeg-$one.avi" \
      "$build/ffmpeg/ffmpeg-$other.avi" "$build/ffmpeg/damaged" \
      "$build/ffmpeg/damaged/manifest.tsv" >/dev/null ||
      problems+=("damage-avi.py could not damage ffmpeg-$one.avi")
  done
  files=("$build"/ffmpeg/damaged/*.avi)
  [ -e "${files[0]}" ] && "$linux/fuzz/avi_fuzz_seeds" "$seeds" --wrap "${files[@]}"
fi
# Larger files would make every mutation slow: the fuzzer's inputs grow up to the largest seed.
for folder in "${media[@]}"; do
  files=()
  while IFS= read -r f; do files+=("$f"); done \
    < <(find "$folder" -maxdepth 1 -name '*.avi' -size -257k | sort)
  if [ ${#files[@]} -eq 0 ]; then
    problems+=("no .avi of up to 256 KiB in $folder")
    continue
  fi
  "$linux/fuzz/avi_fuzz_seeds" "$seeds" --wrap "${files[@]}"
done

regression_inputs=()
if [ -d "$regression" ]; then
  while IFS= read -r f; do regression_inputs+=("$f"); done \
    < <(find "$regression" -maxdepth 1 -type f ! -name '*.md' | sort)
fi

step "replay fuzz/regression (${#regression_inputs[@]} inputs)"
for input in "${regression_inputs[@]}"; do
  name=$(basename "$input")
  if "$fuzzer" "$input" >"$logs/replay-$name.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    grep -E 'host path:|file check:|repair path:|ERROR:|runtime error|SUMMARY|#[0-9]+ 0x' \
      "$logs/replay-$name.log" | head -12
    problems+=("regression input $name fails (log: $logs/replay-$name.log)")
  fi
done
echo "replayed: $passed clean, $failed failing"

# Replays inputs (files and folders) through fuzz_replay.exe under Wine in one process; when an
# input takes the process down, it fails and the replay goes on after it. "each" counts a pass
# per clean input, "once" one pass when all are clean.
replay_win32() {  # each|once, inputs...
  local counting=$1
  shift
  local skip=0 broken=0 started clean unreadable name log="$logs/win32-replay.log"
  for (( ; ; )); do
    wine "$winbuild/fuzz_replay.exe" --skip "$skip" "$@" >"$log" 2>&1 </dev/null
    started=$(grep -c '^replay: ' "$log")
    clean=$(grep -c '^clean: ' "$log")
    unreadable=$(grep -c '^unreadable: ' "$log")
    [ "$counting" = each ] && passed=$((passed + clean))
    broken=$((broken + unreadable))
    [ "$unreadable" -eq 0 ] || problems+=("win32: $unreadable input(s) could not be read")
    grep -q '^done: ' "$log" && break
    if [ $((clean + unreadable)) -eq "$started" ]; then
      tail -5 "$log"
      problems+=("win32: the replay ended between inputs")
      broken=$((broken + 1))
      break
    fi
    name=$(grep '^replay: ' "$log" | tail -1 | sed 's/^replay: //')
    name=$(basename "$name")
    broken=$((broken + 1))
    cp "$log" "$logs/win32-replay-$name.log"
    grep -E 'host path:|file check:|repair path:|wine: Unhandled|err:' "$log" | head -5
    problems+=("win32: $name fails (log: $logs/win32-replay-$name.log)")
    skip=$((skip + started))
  done
  failed=$((failed + broken))
  [ "$counting" = once ] && [ "$broken" -eq 0 ] && passed=$((passed + 1))
  echo "win32 replay: $broken failing"
}

step "fuzz for $seconds s ($jobs process(es))"
before=$(find "$build/artifacts" -type f | wc -l)
parallel=()
# In several processes the run goes on past a crash, so that one run can find several faults.
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
extra=()
[ ${#regression_inputs[@]} -gt 0 ] && extra=("$regression")
# While fuzz/findings holds open findings of the repair, the timed run leaves the repair mode
# out (the regression inputs above replayed it), so that it still holds the parser and the
# check to their promise; it says so, and takes the repair back in once they are mended.
open_findings=$(find "$root/fuzz/findings" -type f ! -name '*.md' 2>/dev/null | wc -l)
no_repair=0
if [ "$open_findings" -gt 0 ]; then
  no_repair=1
  echo "note: the timed run leaves the repair mode out: fuzz/findings holds $open_findings open finding(s)"
fi
AVI_FUZZ_NO_REPAIR=$no_repair "$fuzzer" "${parallel[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
  -dict="$root/fuzz/avi.dict" -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
  "$build/corpus" "$seeds" "${extra[@]}" >"$logs/fuzz-run.log" 2>&1
rc=$?
grep -E '^#[0-9]+' "$logs/fuzz-run.log" | tail -1
grep -E '^stat::number_of_executed_units' "$logs/fuzz-run.log"
after=$(find "$build/artifacts" -type f | wc -l)
if [ "$rc" -eq 0 ] && [ "$after" -eq "$before" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  grep -E 'host path:|file check:|repair path:|ERROR:|runtime error|SUMMARY' "$logs/fuzz-run.log" |
    sort -u | head -20
  problems+=("the timed run found $((after - before)) input(s), now in $build/artifacts (log: $logs/fuzz-run.log)")
fi

# After the timed run, so that what it added to the corpus is replayed too.
if [ "$win32" -eq 1 ]; then
  step "replay through avi.dll on 32-bit Windows"
  ready=1
  if [ -n "$winbuild" ]; then
    if [ ! -f "$winbuild/fuzz_replay.exe" ] || [ ! -f "$winbuild/avi.dll" ]; then
      problems+=("win32: no fuzz_replay.exe and avi.dll in $winbuild (-DAVI_FUZZ_REPLAY=ON)")
      ready=0
    fi
  else
    winbuild="$build/win32"
    if ! cmake -S "$root" -B "$winbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DAVI_FUZZ_REPLAY=ON \
      -DAVI_BUILD_TESTS=OFF >"$logs/win32-configure.log" 2>&1 ||
      ! cmake --build "$winbuild" -j "$build_jobs" --target fuzz_replay \
        >"$logs/win32-build.log" 2>&1; then
      grep -E 'error|Error' "$logs/win32-configure.log" "$logs/win32-build.log" | head -20
      problems+=("win32: the replay program does not build")
      ready=0
    fi
  fi
  if [ "$ready" -eq 1 ]; then
    # shellcheck source=scripts/wine-env.sh
    . "$root/scripts/wine-env.sh"
    # The regression inputs count one each; the seeds and the fuzzer's corpus, in the thousands,
    # count once for all of them when none fails.
    [ ${#regression_inputs[@]} -eq 0 ] || replay_win32 each "$regression"
    # The corpus grew without the repair mode while it has open findings: replayed so too.
    AVI_FUZZ_NO_REPAIR=$no_repair replay_win32 once "$seeds" "$build/corpus"
    wine_cleanup
  else
    failed=$((failed + 1))
  fi
fi

finish
