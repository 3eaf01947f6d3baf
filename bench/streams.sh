#!/usr/bin/env bash
# The mask "-" against named files, in the same run: each stream command beside its file peer, with wall time,
# peak resident memory and their ratios.
#
#   bench/streams.sh [TEXT_DIRECTORY]     # default /usr/share/common-licenses
#
# Builds a Release build and makes, from the texts of the directory (its .txt files, or all its files when it
# has no .txt file), a 256 MiB text (the texts end to end, repeated and cut to size) and a 1 MiB one. Every command runs once to warm up, then the commands
# take turns, RUNS rounds; each figure is the median of its runs. Wall time and peak resident memory come from
# GNU time (package `time`) around the program alone; in `cat FILE | PROGRAM`, cat's part is in the program's
# time, since the program reads to the end before it ends. Ratios are stream over file: below 1 is faster.
#
# Settings (environment): NOVREK_BENCH_BUILD build directory (default build-streams-bench), NOVREK_BENCH_RUNS
# rounds (default 5), NOVREK_BENCH_MB size of the large text in MiB (default 256).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/texts.sh
source "$root/bench/texts.sh"
build=${NOVREK_BENCH_BUILD:-$root/build-streams-bench}
runs=${NOVREK_BENCH_RUNS:-5}
large_mib=${NOVREK_BENCH_MB:-256}
texts_from=${1:-$DEFAULT_TEXT_DIRECTORY}

# The texts, before anything is built.
work=$(mktemp -d /tmp/novrek-streams-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
collect_texts streams.sh "$texts_from" "$work/texts" >/dev/null

if [ ! -x /usr/bin/time ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update && $sudo apt-get install -y time
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNOVREK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target novrek unnovrek >/dev/null
novrek=$build/compressor/novrek
unnovrek=$build/decompressor/unnovrek

cd "$work"
large_bytes=$((large_mib * 1048576))
: >big.txt
while [ "$(stat -c %s big.txt)" -lt "$large_bytes" ]; do cat texts/*.txt >>big.txt; done
truncate -s "$large_bytes" big.txt
head -c 1048576 big.txt >small.txt
"$novrek" 123 big.txt >/dev/null
"$novrek" 123 small.txt >/dev/null
mkdir files

# One command line, run by bash in $work with the program under GNU time; appends "label seconds peak_kb".
# Every output is new: the outputs of the last round are removed first, outside the time, since replacing a
# large file costs its removal, which a file run pays in its rename and a stream run in the shell's `>`.
timed() {
  local label=$1 command=$2
  rm -f files/* out
  bash -c "$command" 2>/dev/null
  read -r seconds peak <"$work/measure.out"
  echo "$label $seconds $peak" >>results
}
T="/usr/bin/time -o $work/measure.out -f '%e %M'"

round() {
  for size in big small; do
    timed "$size:file"        "cd files && $T $novrek 123 ../$size.txt >/dev/null"
    timed "$size:stdin-file"  "$T $novrek 123 - < $size.txt > out"
    timed "$size:stdin-pipe"  "cat $size.txt | $T $novrek 123 - > out"
    timed "$size:unfile"      "cd files && $T $unnovrek ../$size.nvx >/dev/null"
    timed "$size:unpipe"      "cat $size.nvx | $T $unnovrek - > out"
  done
}

: >results
round
: >results
for _ in $(seq "$runs"); do round; done

median() { grep "^$1 " results | awk -v c="$2" '{print $c}' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

echo "median of $runs runs; input ${large_mib} MiB (big) and 1 MiB (small)"
printf '%-46s %9s %9s %11s %9s\n' command seconds "peak KB" "time ratio" "KB ratio"
row() {
  local label=$1 text=$2 peer=$3 s k
  s=$(median "$label" 2)
  k=$(median "$label" 3)
  if [ -n "$peer" ]; then
    printf '%-46s %9s %9s %11s %9s\n' "$text" "$s" "$k" "$(ratio "$s" "$(median "$peer" 2)")" "$(ratio "$k" "$(median "$peer" 3)")"
  else
    printf '%-46s %9s %9s %11s %9s\n' "$text" "$s" "$k" "" ""
  fi
}
for size in big small; do
  row "$size:file" "novrek 123 $size.txt" ""
  row "$size:stdin-file" "novrek 123 - < $size.txt > out" "$size:file"
  row "$size:stdin-pipe" "cat $size.txt | novrek 123 - > out" "$size:file"
  row "$size:unfile" "unnovrek $size.nvx" ""
  row "$size:unpipe" "cat $size.nvx | unnovrek - > out" "$size:unfile"
done
