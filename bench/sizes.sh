#!/usr/bin/env bash
# Prints Markdown tables of compressed sizes with and without novrek first, for a directory of English texts:
# one row per text and compressor, and one table of sizes and times on all the texts end to end.
#
#   bench/sizes.sh [TEXT_DIRECTORY]      # default /usr/share/common-licenses, on every Debian machine
#
# Each text is converted with `novrek 123` (novrek picks the type), checked to come back byte for byte through
# unnovrek, and compressed with gzip -9, bzip2 -9, xz -6, zstd -19, zstd -1 and lz4, plain and transformed; a
# file that novrek leaves alone (not English text) is named on standard error and left out. As root, missing
# compressors are installed with apt-get.
#
# The second table times, on the texts end to end (once: not repeated, since xz -6 and zstd -19 look 8 MiB
# back and would find the earlier copies of a repeated text, so that its sizes and times would be those of
# the copies), each compressor alone, `COMPRESSOR -c < TEXT > OUT`, against `novrek 123 - < TEXT | COMPRESSOR
# -c > OUT`, the pipe a user types: one command line, no file between the two, the transform's time included.
# Both run under bash, outputs new each run. Every command runs once to warm up, its output checked to come
# back; then the commands take turns, RUNS rounds, and each time is the median of its runs.
#
# Settings (environment): NOVREK_BENCH_BUILD the build directory (default build-bench, a Release build with
# the benchmark helpers, made if it holds no build yet), NOVREK_BENCH_WORK scratch directory (default a new one
# under /tmp, removed at the end), NOVREK_BENCH_RUNS rounds (default 5), NOVREK_BENCH_SVG a file to draw the
# gain over each compressor into, with gnuplot.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/texts.sh
source "$root/bench/texts.sh"
# shellcheck source=bench/harness.sh
source "$root/bench/harness.sh"
build=${NOVREK_BENCH_BUILD:-$root/build-bench}
bench_runs sizes.sh
texts_from=${1:-$DEFAULT_TEXT_DIRECTORY}
picture=${NOVREK_BENCH_SVG:-}
unset NOVREK_THREADS

# 1. The texts, before anything is built.
make_work_directory novrek-sizes
rm -rf "$work/texts" "$work/transformed" "$work/back" "$work/timed"
mapfile -t names < <(collect_texts sizes.sh "$texts_from" "$work/texts")
[ "${#names[@]}" -gt 0 ] || exit 2

# 2. The compressors (and gnuplot for a picture), each a command that reads standard input.
compressors=("gzip -9" "bzip2 -9" "xz -6" "zstd -19" "zstd -1" "lz4")
missing=()
for tool in gzip bzip2 xz zstd lz4; do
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

# 3. A Release build of the programs and of the timing helper.
build_release "$build" "$root" novrek unnovrek measure_run
novrek=$build/compressor/novrek
unnovrek=$build/decompressor/unnovrek
measure=$build/bench/measure_run

mkdir "$work/transformed" "$work/back"
(cd "$work/transformed" && "$novrek" 123 '../texts/*.txt' >/dev/null)
(cd "$work/back" && "$unnovrek" '../transformed/*.nvx' >/dev/null)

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
  text=$work/texts/$name.txt
  transformed=$work/transformed/$name.nvx
  if [ ! -f "$transformed" ]; then
    echo "sizes.sh: $name is not English text to novrek; left out" >&2
    continue
  fi
  cmp -s "$text" "$work/back/$name.txt" || { echo "sizes.sh: $name did not come back" >&2; exit 1; }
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
versions+=", lz4 $(lz4 --version | sed 's/.* v\([0-9.]*\).*/\1/')"
echo "Sizes in bytes of the texts in $texts_from; \"none\" is the file itself, with the type that novrek chose." \
  "Measured with $versions."

