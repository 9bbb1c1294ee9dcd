#!/usr/bin/env bash
# Checks the include order of src/: every file includes only files of its own layer or of the
# layers below it, as src/LAYERS lists them, and every folder's files lie in one layer. Names
# each file and include that break the order and each folder that spans layers, and ends with
# "include-order: N passed, N failed" (counted in files and folders).
set -uo pipefail
set -f  # the layer patterns are matched, never expanded
root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/src"

names=()
patterns=()
while read -r name rest; do
  case "$name" in "" | "#"*) continue ;; esac
  names+=("$name")
  patterns+=("$rest")
done <"$src/LAYERS"

# The number of the layer that holds path (relative to src/), 0 for the top; -1 when no layer
# holds it, -2 when more than one does.
layer_of() {
  local path=$1 found=-1 i p
  for i in "${!names[@]}"; do
    for p in ${patterns[$i]}; do
      # shellcheck disable=SC2053  # the pattern is matched as a pattern
      if [[ $path == $p ]]; then
        if [ "$found" -ge 0 ] && [ "$found" -ne "$i" ]; then
          echo -2
          return
        fi
        found=$i
      fi
    done
  done
  echo "$found"
}

bottom=$((${#names[@]} - 1))
passed=0
failed=0
declare -A layer_cache
declare -A folder_layers  # folder -> "layer:file layer:file ..."
lookup() {
  if [ -z "${layer_cache[$1]+set}" ]; then layer_cache[$1]=$(layer_of "$1"); fi
  echo "${layer_cache[$1]}"
}

while IFS= read -r file; do
  rel=${file#"$src"/}
  own=$(lookup "$rel")
  ok=1
  if [ "$own" -eq -1 ]; then
    echo "src/$rel: in no layer of src/LAYERS"
    ok=0
  elif [ "$own" -eq -2 ]; then
    echo "src/$rel: in more than one layer of src/LAYERS"
    ok=0
  else
    folder=$(dirname "$rel")
    folder_layers[$folder]+="${names[$own]}:$(basename "$rel") "
    while IFS= read -r included; do
      if [ ! -f "$src/$included" ]; then
        echo "src/$rel: includes \"$included\", which is no file of src/"
        ok=0
        continue
      fi
      theirs=$(lookup "$included")
      if [ "$theirs" -lt 0 ]; then continue; fi  # reported at that file
      if [ "$theirs" -lt "$own" ]; then
        echo "src/$rel (layer ${names[$own]}): includes \"$included\" of the higher layer ${names[$theirs]}"
        ok=0
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    # The bottom layer, the AVI vocabulary, is the standard library's only: every tool may
    # take it without the platform.
    if [ "$own" -eq "$bottom" ]; then
      while IFS= read -r system; do
        case "$system" in */* | *.*)
          echo "src/$rel (layer ${names[$own]}): includes <$system>, which is no standard C++ header"
          ok=0
          ;;
        esac
      done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
    fi
  fi
  if [ "$ok" -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

# A folder is one layer or a part of one: a reader learns the order of the code from the tree.
for folder in $(printf '%s\n' "${!folder_layers[@]}" | sort); do
  declare -A by_layer=()
  for entry in ${folder_layers[$folder]}; do by_layer[${entry%%:*}]+=" ${entry#*:}"; done
  if [ "${#by_layer[@]}" -gt 1 ]; then
    line="src/$folder/: its files fall into ${#by_layer[@]} layers:"
    for layer in $(printf '%s\n' "${!by_layer[@]}" | sort); do
      line+=" $layer (${by_layer[$layer]# })"
    done
    echo "$line"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  unset by_layer
done

# The check and the repair read files for themselves: of src/ they see only the AVI
# vocabulary, the host's interfaces and the platform; the repair sees the check's walk too,
# and neither sees refhost, aviprobe or avirepair.
allowed_of() {  # folder under tools/
  case $1 in
    filecheck) echo "format host platform filecheck" ;;
    repair) echo "format host platform filecheck repair" ;;
  esac
}
for tool in filecheck repair; do
  allowed=" $(allowed_of "$tool") "
  for file in $(find "$root/tools/$tool" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) | sort); do
    ok=1
    while IFS= read -r target; do
      top=${target%%/*}
      if [ "$top" = "$target" ] || [[ "$allowed" != *" $top "* ]]; then
        echo "tools/$tool/${file##*/}: includes \"$target\", outside what $tool may see"
        ok=0
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    if [ "$ok" -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
done

echo "include-order: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
