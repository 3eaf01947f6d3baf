#!/usr/bin/env bash
# Prints a Markdown table of compressed sizes with and without novrek first, for the corpus texts.
# Usage: bench/sizes.sh [BUILD_DIRECTORY [CORPUS_DIRECTORY]]
# The build directory (default: build) is configured and built if it holds no build yet; the corpus defaults
# to ../shared/corpus beside the project. Each text is converted with `novrek 123` (novrek picks the type),
# checked to come back byte for byte through unnovrek, and compressed with gzip -9, bzip2 -9, xz -9 and
# zstd -19, plain and transformed. As root, missing compressors are installed with apt-get.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source_dir/build}
corpus=${2:-$source_dir/../shared/corpus}
[ -d "$corpus" ] || { echo "sizes.sh: no corpus at $corpus" >&2; exit 1; }

# The compressors, as a package and a command to run on standard input.
compressors=("gzip -9" "bzip2 -9" "xz -9" "zstd -19")
missing=()
for tool in gzip bzip2 xz zstd; do
  command -v "$tool" >/dev/null || missing+=("$([ "$tool" = xz ] && echo xz-utils || echo "$tool")")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "sizes.sh: missing ${missing[*]}; install them (apt-get install ${missing[*]})" >&2
    exit 1
  fi
  apt-get update >/dev/null && apt-get install -y "${missing[@]}" >/dev/null
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The programs, from the build installed into a scratch prefix; the build's messages only if it fails.
{
  if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S "$source_dir" -B "$build" -DNOVREK_BUILD_TESTS=OFF; fi &&
    cmake --build "$build" -j"$(nproc)" && cmake --install "$build" --prefix "$scratch/prefix"
} >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; exit 1; }
novrek=$scratch/prefix/bin/novrek
unnovrek=$scratch/prefix/bin/unnovrek

texts=()
for text in "$corpus"/*.txt; do texts+=("$text"); done
[ "${#texts[@]}" -gt 0 ] || { echo "sizes.sh: no .txt files in $corpus" >&2; exit 1; }

mkdir "$scratch/work" "$scratch/back"
(cd "$scratch/work" && "$novrek" 123 "$corpus/*.txt" >/dev/null)
(cd "$scratch/back" && "$unnovrek" '../work/*.nvx' >/dev/null)

size() { wc -c < "$1" | tr -d ' '; }
# "-12.3 %": the change from $1 to $2, rounded to one decimal.
change() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f %%", (b - a) * 100 / a }'; }
row() { printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$(change "$3" "$4")"; }

declare -A total_plain total_transformed
echo "| File | Compressor | Without novrek | With novrek | Change |"
echo "|---|---|--:|--:|--:|"
for text in "${texts[@]}"; do
  name=$(basename "$text")
  transformed=$scratch/work/${name%.txt}.nvx
  [ -f "$transformed" ] || { echo "sizes.sh: novrek did not convert $name" >&2; exit 1; }
  cmp -s "$text" "$scratch/back/${name%.txt}.txt" || { echo "sizes.sh: $name did not come back" >&2; exit 1; }
  type=$(od -An -tu1 -N1 "$transformed" | tr -d ' ')
  row "$name" "none (type $type)" "$(size "$text")" "$(size "$transformed")"
  total_plain[none]=$(( ${total_plain[none]:-0} + $(size "$text") ))
  total_transformed[none]=$(( ${total_transformed[none]:-0} + $(size "$transformed") ))
  for compressor in "${compressors[@]}"; do
    plain=$($compressor -c < "$text" | wc -c | tr -d ' ')
    packed=$($compressor -c < "$transformed" | wc -c | tr -d ' ')
    row "$name" "$compressor" "$plain" "$packed"
    total_plain[$compressor]=$(( ${total_plain[$compressor]:-0} + plain ))
    total_transformed[$compressor]=$(( ${total_transformed[$compressor]:-0} + packed ))
  done
done
if [ "${#texts[@]}" -gt 1 ]; then
  for compressor in none "${compressors[@]}"; do
    row "all ${#texts[@]} files" "$compressor" "${total_plain[$compressor]}" "${total_transformed[$compressor]}"
  done
fi
echo
versions="gzip $(gzip --version | head -1 | awk '{print $NF}'), bzip2 $(bzip2 --help 2>&1 | head -1 | sed 's/.*Version \([^,]*\),.*/\1/')"
versions+=", xz $(xz --version | head -1 | awk '{print $NF}'), zstd $(zstd --version | sed 's/.* v\([0-9.]*\).*/\1/')"
echo "Sizes in bytes; \"none\" is the file itself, with the type that novrek chose. Measured with $versions."
