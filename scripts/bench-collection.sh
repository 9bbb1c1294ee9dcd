#!/usr/bin/env bash
# The collection benchmark: a folder of 2,000 AVI files (the test media, the damaged media, the
# conformance corpus and the sample, linked many times over, plus the benchmark's big files),
# warm in the page cache, checked in one run by ffprobe and ffmpeg's copy pass (one process
# per file through xargs -P J), mediainfo over the folder and aviprobe --check over the folder
# with --jobs J, then a second aviprobe run from its --cache. Prints files and bytes per second
# per tool and J, the time per small file, the speedup of 8 jobs over 1 and which of the goals
# of the collection check are met. Speed never decides the status: it is 1 only when aviprobe
# fails (a crash, a usage error, a file left out).
#
#   scripts/bench-collection.sh [--build DIR] [--win32 BUILD] [--files N] [--reps N] [--jobs "1 8"]
#                               [--peers yes|no]
#
# --build      the Linux build whose aviprobe runs (default build/release; configured as
#              Release and built when it has no aviprobe)
# --win32      also time BUILD/aviprobe.exe under Wine, one row per J
# --files      the collection's size (default 2000; the big files count in it)
# --reps       runs of each command; the figure is the median (default 3)
# --jobs       the values of J (default "1 8"; the speedup compares the last with the first)
# --peers      no: time aviprobe alone, for comparing two builds of it side by side (default yes)
# Sources, each made in the build when missing: AVI_TEST_MEDIA, AVI_DAMAGED_MEDIA, AVI_CORPUS
# (the conformance corpus) and BENCH_DATA (a folder of the benchmark's files, as
# scripts/bench.sh writes them into build/bench-data).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build=$root/build/release
win32=""
total_files=2000
reps=3
peers=yes
jobs_list="1 8"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2 ;;
    --win32) win32=$2 ;;
    --files) total_files=$2 ;;
    --reps) reps=$2 ;;
    --peers) peers=$2 ;;
    --jobs) jobs_list=$2 ;;
    *)
      echo "usage: $0 [--build DIR] [--win32 BUILD] [--files N] [--reps N] [--jobs \"1 8\"]" \
        "[--peers yes|no]" >&2
      exit 2
      ;;
  esac
  shift 2
done
read -r -a jobs <<<"$jobs_list"
case $peers in yes | no) ;; *) echo "$0: --peers is yes or no" >&2; exit 2 ;; esac
peer_tools="ffprobe ffmpeg mediainfo"
[ "$peers" = yes ] || peer_tools=""
# ffmpeg writes the benchmark's big ODML file whether the peers are timed or not.
for tool in $peer_tools ffmpeg xargs; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh)" >&2; exit 2; }
done
# Building shares the machine with others: at most 4 jobs.
build_jobs=${BUILD_JOBS:-4}

mkdir -p "$build"
build=$(cd "$build" && pwd)
if [ ! -x "$build/aviprobe" ]; then
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
  cmake --build "$build" -j "$build_jobs" --target aviprobe >"$build/build.log" 2>&1 ||
    { grep -E 'error|Error' "$build/build.log" | head -40; exit 1; }
fi
aviprobe=$build/aviprobe
if [ -n "$win32" ]; then
  win32=$(cd "$win32" && pwd)
  [ -f "$win32/aviprobe.exe" ] || { echo "$0: $win32/aviprobe.exe is missing; build it first" >&2; exit 2; }
fi

# ---- The sources --------------------------------------------------------------------------

# A folder named by VARIABLE, else the first of the places given that holds an AVI file, else
# one made by SCRIPT in the last place.
source_folder() {  # variable, script, places...
  local variable=$1 script=$2
  shift 2
  local named=${!variable:-}
  if [ -n "$named" ]; then
    echo "$named"
    return
  fi
  local place
  for place in "$@"; do
    if compgen -G "$place/*.avi" >/dev/null; then
      echo "$place"
      return
    fi
  done
  echo "bench-collection: writing $place ($script)" >&2
  "$script" "$place" >"$build/$(basename "$place").log" 2>&1 ||
    { tail -20 "$build/$(basename "$place").log" >&2; exit 1; }
  echo "$place"
}
media=$(source_folder AVI_TEST_MEDIA "$root/scripts/make-test-media.sh" "$root/build/test-media")
damaged=$(source_folder AVI_DAMAGED_MEDIA "$root/scripts/make-damaged-media.sh" \
  "$root/build/damaged-media")
