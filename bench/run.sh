#!/usr/bin/env bash
# Times novrek, novrekf and unnovrek against cat, cp, a two-pass floor, lz4 and zstd on large English texts.
#
#   bench/run.sh            # from the project's root; prints one table per input
#
# Builds a Release build (with the benchmark helpers) and makes, from the corpus beside the project, a
# 256 MB text with LF line ends, the same text with CR LF line ends, and a 1 MB text. Every command runs once
# to warm up, then the commands take turns, RUNS rounds; each figure is the median of its RUNS runs. MB/s are
# 10^6 bytes of the text per second (of the transformed file for cp of the transformed file); ratios are of
# median times, ours over the peer's, so below 1 means ours is faster. Peak resident memory and the user CPU
# time (which other work on the machine disturbs less than the wall time) come from wait4.
#
# Settings (environment): NOVREK_BENCH_BUILD build directory (default build-bench), NOVREK_BENCH_WORK scratch
# directory (default a new one under /tmp, removed at the end), NOVREK_BENCH_RUNS rounds (default 5, at least
# 5), NOVREK_BENCH_MB size of the large text in MiB (default 256), NOVREK_CORPUS the corpus directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${NOVREK_BENCH_BUILD:-$root/build-bench}
runs=${NOVREK_BENCH_RUNS:-5}
large_mib=${NOVREK_BENCH_MB:-256}
corpus=${NOVREK_CORPUS:-$root/../shared/corpus}
[ "$runs" -ge 5 ] || { echo "NOVREK_BENCH_RUNS must be at least 5" >&2; exit 2; }

# 1. The peers, from the distribution's packages when missing.
missing=()
command -v lz4 >/dev/null || missing+=(lz4)
command -v zstd >/dev/null || missing+=(zstd)
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update && $sudo apt-get install -y "${missing[@]}"
fi

# 2. A Release build of the programs and of the helpers. A new build directory skips the tests, which need
# GoogleTest; an existing one keeps its settings.
configure=(-DCMAKE_BUILD_TYPE=Release -DNOVREK_BUILD_BENCHMARKS=ON)
[ -f "$build/CMakeCache.txt" ] || configure+=(-DNOVREK_BUILD_TESTS=OFF)
cmake -S "$root" -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target novrek novrekf unnovrek two_pass_floor measure_run >/dev/null
novrek=$build/compressor/novrek
novrekf=$build/compressor/fast/novrekf
unnovrek=$build/decompressor/unnovrek
floor=$build/bench/two_pass_floor
measure=$build/bench/measure_run

# 3. The inputs: copies of the corpus end to end, cut to size.
if [ -n "${NOVREK_BENCH_WORK:-}" ]; then
  work=$NOVREK_BENCH_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/novrek-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in"
cat "$corpus/devil.txt" "$corpus/jargon.txt" | tr -d '\r' >"$work/corpus.txt"
large_bytes=$((large_mib * 1048576))
: >"$work/in/large.txt"
while [ "$(stat -c %s "$work/in/large.txt")" -lt "$large_bytes" ]; do cat "$work/corpus.txt" >>"$work/in/large.txt"; done
truncate -s "$large_bytes" "$work/in/large.txt"
sed 's/$/\r/' "$work/in/large.txt" >"$work/in/largecr.txt"
head -c 1048576 "$work/in/large.txt" >"$work/in/small.txt"
rm "$work/corpus.txt"

# One command, timed; appends "label seconds peak_kb user_seconds" to the results. Fails loudly on a non-zero
# exit.
timed() {
  local label=$1 directory=$2
  shift 2
  local line
  line=$("$measure" --cd "$directory" --stdout /dev/null -- "$@")
  set -- $line
  [ "$3" -eq 0 ] || { echo "$label exited with status $3" >&2; exit 1; }
  echo "$label $1 $2 $4" >>"$results"
}

