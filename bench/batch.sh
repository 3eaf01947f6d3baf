#!/usr/bin/env bash
# Times novrek, novrekf and unnovrek on directories of many files against general-purpose tools run over the
# same files with xargs -P, one process per core.
#
#   bench/batch.sh [TEXT_DIRECTORY]     # default /usr/share/common-licenses
#
# Lays out two batches cut from the texts of the directory (its .txt files, or all its files when it has none):
# 2,000 texts of 128 KiB, and 10,000 texts of 0.5 to 4 KB. On each it times, with new outputs every run:
# novrek 123, novrekf 123 and unnovrek (of novrek's outputs) over the whole mask at one thread and at the
# default thread count, and `ls | xargs -P N -n 32 zstd -q -1`, `xargs -P N -n 32 zstd -q -d` (of zstd's
# outputs), `xargs -P N -n 32 gzip -k -1` and `xargs -P N -n 32 cp` (N the cores). Every command runs once to
# warm up, then the commands take turns, RUNS rounds; each figure is the median of its RUNS runs. Ratios are
# of median times, ours over the peer's, so below 1 means ours is faster.
#
# Settings (environment): NOVREK_BENCH_BUILD build directory (default build-bench), NOVREK_BENCH_WORK scratch
# directory (default a new one under /tmp, removed at the end), NOVREK_BENCH_RUNS rounds (default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/texts.sh
source "$root/bench/texts.sh"
# shellcheck source=bench/harness.sh
source "$root/bench/harness.sh"
build=${NOVREK_BENCH_BUILD:-$root/build-bench}
bench_runs batch.sh
texts_from=${1:-$DEFAULT_TEXT_DIRECTORY}
unset NOVREK_THREADS
cores=$(nproc)

# 1. The texts, before anything is built.
make_work_directory novrek-batch
rm -rf "$work/texts"
collect_texts batch.sh "$texts_from" "$work/texts" >/dev/null

# 2. The peers, from the distribution's packages when missing.
missing=()
command -v zstd >/dev/null || missing+=(zstd)
command -v gzip >/dev/null || missing+=(gzip)
install_packages "${missing[@]}"

# 3. A Release build of the programs and of the timing helper.
build_release "$build" "$root" novrek novrekf unnovrek measure_run
novrek=$build/compressor/novrek
novrekf=$build/compressor/fast/novrekf
unnovrek=$build/decompressor/unnovrek
measure=$build/bench/measure_run

# 4. The batches: stretches of the texts end to end, each file from its own offset.
join_texts "$work/all.txt" 1048576
echo "laying out the batches in $work ..." >&2
lay_out "$work/all.txt" "$work/in/large" 2000 131072
lay_out "$work/all.txt" "$work/in/small" 10000 "500 + (i * 37) % 3500"

# The same in a directory emptied first, so that every output is new.
fresh() {
  rm -rf "$2"
  mkdir -p "$2"
  timed "$@"
}

# Every command on batch $1, once each, in a fixed order.
round() {
  local in=$work/in/$1 out=$work/out/$1
  fresh "novrek_123" "$out/nv" "$novrek" 123 "$in/*.txt"
  NOVREK_THREADS=1 fresh "novrek_123_(1_thread)" "$out/nv1" "$novrek" 123 "$in/*.txt"
  fresh "novrekf_123" "$out/nvf" "$novrekf" 123 "$in/*.txt"
  NOVREK_THREADS=1 fresh "novrekf_123_(1_thread)" "$out/nvf1" "$novrekf" 123 "$in/*.txt"
  fresh "unnovrek" "$out/un" "$unnovrek" "$out/nv/*.nvx"
  NOVREK_THREADS=1 fresh "unnovrek_(1_thread)" "$out/un1" "$unnovrek" "$out/nv/*.nvx"
  # The peers write beside their inputs: each works in a copy of the batch of its own, made before the clock.
  rm -rf "$out/zstd" "$out/gzip" "$out/cp"
  cp -r "$in" "$out/zstd"
  cp -r "$in" "$out/gzip"
  mkdir -p "$out/cp"
  timed "zstd_-1" "$out/zstd" sh -c "ls | xargs -P $cores -n 32 zstd -q -1"
  find "$out/zstd" -name '*.txt' -delete
  timed "zstd_-d" "$out/zstd" sh -c "ls | xargs -P $cores -n 32 zstd -q -d"
  timed "gzip_-1" "$out/gzip" sh -c "ls | xargs -P $cores -n 32 gzip -k -1"
  timed "cp" "$in" sh -c "ls | xargs -P $cores -n 32 cp -t '$out/cp'"
}
ours=(novrek_123 "novrek_123_(1_thread)" novrekf_123 "novrekf_123_(1_thread)" unnovrek "unnovrek_(1_thread)")
peers=(zstd_-1 zstd_-d gzip_-1 cp)


for batch in large small; do
  results=$work/results.$batch
  : >"$results"
  round "$batch"
  : >"$results"  # the warm-up round is not counted
  for ((r = 0; r < runs; ++r)); do round "$batch"; done
  if [ "$batch" = large ]; then what="2,000 texts of 128 KiB"; else what="10,000 texts of 0.5 to 4 KB"; fi
  echo
  echo "== $what ($(du -sb "$work/in/$batch" | cut -f1) bytes); median of $runs runs; $cores cores; peers with xargs -P $cores -n 32"
  printf '%-26s %10s %12s\n' command seconds "peak RSS KB"
  declare -A seconds=()
  for label in "${ours[@]}" "${peers[@]}"; do
    seconds[$label]=$(median_of "$label" 2 "$results")
    printf '%-26s %10.4f %12s\n' "${label//_/ }" "${seconds[$label]}" "$(median_of "$label" 3 "$results")"
  done
  echo "time ratios, ours / peer:"
  printf '%-26s' ""
  for peer in "${peers[@]}"; do printf ' %10s' "${peer//_/ }"; done
  echo
  for label in "${ours[@]}"; do
    printf '%-26s' "${label//_/ }"
    for peer in "${peers[@]}"; do
      awk -v a="${seconds[$label]}" -v b="${seconds[$peer]}" 'BEGIN { printf " %10.2f", (b > 0) ? a / b : 0 }'
    done
    echo
  done
  for program in novrek_123 novrekf_123 unnovrek; do
    awk -v a="${seconds[${program}_(1_thread)]}" -v b="${seconds[$program]}" -v p="${program//_/ }" -v c="$cores" \
      'BEGIN { printf "%s: %.2fx the speed of one thread (%.2f per core)\n", p, a / b, a / b / c }'
  done
  unset seconds
done
