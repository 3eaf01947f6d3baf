#!/usr/bin/env bash
# Times novrek, novrekf and unnovrek against cat, cp, a two-pass floor, lz4 and zstd on large English texts.
#
#   bench/run.sh [TEXT_DIRECTORY]     # default /usr/share/common-licenses; prints one table per input
#
# Builds a Release build (with the benchmark helpers) and makes, from the texts of the directory (its .txt
# files, or all its files when it has no .txt file), a text of NOVREK_BENCH_MB MiB with LF line ends, the same
# text with CR LF line ends, and a 1 MiB text. Every command runs once to warm up, then the commands take turns,
# RUNS rounds; each figure is the median of its RUNS runs. Our programs run once with NOVREK_THREADS=1 and once
# with the default (the variable unset); on the large text a scaling table follows, at 1, 2, 4 and 8 threads
# and all cores, with zstd at the same thread counts and the time ratios at each count, then the one-thread
# programs' instructions and cycles per byte where perf can count them ("n/a" where it cannot). MB/s are 10^6
# bytes of the text per second (of the transformed file for cp of the transformed file); ratios are of median
# times, ours over the peer's, so below 1 means ours is faster. Peak resident memory and the user CPU time (which other work on the machine disturbs
# less than the wall time) come from wait4.
#
# Settings (environment): NOVREK_BENCH_BUILD build directory (default build-bench), NOVREK_BENCH_WORK scratch
# directory (default a new one under /tmp, removed at the end), NOVREK_BENCH_RUNS rounds (default 5; 1 makes a
# quick smoke run), NOVREK_BENCH_MB size of the large text in MiB (default 256), NOVREK_BENCH_SVG a file to draw
# the speeds into, with gnuplot, NOVREK_BENCH_MARKDOWN a Markdown file (docs/performance.md) to write the speed
# and peak-memory table and the table over thread counts into, with a line that gives the command, the date and
# the machine: they replace what stands between its lines "<!-- bench/run.sh writes from here -->" and
# "<!-- bench/run.sh writes up to here -->", which it must hold once each, and the rest of the file stays as it
# is. The file is written whole into a temporary file beside it, then renamed over it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/texts.sh
source "$root/bench/texts.sh"
# shellcheck source=bench/harness.sh
source "$root/bench/harness.sh"
build=${NOVREK_BENCH_BUILD:-$root/build-bench}
bench_runs run.sh
large_mib=${NOVREK_BENCH_MB:-256}
picture=${NOVREK_BENCH_SVG:-}
markdown=${NOVREK_BENCH_MARKDOWN:-}
texts_from=${1:-$DEFAULT_TEXT_DIRECTORY}
[[ "$large_mib" =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: NOVREK_BENCH_MB must be a whole number of at least 1" >&2; exit 2; }
MARKDOWN_FROM='<!-- bench/run.sh writes from here -->'
MARKDOWN_TO='<!-- bench/run.sh writes up to here -->'
# Whether the file $1 holds each marker line once, the first before the second.
holds_markers() {
  awk -v from="$MARKDOWN_FROM" -v to="$MARKDOWN_TO" '
    $0 == from { ++froms; from_line = NR }
    $0 == to { ++tos; to_line = NR }
    END { exit !(froms == 1 && tos == 1 && from_line < to_line) }' "$1"
}
# Before the long run: a file that could not take the tables fails now.
if [ -n "$markdown" ] && { [ ! -f "$markdown" ] || ! holds_markers "$markdown"; }; then
  echo "run.sh: NOVREK_BENCH_MARKDOWN: $markdown must be a file that holds the lines \"$MARKDOWN_FROM\" and" \
       "\"$MARKDOWN_TO\" once each, in that order" >&2
  exit 2
fi
# Each row sets the thread count itself: NOVREK_THREADS=N where it says so, the program's default elsewhere.
unset NOVREK_THREADS

# 1. The texts, before anything is built.
make_work_directory novrek-bench
rm -rf "$work/texts"
collect_texts run.sh "$texts_from" "$work/texts" >/dev/null

# 2. The peers (and gnuplot for a picture), from the distribution's packages when missing.
missing=()
command -v lz4 >/dev/null || missing+=(lz4)
command -v zstd >/dev/null || missing+=(zstd)
if [ -n "$picture" ] && ! command -v gnuplot >/dev/null; then missing+=(gnuplot-nox); fi
install_packages "${missing[@]}"

# 3. A Release build of the programs and of the helpers.
build_release "$build" "$root" novrek novrekf unnovrek two_pass_floor measure_run
novrek=$build/compressor/novrek
novrekf=$build/compressor/fast/novrekf
unnovrek=$build/decompressor/unnovrek
floor=$build/bench/two_pass_floor
measure=$build/bench/measure_run

# 4. The inputs: the texts end to end, as often as it takes, cut to size.
mkdir -p "$work/in"
cat "$work"/texts/*.txt | tr -d '\r' >"$work/texts.txt"
large_bytes=$((large_mib * 1048576))
: >"$work/in/large.txt"
while [ "$(stat -c %s "$work/in/large.txt")" -lt "$large_bytes" ]; do cat "$work/texts.txt" >>"$work/in/large.txt"; done
truncate -s "$large_bytes" "$work/in/large.txt"
sed 's/$/\r/' "$work/in/large.txt" >"$work/in/largecr.txt"
: >"$work/in/small.txt"
while [ "$(stat -c %s "$work/in/small.txt")" -lt 1048576 ]; do cat "$work/texts.txt" >>"$work/in/small.txt"; done
truncate -s 1048576 "$work/in/small.txt"
rm "$work/texts.txt"

# Ours, timed as they are used: making new files. Replacing an older output would first flush the new one to
# the disk, by design (the peers' -f does not), and that would be timed too.
fresh() {
  rm -f "$2"/*
  timed "$@"
}

# All commands on input $1 (a name in $work/in without .txt), once each, in a fixed order.
round() {
  local name=$1 text=$work/in/$1.txt out=$work/out
  timed "cat" "$out" cat "$text"
  timed "cp" "$out" cp "$text" "$out/cp/$name.txt"
  timed "two-pass_floor" "$out" "$floor" "$text" "$out/floor/$name.txt"
  timed "lz4_-1" "$out" lz4 -1 -f -q "$text" "$out/lz4/$name.lz4"
  timed "zstd_-1" "$out" zstd -1 -f -q "$text" -o "$out/zstd/$name.zst"
  timed "zstd_-T0_-1" "$out" zstd -T0 -1 -f -q "$text" -o "$out/zstdt/$name.1.zst"
  timed "zstd_-T0_-3" "$out" zstd -T0 -3 -f -q "$text" -o "$out/zstdt/$name.3.zst"
  timed "zstd_-d" "$out" zstd -d -f -q "$out/zstd/$name.zst" -o "$out/zstdd/$name.txt"
  fresh "novrek_123" "$out/nv" "$novrek" 123 "$text"
  NOVREK_THREADS=1 fresh "novrek_123_(1_thread)" "$out/nv1" "$novrek" 123 "$text"
  fresh "novrekf_123" "$out/nvf" "$novrekf" 123 "$text"
  NOVREK_THREADS=1 fresh "novrekf_123_(1_thread)" "$out/nvf1" "$novrekf" 123 "$text"
  timed "cp_of_novrek_output" "$out" cp "$out/nv/$name.nvx" "$out/cp/$name.nvx"
  timed "cp_of_novrekf_output" "$out" cp "$out/nvf/$name.nvx" "$out/cp/$name.f.nvx"
  fresh "unnovrek_of_novrek" "$out/un" "$unnovrek" "$out/nv/$name.nvx"
  rm -f "$out/cp/$name.restored.txt"
  timed "cp_of_restored_text" "$out" cp "$out/un/$name.txt" "$out/cp/$name.restored.txt"
  NOVREK_THREADS=1 fresh "unnovrek_of_novrek_(1_thread)" "$out/un1" "$unnovrek" "$out/nv/$name.nvx"
  fresh "unnovrek_of_novrekf" "$out/unf" "$unnovrek" "$out/nvf/$name.nvx"
}
labels=(cat cp two-pass_floor lz4_-1 zstd_-1 zstd_-T0_-1 zstd_-T0_-3 zstd_-d novrek_123 "novrek_123_(1_thread)"
        novrekf_123 "novrekf_123_(1_thread)" cp_of_novrek_output cp_of_novrekf_output unnovrek_of_novrek
        cp_of_restored_text "unnovrek_of_novrek_(1_thread)" unnovrek_of_novrekf)
ours=(novrek_123 "novrek_123_(1_thread)" novrekf_123 "novrekf_123_(1_thread)" unnovrek_of_novrek
      "unnovrek_of_novrek_(1_thread)" unnovrek_of_novrekf)
peers=(cat cp two-pass_floor lz4_-1 zstd_-1 zstd_-T0_-1 zstd_-T0_-3 zstd_-d)

megabytes_per_second() { awk -v b="$1" -v s="$2" 'BEGIN { print b / 1e6 / s }'; }

median_of_runs="median of $runs runs"
[ "$runs" -gt 1 ] || median_of_runs="one run"

# 5. Per input: warm-up, check the round trips, RUNS rounds, the table.
for name in large largecr small; do
  text=$work/in/$name.txt
  bytes=$(stat -c %s "$text")
  out=$work/out
  rm -rf "$out"
  mkdir -p "$out"/{cp,floor,lz4,zstd,zstdt,zstdd,nv,nv1,nvf,nvf1,un,un1,unf}
  results=/dev/null
  round "$name"
  for restored in un unf un1 zstdd; do
    cmp -s "$text" "$out/$restored/$name.txt" || { echo "$name: a restored text differs from the input" >&2; exit 1; }
  done
  cmp -s "$out/nv/$name.nvx" "$out/nv1/$name.nvx" && cmp -s "$out/nvf/$name.nvx" "$out/nvf1/$name.nvx" ||
    { echo "$name: a program's output depends on its thread count" >&2; exit 1; }
  results=$work/results.$name
  : >"$results"
  for ((r = 0; r < runs; ++r)); do round "$name"; done

  nvx_bytes=$(stat -c %s "$out/nv/$name.nvx")
  nvxf_bytes=$(stat -c %s "$out/nvf/$name.nvx")
  declare -A seconds=() peak=() user=()
  for label in "${labels[@]}"; do
    seconds[$label]=$(median_of "$label" 2 "$results")
    peak[$label]=$(median_of "$label" 3 "$results")
    user[$label]=$(median_of "$label" 4 "$results")
  done

  echo
  echo "== $name.txt: $bytes bytes ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB)," \
       "$( [ "$name" = largecr ] && echo "CR LF" || echo "LF") line ends; $median_of_runs; novrek output" \
       "$nvx_bytes bytes, novrekf output $nvxf_bytes bytes"
  printf '%-30s %10s %10s %12s %10s\n' command seconds MB/s "peak RSS KB" "user s"
  for label in "${labels[@]}"; do
    size=$bytes
    [ "$label" = cp_of_novrek_output ] && size=$nvx_bytes
    [ "$label" = cp_of_novrekf_output ] && size=$nvxf_bytes
    printf '%-30s %10.4f %10.1f %12s %10.4f\n' "${label//_/ }" "${seconds[$label]}" \
      "$(megabytes_per_second "$size" "${seconds[$label]}")" "${peak[$label]}" "${user[$label]}"
  done
  echo "time ratios, ours / peer:"
  printf '%-30s' ""
  for peer in "${peers[@]}"; do printf ' %12s' "${peer//_/ }"; done
  printf ' %12s\n' "cp of input"
  for own in "${ours[@]}"; do
    printf '%-30s' "${own//_/ }"
    for peer in "${peers[@]}"; do
      printf ' %12.2f' "$(awk -v a="${seconds[$own]}" -v b="${seconds[$peer]}" 'BEGIN { print a / b }')"
    done
    case $own in
      unnovrek_of_novrekf) input=cp_of_novrekf_output ;;
      unnovrek_of_novrek*) input=cp_of_novrek_output ;;
      *) input=cp ;;
    esac
    printf ' %12.2f\n' "$(awk -v a="${seconds[$own]}" -v b="${seconds[$input]}" 'BEGIN { print a / b }')"
  done
  for label in "${labels[@]}"; do
    echo "$label ${seconds[$label]} ${peak[$label]} $(megabytes_per_second "$bytes" "${seconds[$label]}")"
  done >"$work/medians.$name"
done

# 6. Scaling on the large LF text: each program and zstd -1 at 1, 2, 4 and 8 threads and on all cores, the
# speed-up over one thread.
cores=$(nproc)
thread_counts=$(printf '%s\n' 1 2 4 8 "$cores" | sort -n -u)
text=$work/in/large.txt
bytes=$(stat -c %s "$text")
out=$work/out
results=$work/results.threads
: >"$results"
scaling_round() {
  local t
  for t in $thread_counts; do
    NOVREK_THREADS=$t fresh "novrek_123@$t" "$out/nv" "$novrek" 123 "$text"
    NOVREK_THREADS=$t fresh "novrekf_123@$t" "$out/nvf" "$novrekf" 123 "$text"
    NOVREK_THREADS=$t fresh "unnovrek@$t" "$out/un" "$unnovrek" "$out/nv/large.nvx"
    timed "zstd_-1@$t" "$out" zstd -T"$t" -1 -f -q "$text" -o "$out/zstd/large.zst"
  done
}
for ((r = 0; r < runs; ++r)); do scaling_round; done
scaled=(novrek_123 novrekf_123 unnovrek zstd_-1)
echo
echo "== threads: large.txt, $bytes bytes, LF line ends; $median_of_runs; MB/s and speed-up over 1 thread" \
     "(NOVREK_THREADS=N; zstd -TN)"
printf '%-8s' threads
for program in "${scaled[@]}"; do printf ' %24s' "${program//_/ }"; done
echo
: >"$work/scaling.dat"
for t in $thread_counts; do
  printf '%-8s' "$t"
  line="$t"
  for program in "${scaled[@]}"; do
    s=$(median_of "$program@$t" 2 "$results")
    one=$(median_of "$program@1" 2 "$results")
    speed=$(megabytes_per_second "$bytes" "$s")
    printf ' %14.1f MB/s %5.2fx' "$speed" "$(awk -v a="$one" -v b="$s" 'BEGIN { print a / b }')"
    line+=" $speed"
  done
  echo
  echo "$line" >>"$work/scaling.dat"
done
scaled_seconds() { median_of "$1@$2" 2 "$results"; }
scaled_ratio() { awk -v a="$(scaled_seconds "$1" "$3")" -v b="$(scaled_seconds "$2" "$3")" 'BEGIN { printf "%.2f", a / b }'; }
echo "time ratios at each thread count, ours / peer at the same count (below 1: ours is faster):"
printf '%-8s %24s %24s %24s\n' threads "novrek 123 / zstd -1" "novrekf 123 / zstd -1" "novrek / novrekf"
for t in $thread_counts; do
  printf '%-8s %24s %24s %24s\n' "$t" "$(scaled_ratio novrek_123 zstd_-1 "$t")" "$(scaled_ratio novrekf_123 zstd_-1 "$t")" \
    "$(scaled_ratio novrek_123 novrekf_123 "$t")"
done

# 7. Hardware counters of the one-thread programs on the large LF text, one run each, per byte of the text (the
# restored text for unnovrek), where perf can read them.
counters() {
  local directory=$1
  shift
  rm -f "$directory"/*
  if ! command -v perf >/dev/null; then
    echo "n/a (hardware counters not available: perf is not installed)"
  elif (cd "$directory" && NOVREK_THREADS=1 perf stat -x, -e instructions,cycles -o "$work/perf.csv" -- "$@") \
      >/dev/null 2>"$work/perf.err"; then
    counters_per_byte "$work/perf.csv" "$bytes"
  else
    echo "n/a (hardware counters not available: $(head -n 1 "$work/perf.err"))"
  fi
}
echo
echo "== counters: large.txt, NOVREK_THREADS=1, one run each (perf stat -e instructions,cycles)"
printf '%-30s %s\n' "novrek 123" "$(counters "$out/nv1" "$novrek" 123 "$text")"
printf '%-30s %s\n' "novrekf 123" "$(counters "$out/nvf1" "$novrekf" 123 "$text")"
printf '%-30s %s\n' "unnovrek" "$(counters "$out/un1" "$unnovrek" "$out/nv/large.nvx")"

# 8. The targets, on the large LF text: time against the multi-threaded peers and the copies, scaling, and
# memory with one thread against cat, with the default against zstd -T0 -1, and across sizes.
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit) ? "met" : "NOT met" }'; }
value() { awk -v l="$1" -v f="$2" '$1 == l { print $f }' "$work/medians.$3"; }
ratio() { awk -v a="$(value "$1" 2 large)" -v b="$(value "$2" 2 large)" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "== targets (large LF text, ratios of median times)"
echo "The team's aims, each against a peer timed in this run (scaling: against one thread); \"NOT met\" is a" \
     "finding, not an error (every output was checked above), and a size below the default or other work on the" \
     "machine moves the ratios."
# A target's line: its name, the ratio and its limit.
report() { printf '%-56s %6s  (at most %s)  %s\n' "$1" "$2" "$3" "$(verdict "$2" "$3")"; }
check() { report "$3" "$(ratio "$1" "$2")" "$4"; }
check novrekf_123 zstd_-T0_-1 "novrekf 123 / zstd -T0 -1" 1.0
check novrek_123 novrekf_123 "novrek 123 / novrekf 123" 1.1
for t in $thread_counts; do
  for pair in "novrekf_123 zstd_-1 1.0" "novrek_123 novrekf_123 1.1"; do
    read -r own peer limit <<<"$pair"
    report "${own//_/ } / ${peer//_/ } at $t threads" "$(scaled_ratio "$own" "$peer" "$t")" "$limit"
  done
done
check "unnovrek_of_novrek_(1_thread)" zstd_-d "unnovrek (1 thread) / zstd -d" 1.0
check unnovrek_of_novrek cp_of_restored_text "unnovrek / cp of the restored text" 1.25
check unnovrek_of_novrek cp_of_novrek_output "unnovrek / cp of its input (novrek's output)" 2.0
check unnovrek_of_novrekf cp_of_novrekf_output "unnovrek / cp of its input (novrekf's output)" 2.0
check unnovrek_of_novrek zstd_-d "unnovrek (novrek's output) / zstd -d" 0.75
check unnovrek_of_novrekf zstd_-d "unnovrek (novrekf's output) / zstd -d" 0.75
printf '%-56s %6s  (on the way to 1)\n' "novrekf 123 (1 thread) / lz4 -1" "$(ratio "novrekf_123_(1_thread)" lz4_-1)"
# Scaling: at least 0.7 T times one thread's speed, or within 1.5 times of reading the input twice and
# writing the output once. The decompressor's input is the transformed file: cat of the text, in proportion.
cat_s=$(value cat 2 large)
floor_of() {
  case $1 in
    unnovrek) awk -v c="$cat_s" -v n="$(stat -c %s "$out/nv/large.nvx")" -v b="$bytes" -v p="$(value cp 2 large)" \
                'BEGIN { print 1.5 * (2 * c * n / b + p) }' ;;
    *) awk -v c="$cat_s" -v p="$(value cp_of_novrek_output 2 large)" 'BEGIN { print 1.5 * (2 * c + p) }' ;;
  esac
}
for program in novrek_123 novrekf_123 unnovrek; do
  floor=$(floor_of "$program")
  for t in $thread_counts; do
    [ "$t" -gt 1 ] || continue
    s=$(median_of "$program@$t" 2 "$results")
    one=$(median_of "$program@1" 2 "$results")
    awk -v one="$one" -v s="$s" -v t="$t" -v floor="$floor" -v name="${program//_/ }" 'BEGIN {
      up = one / s; ok = up >= 0.7 * t || s <= floor
      printf "%-56s %6.2fx  (at least %.1fx, or within %.3f s)  %s\n", name " at " t " threads", up, 0.7 * t, floor,
        ok ? "met" : "NOT met" }'
  done
done
for own in novrek_123 novrekf_123 unnovrek_of_novrek; do
  one=$(value "${own}_(1_thread)" 3 large)
  cat_kb=$(value cat 3 large)
  limit=$(awk -v c="$cat_kb" 'BEGIN { printf "%d", 1.5 * c }')
  printf '%-56s %6s KB (at most %s KB, 1.5 x cat)  %s\n' "${own//_/ } (1 thread) peak RSS" "$one" "$limit" \
    "$(verdict "$one" "$limit")"
  kb=$(value "$own" 3 large)
  limit=$(awk -v z="$(value zstd_-T0_-1 3 large)" 'BEGIN { printf "%d", z / 4 }')
  printf '%-56s %6s KB (at most %s KB, zstd -T0 -1 / 4)  %s\n' "${own//_/ } peak RSS" "$kb" "$limit" \
    "$(verdict "$kb" "$limit")"
  # Memory that does not grow with the input: one thread on 1 MiB against one thread on the large text (at the
  # default threads the 1 MiB text stays below the engine's size and takes the one-thread path).
  small_kb=$(value "${own}_(1_thread)" 3 small)
  difference=$((one > small_kb ? one - small_kb : small_kb - one))
  limit=$((one / 10))
  printf '%-56s %6s KB (at most %s KB, 10 %%)  %s\n' "${own//_/ } (1 thread) peak RSS, 1 MiB against $large_mib MiB" \
    "$difference" "$limit" "$(verdict "$difference" "$limit")"
done

# 9. The picture: MB/s of each program and peer on the large LF text, and over thread counts.
if [ -n "$picture" ]; then
  for label in two-pass_floor lz4_-1 zstd_-1 zstd_-T0_-1 zstd_-T0_-3 zstd_-d novrek_123 novrekf_123 \
      unnovrek_of_novrek; do
    colour=0
    case $label in novrek*|unnovrek*) colour=1 ;; esac
    shown=${label//_/ }
    printf '"%s" %s %s\n' "${shown/ of novrek/}" "$(value "$label" 4 large)" "$colour"
  done >"$work/speeds.dat"
  texts_named=$(cd "$work/texts" && ls | sed 's/\.txt$//' | head -5 | paste -sd, - | sed 's/,/, /g')
  [ "$(ls "$work/texts" | wc -l)" -le 4 ] || texts_named="the texts in $texts_from"
  gnuplot <<PLOT
set terminal svg size 1000,460 dynamic font "sans,12" background "white" noenhanced
set output "$picture"
set multiplot layout 1,2 title "$large_mib MiB of English text ($texts_named, end to end, LF line ends), $median_of_runs, on $cores cores"
set style fill solid 0.8 border -1
set grid ytics
set yrange [0:*]
set ylabel "MB/s of text"
set title "each program against its peers (default threads)"
set boxwidth 0.7
set xtics rotate by -35 left
unset key
plot "$work/speeds.dat" using 0:2:(\$3 == 1 ? 0xc0504d : 0x3a6ea5):xtic(1) with boxes lc rgb variable notitle, \
     "" using 0:2:(sprintf("%.0f", \$2)) with labels offset 0,0.7 font "sans,10" notitle
set title "over thread counts (NOVREK_THREADS=N; zstd -TN)"
set xtics norotate
set xlabel "threads"
set logscale x 2
set xrange [0.8:$((cores + cores / 4 + 1))]
set xtics ($(echo $thread_counts | sed 's/\([0-9]*\)/"\1" \1/g; s/ "/, "/g'))
set key below horizontal
plot "$work/scaling.dat" using 1:2 with linespoints lw 2 pt 7 title "novrek 123", \
     "" using 1:3 with linespoints lw 2 pt 5 title "novrekf 123", \
     "" using 1:4 with linespoints lw 2 pt 9 title "unnovrek", \
     "" using 1:5 with linespoints lw 2 pt 13 dt 2 title "zstd -1"
unset multiplot
PLOT
  echo "run.sh: drew $picture" >&2
fi

# 10. The tables in Markdown, into NOVREK_BENCH_MARKDOWN between its markers: the speed and peak memory of the
# large LF text and the table over thread counts, under a line that gives the command, the date and the machine.
if [ -n "$markdown" ]; then
  # A median of the large text as the tables show it: seconds with two decimals, MB/s and KB whole.
  shown() { awk -v v="$(value "$1" "$2" large)" -v f="$3" 'BEGIN { printf f, v }'; }
  # A program's row, one thread / all cores: seconds, MB/s, peak KB, the times over the floor, and with `zstd` as
  # $4 the times over zstd -1 / zstd -T0 -1.
  speed_row() {
    local name=$1 one=$2 all=$3 against_zstd=${4:-} zstd_cell=" "
    [ "$against_zstd" != zstd ] || zstd_cell=" $(ratio "$one" zstd_-1) / $(ratio "$all" zstd_-T0_-1) "
    printf '| %s | %s / %s | %s / %s | %s / %s | %s / %s |%s|\n' "$name" \
      "$(shown "$one" 2 %.2f)" "$(shown "$all" 2 %.2f)" "$(shown "$one" 4 %.0f)" "$(shown "$all" 4 %.0f)" \
      "$(shown "$one" 3 %.0f)" "$(shown "$all" 3 %.0f)" "$(ratio "$one" two-pass_floor)" "$(ratio "$all" two-pass_floor)" \
      "$zstd_cell"
  }
  cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
  [ -n "$cpu" ] || cpu=$(lscpu 2>/dev/null | awk -F': *' '/^Model name/ { print $2; exit }' || true)
  [ -n "$cpu" ] || cpu="CPU model unknown"
  {
    echo "Measured with \`NOVREK_BENCH_RUNS=$runs NOVREK_BENCH_MB=$large_mib bench/run.sh $texts_from\` on" \
         "$(date -u '+%Y-%m-%d %H:%M UTC'); machine: $cores cores (\`nproc\`), $cpu; the large text: $large_mib MiB" \
         "of the texts of \`$texts_from\` end to end, LF line ends; $median_of_runs, new outputs each run."
    echo
    echo "| command | seconds | MB/s | peak RSS KB | time / two-pass floor | time / zstd -1 (same threads) |"
    echo "|---|--:|--:|--:|--:|--:|"
    # shellcheck disable=SC2016 # the backticks are Markdown
    printf '| two-pass floor (`bench/two_pass_floor.cpp`) | %s | %s | %s | 1.00 | |\n' \
      "$(shown two-pass_floor 2 %.2f)" "$(shown two-pass_floor 4 %.0f)" "$(shown two-pass_floor 3 %.0f)"
    printf '| zstd -1 / zstd -T0 -1 | %s / %s | %s / %s | %s / %s | | |\n' \
      "$(shown zstd_-1 2 %.2f)" "$(shown zstd_-T0_-1 2 %.2f)" "$(shown zstd_-1 4 %.0f)" "$(shown zstd_-T0_-1 4 %.0f)" \
      "$(shown zstd_-1 3 %.0f)" "$(shown zstd_-T0_-1 3 %.0f)"
    speed_row "novrek 123, one thread / all cores" "novrek_123_(1_thread)" novrek_123 zstd
    speed_row "novrekf 123, one thread / all cores" "novrekf_123_(1_thread)" novrekf_123 zstd
    speed_row "unnovrek, one thread / all cores" "unnovrek_of_novrek_(1_thread)" unnovrek_of_novrek
    echo
    echo "Over thread counts (\`NOVREK_THREADS=N\`, zstd \`-TN\`), MB/s and speed-up over one thread of the same run, and"
    echo "the time ratios at each count:"
    echo
    echo "| threads | novrek 123 | novrekf 123 | unnovrek | zstd -1 | novrek / zstd -1 | novrekf / zstd -1 | novrek / novrekf |"
    echo "|--:|--:|--:|--:|--:|--:|--:|--:|"
    for t in $thread_counts; do
      printf '| %s |' "$t"
      for program in "${scaled[@]}"; do
        s=$(scaled_seconds "$program" "$t")
        printf ' %.0f (%.2fx) |' "$(megabytes_per_second "$bytes" "$s")" \
          "$(awk -v a="$(scaled_seconds "$program" 1)" -v b="$s" 'BEGIN { print a / b }')"
      done
      printf ' %s | %s | %s |\n' "$(scaled_ratio novrek_123 zstd_-1 "$t")" "$(scaled_ratio novrekf_123 zstd_-1 "$t")" \
        "$(scaled_ratio novrek_123 novrekf_123 "$t")"
    done
  } >"$work/tables.md"
  # The file may have changed during the run: its markers are looked at again.
  holds_markers "$markdown" || { echo "run.sh: $markdown no longer holds its markers once each; not written" >&2; exit 1; }
  rewritten=$(mktemp "$(dirname "$markdown")/.$(basename "$markdown").XXXXXX")
  if awk -v from="$MARKDOWN_FROM" -v to="$MARKDOWN_TO" -v tables="$work/tables.md" '
        $0 == to { inside = 0 }
        !inside { print }
        $0 == from { while ((getline line < tables) > 0) print line; inside = 1 }' "$markdown" >"$rewritten" &&
      chmod --reference="$markdown" "$rewritten" && mv "$rewritten" "$markdown"; then
    echo "run.sh: wrote the tables into $markdown" >&2
  else
    rm -f "$rewritten"
    echo "run.sh: could not write $markdown" >&2
    exit 1
  fi
fi