# All commands on input $1 (a name in $work/in without .txt), once each, in a fixed order.
round() {
  local name=$1 text=$work/in/$1.txt out=$work/out
  timed "cat" "$out" cat "$text"
  timed "cp" "$out" cp "$text" "$out/cp/$name.txt"
  timed "two-pass_floor" "$out" "$floor" "$text" "$out/floor/$name.txt"
  timed "lz4_-1" "$out" lz4 -1 -f -q "$text" "$out/lz4/$name.lz4"
  timed "zstd_-1" "$out" zstd -1 -f -q "$text" -o "$out/zstd/$name.zst"
  timed "zstd_-d" "$out" zstd -d -f -q "$out/zstd/$name.zst" -o "$out/zstdd/$name.txt"
  timed "novrek_123" "$out/nv" "$novrek" 123 "$text"
  timed "novrekf_123" "$out/nvf" "$novrekf" 123 "$text"
  timed "cp_of_novrek_output" "$out" cp "$out/nv/$name.nvx" "$out/cp/$name.nvx"
  timed "cp_of_novrekf_output" "$out" cp "$out/nvf/$name.nvx" "$out/cp/$name.f.nvx"
  timed "unnovrek_of_novrek" "$out/un" "$unnovrek" "$out/nv/$name.nvx"
  timed "unnovrek_of_novrekf" "$out/unf" "$unnovrek" "$out/nvf/$name.nvx"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# 4. Per input: warm-up, check the round trip, RUNS rounds, the table.
for name in large largecr small; do
  text=$work/in/$name.txt
  bytes=$(stat -c %s "$text")
  out=$work/out
  rm -rf "$out"
  mkdir -p "$out"/{cp,floor,lz4,zstd,zstdd,nv,nvf,un,unf}
  results=/dev/null
  round "$name"
  cmp -s "$text" "$out/un/$name.txt" && cmp -s "$text" "$out/unf/$name.txt" && cmp -s "$text" "$out/zstdd/$name.txt" ||
    { echo "$name: a restored text differs from the input" >&2; exit 1; }
  results=$work/results.$name
  : >"$results"
  for ((r = 0; r < runs; ++r)); do round "$name"; done

  nvx_bytes=$(stat -c %s "$out/nv/$name.nvx")
  nvxf_bytes=$(stat -c %s "$out/nvf/$name.nvx")
  declare -A seconds=() peak=() user=()
  labels=(cat cp two-pass_floor lz4_-1 zstd_-1 zstd_-d novrek_123 novrekf_123 cp_of_novrek_output
          cp_of_novrekf_output unnovrek_of_novrek unnovrek_of_novrekf)
  for label in "${labels[@]}"; do
    seconds[$label]=$(awk -v l="$label" '$1 == l { print $2 }' "$results" | median)
    peak[$label]=$(awk -v l="$label" '$1 == l { print $3 }' "$results" | median)
    user[$label]=$(awk -v l="$label" '$1 == l { print $4 }' "$results" | median)
  done

  echo
  echo "== $name.txt: $bytes bytes ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB)," \
       "$( [ "$name" = largecr ] && echo "CR LF" || echo "LF") line ends; median of $runs runs; novrek output" \
       "$nvx_bytes bytes, novrekf output $nvxf_bytes bytes"
  printf '%-24s %10s %10s %12s %10s\n' command seconds MB/s "peak RSS KB" "user s"
  for label in "${labels[@]}"; do
    size=$bytes
    [ "$label" = cp_of_novrek_output ] && size=$nvx_bytes
    [ "$label" = cp_of_novrekf_output ] && size=$nvxf_bytes
    printf '%-24s %10.4f %10.1f %12s %10.4f\n' "${label//_/ }" "${seconds[$label]}" \
      "$(awk -v b="$size" -v s="${seconds[$label]}" 'BEGIN { print b / 1e6 / s }')" "${peak[$label]}" "${user[$label]}"
  done
  ours=(novrek_123 novrekf_123 unnovrek_of_novrek unnovrek_of_novrekf)
  peers=(cat cp two-pass_floor lz4_-1 zstd_-1 zstd_-d)
  echo "time ratios, ours / peer:"
  printf '%-24s' ""
  for peer in "${peers[@]}"; do printf ' %14s' "${peer//_/ }"; done
  printf ' %14s\n' "cp of input"
  for own in "${ours[@]}"; do
    printf '%-24s' "${own//_/ }"
    for peer in "${peers[@]}"; do
      printf ' %14.2f' "$(awk -v a="${seconds[$own]}" -v b="${seconds[$peer]}" 'BEGIN { print a / b }')"
    done
    case $own in
      unnovrek_of_novrek) input=cp_of_novrek_output ;;
      unnovrek_of_novrekf) input=cp_of_novrekf_output ;;
      *) input=cp ;;
    esac
    printf ' %14.2f\n' "$(awk -v a="${seconds[$own]}" -v b="${seconds[$input]}" 'BEGIN { print a / b }')"
  done
  for label in "${labels[@]}"; do echo "$label ${seconds[$label]} ${peak[$label]}"; done >"$work/medians.$name"
done

# 5. The targets, on the large LF text, and memory against cat and across sizes.
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit) ? "met" : "NOT met" }'; }
value() { awk -v l="$1" -v f="$2" '$1 == l { print $f }' "$work/medians.$3"; }
ratio() { awk -v a="$(value "$1" 2 large)" -v b="$(value "$2" 2 large)" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "== targets (large LF text, ratios of median times)"
check() {
  local r
  r=$(ratio "$1" "$2")
  printf '%-52s %6s  (at most %s)  %s\n' "$3" "$r" "$4" "$(verdict "$r" "$4")"
}
check novrekf_123 two-pass_floor "novrekf 123 / two-pass floor" 1.5
check novrekf_123 lz4_-1 "novrekf 123 / lz4 -1" 1.0
check novrek_123 novrekf_123 "novrek 123 / novrekf 123" 1.25
check unnovrek_of_novrek cp_of_novrek_output "unnovrek / cp of its input (novrek's output)" 2.0
check unnovrek_of_novrekf cp_of_novrekf_output "unnovrek / cp of its input (novrekf's output)" 2.0
check unnovrek_of_novrek zstd_-d "unnovrek (novrek's output) / zstd -d" 1.0
check unnovrek_of_novrekf zstd_-d "unnovrek (novrekf's output) / zstd -d" 1.0
for own in novrek_123 novrekf_123 unnovrek_of_novrek unnovrek_of_novrekf; do
  for name in large largecr; do
    kb=$(value "$own" 3 $name)
    cat_kb=$(value cat 3 $name)
    printf '%-52s %6s KB (cat %s KB)  %s\n' "${own//_/ } peak RSS, $name" "$kb" "$cat_kb" "$(verdict "$kb" "$cat_kb")"
  done
  small_kb=$(value "$own" 3 small)
  large_kb=$(value "$own" 3 large)
  difference=$((large_kb > small_kb ? large_kb - small_kb : small_kb - large_kb))
  printf '%-52s %6s KB (at most 64 KB)  %s\n' "${own//_/ } peak RSS, 1 MiB against $large_mib MiB" "$difference" \
    "$(verdict "$difference" 64)"
done