# 5. Sizes and times on the converted texts end to end: each compressor alone against novrek in front of it
# through a pipe, and novrek alone against cat. Each command line runs under bash in $work/timed, its output
# removed before the clock so that it is new every run.
all=$work/all.txt
for name in "${converted_names[@]}"; do cat "$work/texts/$name.txt"; done >"$all"
all_bytes=$(size "$all")
mkdir "$work/timed"
# The label of a compressor in the results: "gzip -9" -> gzip_-9.
label_of() { echo "${1// /_}"; }
pipeline_round() {
  local compressor label
  for compressor in none "${compressors[@]}"; do
    label=$(label_of "$compressor")
    rm -f "$work/timed/$label".*
    if [ "$compressor" = none ]; then
      timed "none:alone" "$work/timed" bash -c "cat < '$all' > none.alone"
      timed "none:novrek" "$work/timed" bash -c "'$novrek' 123 - < '$all' > none.novrek 2>/dev/null"
    else
      timed "$label:alone" "$work/timed" bash -c "$compressor -c < '$all' > $label.alone"
      timed "$label:novrek" "$work/timed" bash -c \
        "set -o pipefail; '$novrek' 123 - < '$all' 2>/dev/null | $compressor -c > $label.novrek"
    fi
  done
}
# The warm-up round, not counted, and its outputs checked: each gives the text back.
results=/dev/null
pipeline_round
for compressor in none "${compressors[@]}"; do
  label=$(label_of "$compressor")
  restore="${compressor%% *} -dc"
  [ "$compressor" != none ] || restore=cat
  $restore <"$work/timed/$label.alone" | cmp -s - "$all" &&
    $restore <"$work/timed/$label.novrek" | "$unnovrek" - 2>/dev/null | cmp -s - "$all" ||
    { echo "sizes.sh: the text end to end did not come back from $compressor" >&2; exit 1; }
done
results=$work/results.timed
: >"$results"
for ((r = 0; r < runs; ++r)); do pipeline_round; done

median_of_runs="median of $runs runs"
[ "$runs" -gt 1 ] || median_of_runs="one run"
echo
echo "| Compressor | Size alone | Size with novrek | Change | Time alone | Time with novrek | Change |"
echo "|---|--:|--:|--:|--:|--:|--:|"
for compressor in none "${compressors[@]}"; do
  label=$(label_of "$compressor")
  alone=$(median_of "$label:alone" 2 "$results")
  with=$(median_of "$label:novrek" 2 "$results")
  plain=$(size "$work/timed/$label.alone")
  packed=$(size "$work/timed/$label.novrek")
  shown=$compressor
  [ "$compressor" != none ] || shown="none (cat against novrek 123 alone)"
  printf '| %s | %s | %s | %s | %.4f s | %.4f s | %s |\n' "$shown" "$plain" "$packed" "$(change "$plain" "$packed")" \
    "$alone" "$with" "$(change "$alone" "$with")"
done
echo
echo "The $converted texts end to end, $all_bytes bytes, once; \"alone\" is \`COMPRESSOR -c < TEXT > OUT\`, \"with" \
  "novrek\" is \`novrek 123 - < TEXT | COMPRESSOR -c > OUT\` (the transform's time included); wall times," \
  "$median_of_runs, commands taking turns, on $(nproc) cores."

# 6. The picture: the share of the compressed size that novrek saves on all the texts together, per compressor.
if [ -n "$picture" ]; then
  for compressor in "${compressors[@]}"; do
    awk -v c="$compressor" -v a="${total_plain[$compressor]}" -v b="${total_transformed[$compressor]}" \
      'BEGIN { printf "\"%s\" %.2f\n", c, (a - b) * 100 / a }'
  done >"$work/gains.dat"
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
plot "$work/gains.dat" using 0:2:xtic(1) with boxes lc rgb "#3a6ea5" notitle, \
     "" using 0:2:(sprintf("%.1f %%", \$2)) with labels offset 0,0.8 notitle
PLOT
  echo "sizes.sh: drew $picture" >&2
fi
