# What the benchmark scripts share (sourced by run.sh, batch.sh and python.sh): the number of rounds, the
# scratch directory, the peers' packages, the Release build, the texts laid out as files, one timed command and
# the medians of the results.

# Sets `runs`: NOVREK_BENCH_RUNS (default 5), a whole number of at least 1; $1 names the script in the complaint.
bench_runs() {
  runs=${NOVREK_BENCH_RUNS:-5}
  [[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "$1: NOVREK_BENCH_RUNS must be a whole number of at least 1" >&2; exit 2; }
}

# Sets `work`: NOVREK_BENCH_WORK, or a new directory under /tmp named after $1, removed when the script ends.
make_work_directory() {
  if [ -n "${NOVREK_BENCH_WORK:-}" ]; then
    work=$NOVREK_BENCH_WORK
    mkdir -p "$work"
  else
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
}

# Installs the named Debian packages, with sudo unless root; none when the list is empty.
install_packages() {
  [ "$#" -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update && $sudo apt-get install -y "$@"
}

# A Release build in $1 of the source tree $2, of the targets that follow. A new build directory skips the
# tests, which need GoogleTest; an existing one keeps its settings.
build_release() {
  local build=$1 root=$2
  shift 2
  local configure=(-DCMAKE_BUILD_TYPE=Release -DNOVREK_BUILD_BENCHMARKS=ON)
  [ -f "$build/CMakeCache.txt" ] || configure+=(-DNOVREK_BUILD_TESTS=OFF)
  cmake -S "$root" -B "$build" "${configure[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
}

# The texts of $work/texts end to end, without carriage returns, into $1, doubled until it holds $2 bytes or
# more.
join_texts() {
  cat "$work"/texts/*.txt | tr -d '\r' >"$1"
  while [ "$(stat -c %s "$1")" -lt "$2" ]; do
    cat "$1" "$1" >"$1.twice"
    mv "$1.twice" "$1"
  done
}

# $3 files t00000.txt, t00001.txt, ... in directory $2, stretches of the text $1, each from its own offset;
# file i has the size the awk expression $4 gives for it.
lay_out() {
  local text=$1 directory=$2 count=$3 size=$4
  mkdir -p "$directory"
  awk -v count="$count" -v total="$(stat -c %s "$text")" "BEGIN {
        for (i = 0; i < count; ++i) { s = $size; printf \"%d %d %05d\\n\", (i * 7919 * 13) % (total - s), s, i } }" |
    while read -r offset size index; do
      dd if="$text" of="$directory/t$index.txt" bs=65536 skip="$offset" count="$size" \
        iflag=skip_bytes,count_bytes status=none
    done
}

# One command, timed in directory $2 by $measure; appends "label seconds peak_kb user_seconds" to $results.
# Fails loudly on a non-zero exit. Run as `NOVREK_THREADS=N timed ...` for a given thread count.
timed() {
  local label=$1 directory=$2
  shift 2
  local line
  line=$("$measure" --cd "$directory" --stdout /dev/null -- "$@")
  set -- $line
  [ "$3" -eq 0 ] || { echo "$label exited with status $3" >&2; exit 1; }
  echo "$label $1 $2 $4" >>"$results"
}

# Instructions and cycles per byte of $2 bytes from the file $1 that `perf stat -x, -e instructions,cycles -o`
# wrote: "12.34 instructions/byte, 5.67 cycles/byte". The counts of each event's lines are added up (a machine
# with two kinds of cores has a line for each); where a counter has no number ("<not supported>" on a virtual
# machine, "<not counted>"), "n/a (hardware counters not available)".
counters_per_byte() {
  awk -F, -v bytes="$2" '
    $1 ~ /^[0-9]+$/ && $3 ~ /instructions/ { i += $1; has_i = 1 }
    $1 ~ /^[0-9]+$/ && $3 ~ /cycles/ { c += $1; has_c = 1 }
    END {
      if (has_i && has_c) printf "%.2f instructions/byte, %.2f cycles/byte\n", i / bytes, c / bytes
      else print "n/a (hardware counters not available)"
    }' "$1"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The median of field $2 (2 seconds, 3 peak KB, 4 user seconds) of label $1 in the results file $3.
median_of() { awk -v l="$1" -v f="$2" '$1 == l { print $f }' "$3" | median; }