corpus=$(source_folder AVI_CORPUS "$root/tests/conformance/make-corpus.sh" \
  "$root/build/linux-asan/conformance-corpus" "$build/conformance-corpus")

# The benchmark's files, written the way scripts/bench.sh writes them (a generator built in
# build/bench), each under a temporary name first.
bench_data=${BENCH_DATA:-$root/build/bench-data}
mkdir -p "$bench_data"
bench_files=(
  "idx1-10k.avi idx1 10000" "idx1-100k.avi idx1 100000" "idx1-1m.avi idx1 1000000"
  "odml-1m-10000.avi odml 1000000 10000" "odml-1m-100.avi odml 1000000 100"
  "odml-1m-10.avi odml 1000000 10"
)
for entry in "${bench_files[@]}"; do
  read -r -a words <<<"$entry"
  name=${words[0]}
  [ -s "$bench_data/$name" ] && continue
  generator=$root/build/bench/avi_bench_gen
  if [ ! -x "$generator" ]; then
    mkdir -p "$root/build/bench"
    if ! cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DAVI_BENCH=ON -DAVI_BUILD_TESTS=OFF >"$root/build/bench/configure.log" 2>&1 ||
      ! cmake --build "$root/build/bench" -j "$build_jobs" --target avi_bench_gen \
        >"$root/build/bench/build.log" 2>&1; then
      echo "$0: avi_bench_gen could not be built (build/bench)" >&2
      exit 1
    fi
  fi
  echo "bench-collection: writing $bench_data/$name" >&2
  "$generator" "${words[@]:1}" "$bench_data/$name.part"
  mv "$bench_data/$name.part" "$bench_data/$name"
done
if [ ! -s "$bench_data/ffmpeg-odml.avi" ]; then
  echo "bench-collection: writing $bench_data/ffmpeg-odml.avi" >&2
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=8000 -t 820 \
    -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 -f avi "$bench_data/ffmpeg-odml.avi.part"
  mv "$bench_data/ffmpeg-odml.avi.part" "$bench_data/ffmpeg-odml.avi"
fi

# ---- The collection -----------------------------------------------------------------------

# Big: the benchmark's files and any source of 64 MiB or more, each once, as a link. Small:
# every other source, copied once into a pool and hard-linked under new names until the
# collection holds total_files files, 100 to a folder.
big_limit=$((64 * 1024 * 1024))
small_sources=()
big_sources=()
while IFS= read -r -d '' file; do
  if [ "$(stat -L -c %s "$file")" -ge "$big_limit" ]; then
    big_sources+=("$file")
  else
    small_sources+=("$file")
  fi
done < <(find -L "$media" "$damaged" "$corpus" "$root/samples" -type f -name '*.avi' -print0 |
  sort -z)
for entry in "${bench_files[@]}" "ffmpeg-odml.avi"; do
  big_sources+=("$bench_data/${entry%% *}")
