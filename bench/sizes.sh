#!/usr/bin/env bash
# Prints a Markdown table of compressed sizes with and without novrek first, for a directory of English texts.
#
#   bench/sizes.sh [TEXT_DIRECTORY]      # default /usr/share/common-licenses, on every Debian machine
#
# Each text is converted with `novrek 123` (novrek picks the type), checked to come back byte for byte through
# unnovrek, and compressed with gzip -9, bzip2 -9, xz -9 and zstd -19, plain and transformed; a file that novrek
# leaves alone (not English text) is named on standard error and left out. As root, missing compressors are
# installed with apt-get.
#
# Settings (environment): NOVREK_BENCH_BUILD the build directory (default build; configured and built if it
# holds no build yet), NOVREK_BENCH_SVG a file to draw the gain over each compressor into, with gnuplot.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/texts.sh
source "$source_dir/bench/texts.sh"
build=${NOVREK_BENCH_BUILD:-$source_dir/build}
texts_from=${1:-$DEFAULT_TEXT_DIRECTORY}
picture=${NOVREK_BENCH_SVG:-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# 1. The texts, before anything is built.
mapfile -t names < <(collect_texts sizes.sh "$texts_from" "$scratch/texts")
[ "${#names[@]}" -gt 0 ] || exit 2

# 2. The compressors (and gnuplot for a picture), as a package and a command to run on standard input.
compressors=("gzip -9" "bzip2 -9" "xz -9" "zstd -19")
missing=()
for tool in gzip bzip2 xz zstd; do
  command -v "$tool" >/dev/null || missing+=("$([ "$tool" = xz ] && echo xz-utils || echo "$tool")")
done
if [ -n "$picture" ] && ! command -v gnuplot >/dev/null; then missing+=(gnuplot-nox); fi
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "sizes.sh: missing ${missing[*]}; install them (apt-get install ${missing[*]})" >&2
    exit 1
  fi
  apt-get update >/dev/null && apt-get install -y "${missing[@]}" >/dev/null
fi

# 3. The programs, from the build installed into a scratch prefix; the build's messages only if it fails.
{
  if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S "$source_dir" -B "$build" -DNOVREK_BUILD_TESTS=OFF; fi &&
    cmake --build "$build" -j"$(nproc)" && cmake --install "$build" --prefix "$scratch/prefix"
} >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; exit 1; }
novrek=$scratch/prefix/bin/novrek
unnovrek=$scratch/prefix/bin/unnovrek

mkdir "$scratch/work" "$scratch/back"
(cd "$scratch/work" && "$novrek" 123 '../texts/*.txt' >/dev/null)
(cd "$scratch/back" && "$unnovrek" '../work/*.nvx' >/dev/null)

size() { wc -c < "$1" | tr -d ' '; }
# "-12.3 %": the change from $1 to $2, rounded to one decimal.
change() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f %%", (b - a) * 100 / a }'; }
row() { printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$(change "$3" "$4")"; }

# 4. One row per text and compressor, then the totals.
declare -A total_plain total_transformed
converted=0
converted_names=()
echo "| File | Compressor | Without novrek | With novrek | Change |"
echo "|---|---|--:|--:|--:|"
for name in "${names[@]}"; do
  text=$scratch/texts/$name.txt
  transformed=$scratch/work/$name.nvx
  if [ ! -f "$transformed" ]; then
    echo "sizes.sh: $name is not English text to novrek; left out" >&2
    continue
  fi
  cmp -s "$text" "$scratch/back/$name.txt" || { echo "sizes.sh: $name did not come back" >&2; exit 1; }
  converted=$((converted + 1))
  converted_names+=("$name")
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
[ "$converted" -gt 0 ] || { echo "sizes.sh: novrek took none of the files in $texts_from for English text" >&2; exit 1; }
if [ "$converted" -gt 1 ]; then
  for compressor in none "${compressors[@]}"; do
    row "all $converted files" "$compressor" "${total_plain[$compressor]}" "${total_transformed[$compressor]}"
  done
fi
echo
versions="gzip $(gzip --version | head -1 | awk '{print $NF}'), bzip2 $(bzip2 --help 2>&1 | head -1 | sed 's/.*Version \([^,]*\),.*/\1/')"
versions+=", xz $(xz --version | head -1 | awk '{print $NF}'), zstd $(zstd --version | sed 's/.* v\([0-9.]*\).*/\1/')"
echo "Sizes in bytes of the texts in $texts_from; \"none\" is the file itself, with the type that novrek chose." \
  "Measured with $versions."

# 5. The picture: the share of the compressed size that novrek saves on all the texts together, per compressor.
if [ -n "$picture" ]; then
  for compressor in "${compressors[@]}"; do
    awk -v c="$compressor" -v a="${total_plain[$compressor]}" -v b="${total_transformed[$compressor]}" \
      'BEGIN { printf "\"%s\" %.2f\n", c, (a - b) * 100 / a }'
  done >"$scratch/gains.dat"
  # The texts by name when they are few, else by their number and directory.
  measured="$converted texts in $texts_from"
  [ "$converted" -gt 4 ] || measured=$(IFS=,; echo "${converted_names[*]}" | sed 's/,/, /g')
  unpacked=$(awk -v a="${total_plain[none]}" -v b="${total_transformed[none]}" 'BEGIN { printf "%.1f", (a - b) * 100 / a }')
  gnuplot <<PLOT
set terminal svg size 720,420 dynamic font "sans,13" background "white"
set output "$picture"
set title "novrek 123 before each compressor: $measured, $(( total_plain[none] / 1000 )) kB\n(the transformed files alone are $unpacked % smaller than the texts)"
set ylabel "compressed size saved, %"
set style fill solid 0.8 border -1
set boxwidth 0.6
set grid ytics
set xzeroaxis
set yrange [*<0:0<*]
set offsets 0.5, 0.5, 1, 0
unset key
plot "$scratch/gains.dat" using 0:2:xtic(1) with boxes lc rgb "#3a6ea5" notitle, \
     "" using 0:2:(sprintf("%.1f %%", \$2)) with labels offset 0,0.8 notitle
PLOT
  echo "sizes.sh: drew $picture" >&2
fi
