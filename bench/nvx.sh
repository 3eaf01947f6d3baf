#!/usr/bin/env bash
# Times nvx against novrek doing the same work, and prints its targets as ratios against that peer.
#
#   bench/nvx.sh [TEXT_DIRECTORY]     # default /usr/share/common-licenses
#
# Lays out, from the texts of the directory (its .txt files, or all its files when it has none), the batches of
# bench/batch.sh: 2,000 texts of 128 KiB and 10,000 texts of 0.5 to 4 KB. On each batch it times `nvx -r DIR`
# against `novrek 123 '*'` run in a copy of the same directory (both write their outputs beside the inputs),
# and checks that nvx's NAME.txt.nvx is byte for byte novrek's NAME.nvx, file for file. On the tree of both
# batches it times `tar -I nvx -cf t.tar.nvx DIR` against `tar -cf - DIR | novrek 123 - > t.tar.nvx`, and
# checks that `tar -I nvx -xf` gives the tree back. Every command runs once to warm up (with the checks), then
# the commands take turns, RUNS rounds, with the outputs of the last run removed before the clock, so that
# every output is new; each figure is the median of its runs. Ratios are of median times, nvx over novrek, so
# below 1 means nvx is faster. A "NOT met" is a finding, not an error: the script exits 0 once every output has
# been checked. No progress line is drawn, wherever the script's standard error goes: nvx runs with
# --no-progress (its default where standard error is no terminal), and the tar lines write their standard
# error to /dev/null (novrek's line for each file goes to /dev/null too).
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
bench_runs nvx.sh
texts_from=${1:-$DEFAULT_TEXT_DIRECTORY}
unset NOVREK_THREADS

# 1. The texts, before anything is built.
make_work_directory novrek-nvx
rm -rf "$work/texts" "$work/in" "$work/out"
collect_texts nvx.sh "$texts_from" "$work/texts" >/dev/null

# 2. A Release build of the programs and of the timing helper.
build_release "$build" "$root" novrek unnovrek nvx measure_run
novrek=$build/compressor/novrek
nvx=$build/nvx/nvx
measure=$build/bench/measure_run

# 3. The batches, as bench/batch.sh lays them out, side by side in the tree $work/in.
join_texts "$work/all.txt" 1048576
echo "laying out the batches in $work ..." >&2
lay_out "$work/all.txt" "$work/in/large" 2000 131072
lay_out "$work/all.txt" "$work/in/small" 10000 "500 + (i * 37) % 3500"

# Each program converts a copy of the batch of its own, since both write beside their inputs.
out=$work/out
for batch in large small; do
  for program in nvx novrek; do
    mkdir -p "$out/$batch"
    cp -r "$work/in/$batch" "$out/$batch/$program"
  done
done
mkdir -p "$out/tar/novrek" "$out/tar/nvx"
nvx_path="PATH='$(dirname "$nvx")':\$PATH"

# Removes the outputs that an earlier run left in directory $1, outside the clock, so that every output is new.
clear_outputs() { find "$1" -maxdepth 1 -name '*.nvx' -delete; }

# Every command, once each, in a fixed order.
round() {
  local batch
  for batch in large small; do
    clear_outputs "$out/$batch/novrek"
    timed "novrek_123_*:$batch" "$out/$batch/novrek" "$novrek" 123 '*'
    clear_outputs "$out/$batch/nvx"
    timed "nvx_-r:$batch" "$out/$batch" "$nvx" -r --no-progress nvx
  done
  clear_outputs "$out/tar/novrek"
  timed "tar|novrek_123_-" "$out/tar/novrek" bash -c \
    "set -o pipefail; tar -C '$work' -cf - in | '$novrek' 123 - > t.tar.nvx 2>/dev/null"
  clear_outputs "$out/tar/nvx"
  timed "tar_-I_nvx" "$out/tar/nvx" bash -c "$nvx_path tar -C '$work' -I nvx -cf t.tar.nvx in 2>/dev/null"
}

# The checksums of the .nvx files in directory $1, each named after its text: NAME.nvx and NAME.txt.nvx alike
# as NAME.
outputs_by_text() { (cd "$1" && find . -maxdepth 1 -name '*.nvx' -print0 | xargs -0 -r sha256sum | sed 's/\(\.txt\)\?\.nvx$//' | sort -k 2); }

# 4. The warm-up round, not counted, and the checks of its outputs.
results=/dev/null
round
for batch in large small; do
  [ "$(outputs_by_text "$out/$batch/nvx")" = "$(outputs_by_text "$out/$batch/novrek")" ] ||
    { echo "nvx.sh: on the $batch batch, nvx's outputs are not novrek's" >&2; exit 1; }
  [ -n "$(find "$out/$batch/novrek" -maxdepth 1 -name '*.nvx' -print -quit)" ] ||
    { echo "nvx.sh: novrek took none of the $batch batch for English text" >&2; exit 1; }
done
rm -rf "$out/untar"
mkdir "$out/untar"
cmp -s "$out/tar/nvx/t.tar.nvx" "$out/tar/novrek/t.tar.nvx" ||
  { echo "nvx.sh: tar -I nvx made another archive than tar | novrek 123 -" >&2; exit 1; }
bash -c "$nvx_path tar -C '$out/untar' -I nvx -xf '$out/tar/nvx/t.tar.nvx'"
diff -r "$work/in" "$out/untar/in" >/dev/null || { echo "nvx.sh: tar -I nvx -xf did not give the tree back" >&2; exit 1; }
rm -rf "$out/untar"

results=$work/results
: >"$results"
for ((r = 0; r < runs; ++r)); do round; done

# 5. The times and the targets.
labels=("novrek_123_*:large" "nvx_-r:large" "novrek_123_*:small" "nvx_-r:small" "tar|novrek_123_-" "tar_-I_nvx")
median_of_runs="median of $runs runs"
[ "$runs" -gt 1 ] || median_of_runs="one run"
declare -A seconds=()
echo
echo "== nvx against novrek; $median_of_runs; $(nproc) cores; batches of bench/batch.sh, tree of both" \
     "($(du -sb "$work/in" | cut -f1) bytes)"
printf '%-30s %10s %12s %10s\n' command seconds "peak RSS KB" "user s"
for label in "${labels[@]}"; do
  seconds[$label]=$(median_of "$label" 2 "$results")
  printf '%-30s %10.4f %12s %10.4f\n' "${label//_/ }" "${seconds[$label]}" "$(median_of "$label" 3 "$results")" \
    "$(median_of "$label" 4 "$results")"
done

verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit) ? "met" : "NOT met" }'; }
report() { printf '%-56s %6s  (at most %s)  %s\n' "$1" "$2" "$3" "$(verdict "$2" "$3")"; }
ratio() { awk -v a="${seconds[$1]}" -v b="${seconds[$2]}" 'BEGIN { printf "%.2f", a / b }'; }
check() { report "$3" "$(ratio "$1" "$2")" "$4"; }
echo
echo "== targets (ratios of median times, nvx / novrek)"
echo "Each against novrek timed in this run; \"NOT met\" is a finding, not an error (every output was checked" \
     "above), and other work on the machine moves the ratios."
check "nvx_-r:small" "novrek_123_*:small" "nvx -r DIR / novrek 123 '*', 10,000 texts of 0.5-4 KB" 1.1
check "nvx_-r:large" "novrek_123_*:large" "nvx -r DIR / novrek 123 '*', 2,000 texts of 128 KiB" 1.1
check "tar_-I_nvx" "tar|novrek_123_-" "tar -I nvx -cf / tar -cf - | novrek 123 -" 1.2