done
small_count=$((total_files - ${#big_sources[@]}))
if [ "${#small_sources[@]}" -eq 0 ] || [ "$small_count" -lt 1 ]; then
  echo "$0: no small files, or --files $total_files leaves no room for them" >&2
  exit 2
fi

collection=$build/bench-collection
rm -rf "$collection" "$collection.part"
mkdir -p "$collection.part/pool" "$collection.part/files/big"
i=0
for file in "${small_sources[@]}"; do
  cp "$file" "$collection.part/pool/$i.avi"
  i=$((i + 1))
done
for ((n = 0; n < small_count; n++)); do
  folder=$collection.part/files/small/$(printf '%02d' $((n / 100)))
  [ $((n % 100)) -eq 0 ] && mkdir -p "$folder"
  k=$((n % ${#small_sources[@]}))
  ln "$collection.part/pool/$k.avi" \
    "$folder/$(printf '%04d' "$n")-$(basename "${small_sources[$k]}")"
done
for file in "${big_sources[@]}"; do
  ln -s "$(cd "$(dirname "$file")" && pwd)/$(basename "$file")" "$collection.part/files/big/"
done
mv "$collection.part" "$collection"

work=$(mktemp -d /tmp/bench-collection.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Every tool runs from the collection's folder on relative paths, which Wine reads the same.
cd "$collection/files"
for set in small big; do
  find -L "$set" -type f -print0 | sort -z >"$work/$set.list"
done
set_files() { tr -cd '\0' <"$work/$1.list" | wc -c; }
set_bytes() { xargs -0 stat -L -c %s <"$work/$1.list" | awk '{s += $1} END {printf "%.0f", s}'; }
small_files=$(set_files small)
big_files=$(set_files big)
small_bytes=$(set_bytes small)
big_bytes=$(set_bytes big)

# Warm: every file read once, and each program run once, so that no timing pays for the disk.
xargs -0 cat <"$work/small.list" >/dev/null
xargs -0 cat <"$work/big.list" >/dev/null
first=$(head -z -n 1 "$work/small.list" | tr -d '\0')
ffprobe -v warning "$first" >/dev/null 2>&1 || true
mediainfo "$first" >/dev/null 2>&1 || true
"$aviprobe" --check "$first" >/dev/null 2>&1 || true

# ---- aviprobe, in the collection mode when the build has it -------------------------------

collection_mode=0
"$aviprobe" --help 2>&1 | grep -q -- '--jobs' && collection_mode=1
win_collection_mode=0
if [ -n "$win32" ]; then
  # shellcheck source=wine-env.sh
  . "$root/scripts/wine-env.sh"
  trap 'wine_cleanup; rm -rf "$work"' EXIT
  wine "$win32/aviprobe.exe" --help 2>&1 | grep -q -- '--jobs' && win_collection_mode=1
  wine "$win32/aviprobe.exe" --check "$first" >/dev/null 2>&1 </dev/null || true
fi

failures=()

# aviprobe over a set: statuses 0, 1 and 4 are answers about the files (clean, refused,
# findings); anything else means aviprobe itself failed. Every file must have its JSON line (its
# document, one process per file), or aviprobe did not read it.
run_aviprobe() {  # command word ("linux" or "win32"), set, jobs, extra options...
  local target=$1 set=$2 j=$3
  shift 3
  local probe=("$aviprobe") mode=$collection_mode status=0
  if [ "$target" = win32 ]; then
    probe=(wine "$win32/aviprobe.exe")
    mode=$win_collection_mode
  fi
  if [ "$mode" -eq 1 ]; then
    "${probe[@]}" --check --jobs "$j" --json-lines "$@" "$set" >"$work/out" 2>"$work/err" \
      </dev/null || status=$?
    case $status in 0 | 1 | 4) ;; *) failures+=("aviprobe ($target) over $set: status $status") ;; esac
  else
    # One process per file; xargs answers 123 when some of them ended with 1 to 125 (here 1
    # or 4), and 124 to 127 when one ended with 255, was killed or could not run.
    xargs -0 -P "$j" -n 1 "${probe[@]}" --check --json <"$work/$set.list" >"$work/out" \
      2>"$work/err" || status=$?
    case $status in 0 | 123) ;; *) failures+=("aviprobe ($target) over $set: xargs status $status") ;; esac
  fi
  local documents
  documents=$(grep -c '^{' "$work/out" || true)
  [ "$documents" -eq "$(set_files "$set")" ] ||
    failures+=("aviprobe ($target) over $set: $documents reports for $(set_files "$set") files")
}

# ---- Timing -------------------------------------------------------------------------------

# The median wall time in seconds of REPS runs of a command, in $elapsed (the command runs in
# this shell, so that what it adds to failures stays).
timed() {  # command...
  local times=() t0 t1
  for ((r = 0; r < reps; r++)); do
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    times+=("$((t1 - t0))")
  done
  elapsed=$(printf '%s\n' "${times[@]}" | sort -n |
    awk '{v[NR] = $1} END {printf "%.4f", v[int((NR + 1) / 2)] / 1e9}')
}

# The peers' statuses speak of the files, not of a failure of the benchmark: they are ignored.
peer_ffprobe() { xargs -0 -P "$2" -n 1 ffprobe -v warning <"$work/$1.list" >/dev/null 2>&1 || true; }
peer_ffmpeg() {
  xargs -0 -P "$2" -I '{}' ffmpeg -v warning -i '{}' -c copy -f null - <"$work/$1.list" \
    >/dev/null 2>&1 || true
}
peer_mediainfo() { mediainfo "$1" >/dev/null 2>&1 || true; }

load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
rows=()  # label|jobs|small seconds|big seconds
measure() {  # label, jobs, function, arguments after the set and jobs...
  local label=$1 j=$2 fn=$3
  shift 3
  echo "bench-collection: $label, $j job(s)" >&2
  local s
  timed "$fn" small "$j" "$@"
  s=$elapsed
  timed "$fn" big "$j" "$@"
  rows+=("$label|$j|$s|$elapsed")
}
linux_aviprobe() { run_aviprobe linux "$@"; }
win32_aviprobe() { run_aviprobe win32 "$@"; }
if [ "$peers" = yes ]; then
  for j in "${jobs[@]}"; do
    measure "ffprobe -v warning" "$j" peer_ffprobe
    measure "ffmpeg -c copy -f null" "$j" peer_ffmpeg
  done
  measure "mediainfo FOLDER" 1 peer_mediainfo
fi
for j in "${jobs[@]}"; do
  measure "aviprobe --check" "$j" linux_aviprobe
done
if [ -n "$win32" ]; then
  for j in "${jobs[@]}"; do
    measure "aviprobe.exe --check (Wine)" "$j" win32_aviprobe
  done
fi

# The cached second run: one run fills the cache (not timed), then every timed run finds each
# file in it.
cached=""
if [ "$collection_mode" -eq 1 ]; then
  j_last=${jobs[${#jobs[@]} - 1]}
  echo "bench-collection: aviprobe --cache, $j_last job(s)" >&2
  cached_run() {
    local status=0
    "$aviprobe" --check --jobs "$j_last" --json-lines --cache "$work/cache" small big \
      >"$work/out" 2>"$work/err" </dev/null || status=$?
    case $status in 0 | 1 | 4) ;; *) failures+=("aviprobe --cache: status $status") ;; esac
    local lines
    lines=$(grep -c '^{' "$work/out" || true)
    [ "$lines" -eq $((small_files + big_files)) ] ||
      failures+=("aviprobe --cache: $lines lines for $((small_files + big_files)) files")
  }
  cached_run
  timed cached_run
  cached=$elapsed
fi
load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)

# ---- The table ----------------------------------------------------------------------------

avi_label="aviprobe --check --jobs J"
[ "$collection_mode" -eq 1 ] || avi_label="aviprobe --check, per file*"
win_label="aviprobe.exe --check --jobs J (Wine)"
[ "$win_collection_mode" -eq 1 ] || win_label="aviprobe.exe --check, per file* (Wine)"
echo
echo "Collection: $((small_files + big_files)) files in $collection/files, warm cache," \
  "median of $reps run(s); load average $load_before before, $load_after after"
echo "  small: $small_files files, $small_bytes bytes (${#small_sources[@]} files of the" \
  "test media, damaged media, corpus and sample, linked many times)"
echo "  big:   $big_files files, $big_bytes bytes (the benchmark's files and the corpus's" \
  "files of 64 MiB and more)"
echo "aviprobe: $aviprobe ($(grep -s '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d = -f 2)," \
  "$("$aviprobe" --version 2>&1 | head -1))"
echo
printf '%s\n' "${rows[@]}" | awk -F '|' -v sf="$small_files" -v bf="$big_files" \
  -v sb="$small_bytes" -v bb="$big_bytes" -v avi="$avi_label" -v win="$win_label" \
  -v speedup="${jobs[${#jobs[@]} - 1]}J/${jobs[0]}J" '
  {
    label = $1
    if (label == "aviprobe --check") label = avi
    if (label == "aviprobe.exe --check (Wine)") label = win
    lab[NR] = label; j[NR] = $2; s[NR] = $3; b[NR] = $4
    if (!(label in one)) one[label] = $3
  }
  END {
    printf "%-40s %4s %9s %9s %9s %9s %9s %8s %8s\n", "tool", "J", "files/s", "MB/s", \
      "small ms", "small f/s", "big MB/s", speedup, "time s"
    printf "%-40s %4s %9s %9s %9s %9s %9s %8s %8s\n", "", "", "(all)", "(all)", "per file", \
      "", "", "small", ""
    for (i = 1; i <= NR; i++) {
      t = s[i] + b[i]
      speed = (s[i] > 0 && one[lab[i]] != s[i]) ? sprintf("%.1fx", one[lab[i]] / s[i]) : ""
      printf "%-40s %4d %9.1f %9.1f %9.3f %9.1f %9.1f %8s %8.2f\n", lab[i], j[i], \
        (sf + bf) / t, (sb + bb) / t / 1e6, s[i] * 1000 / sf, sf / s[i], bb / b[i] / 1e6, \
        speed, t
    }
  }'
if [ -n "$cached" ]; then
  printf '%-40s %4d %9.1f %9s %9s %9s %9s %8s %8.2f\n' "aviprobe --cache (second run)" \
    "$j_last" "$(awk -v n=$((small_files + big_files)) -v t="$cached" 'BEGIN {print n / t}')" \
    "" "" "" "" "" "$cached"
fi
echo
echo "small ms per file and small f/s: wall time over the small files alone; big MB/s over the"
echo "big files alone; files/s, MB/s and time s over both. ${jobs[${#jobs[@]} - 1]}J/${jobs[0]}J: the small files' time"
echo "with the first J over the time with this J. Each command runs over small/ and over big/:"
echo "  ffprobe -v warning F; ffmpeg -v warning -i F -c copy -f null -   (xargs -0 -P J, F a file)"
echo "  mediainfo DIR; aviprobe --check --jobs J --json-lines DIR;"
echo "  aviprobe --check --jobs J --json-lines --cache FILE small big   (the second run)"
echo "The cached goal scales the second run's time by 10,000 over the files checked: its start-up"
echo "counted as many times over, an upper bound."
if [ "$collection_mode" -eq 0 ] || { [ -n "$win32" ] && [ "$win_collection_mode" -eq 0 ]; }; then
  echo "* this aviprobe has no collection options (--jobs, --json-lines, --cache): one process"
  echo "  per file through xargs -P J, and no cached run."
fi

# ---- The goals ----------------------------------------------------------------------------

echo
echo "Goals:"
printf '%s\n' "${rows[@]}" | awk -F '|' -v n=$((small_files + big_files)) -v sf="$small_files" \
  -v cached="$cached" -v list="$jobs_list" '
  function verdict(ok) { return ok ? "met" : "missed" }
  $1 == "ffprobe -v warning" { probe[$2] = n / ($3 + $4) }
  $1 == "aviprobe --check" { avi[$2] = n / ($3 + $4); small[$2] = $3 }
  END {
    count = split(list, js, " ")
    first = js[1]
    last = js[count]
    if (!(first in probe)) {
      printf "  %-58s %9s  %s\n", "files/s at least 10x ffprobe'"'"'s", "", "not measured (--peers no)"
    }
    for (i = 1; i <= count && (first in probe); i++) {
      k = js[i]
      r = avi[k] / probe[k]
      printf "  %-58s %7.1fx  %s\n", "files/s at least 10x ffprobe'"'"'s, " k " job(s)", r, \
        verdict(r >= 10)
    }
    if (first != last) {
      r = small[first] / small[last]
      printf "  %-58s %7.1fx  %s\n", last " jobs at least 6x " first " on the small files", r, \
        verdict(r >= 6)
    }
    if (first == 1) {
      ms = small[1] * 1000 / sf
      printf "  %-58s %6.3f ms  %s\n", "under 1 ms a small file with 1 job", ms, verdict(ms < 1)
    }
    if (cached != "") {
      t = cached * 10000 / n
      printf "  %-58s %7.2f s  %s\n", "cached second run of 10,000 files under 1 s (x 10,000/N)", \
        t, verdict(t < 1)
    } else {
      printf "  %-58s %9s  %s\n", "cached second run of 10,000 files under 1 s", "", \
        "not measured (no --cache)"
    }
  }'

if [ ${#failures[@]} -gt 0 ]; then
  echo
  echo "aviprobe failed:"
  printf '  %s\n' "${failures[@]}" | sort -u
  tail -5 "$work/err"
  exit 1
fi
