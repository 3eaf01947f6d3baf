# What bench/run.sh and bench/batch.sh share (sourced by both): the scratch directory, the peers' packages, the
# Release build, one timed command and the medians of the results.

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

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The median of field $2 (2 seconds, 3 peak KB, 4 user seconds) of label $1 in the results file $3.
median_of() { awk -v l="$1" -v f="$2" '$1 == l { print $f }' "$3" | median; }
