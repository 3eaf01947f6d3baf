#!/usr/bin/env bash
# Times the Python module against its peers, measured in the same run:
#
#   bench/python.sh [TEXT_DIRECTORY]     # default /usr/share/common-licenses
#
# 1. novrek.transform_file in one Python process over 10,000 texts of 0.5 to 4 KB, against one
#    `NOVREK_THREADS=1 novrek 123` process over the same texts (target: at most 1.5x its time); and the same
#    Python loop on 4 threads, which scales only because the library's calls release the GIL.
# 2. novrek.dask transform on a LocalCluster of 4 worker processes over the same texts, the cluster started
#    beforehand (its start-up is timed apart), against the same novrek run (target: at most 0.5x); and the
#    whole `python3 -m novrek.dask transform --local-workers 4`, start-up included.
# 3. 256 MiB of text through TransformWriter in 64 KiB writes (standard input to standard output), against the
#    C example novrek_stream with its 64 KiB chunks (target: at most 1.2x), with the peak memory of both and
#    of the Python run on 32 MiB, to show that it does not grow with the input. The C example is built by the
#    examples' own build, over the package installed into a scratch prefix.
# 4. novrek.transform of the same 256 MiB in one call, the text read beforehand, in a fresh process each time,
#    against the C example's `novrek_stream transform 2 <TEXT >OUT` (target: at most 1.1x); and, beside it, the
#    whole Python process that reads the text, transforms it and writes the stream.
# 5. novrek.open(OUT, "wb", compression="xz") fed the same text in 64 KiB pieces, against `novrek 2 - <TEXT |
#    xz >OUT` (target: at most 1.05x); both outputs decompressed must be the C example's.
# 6. 8 Python threads each transforming one of 8 different texts of 32 MiB (stretches of the text) in memory,
#    against one thread transforming the 8 (target: at least 5x faster), in one process.
#
# Every command runs once to warm up, then they take turns, RUNS rounds; each figure is the median of its runs,
# and every output is checked against novrek's (or the C example's). Ratios are of median times, ours over the
# peer's. Settings (environment): NOVREK_BENCH_BUILD build directory (default build-python-bench),
# NOVREK_BENCH_PYTHON the Python (default /usr/bin/python3, where Debian's Dask is), NOVREK_BENCH_WORK scratch
# directory (default a new one under /tmp, removed at the end), NOVREK_BENCH_RUNS rounds (default 5),
# NOVREK_BENCH_MB the stream's size (default 256).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/texts.sh
source "$root/bench/texts.sh"
# shellcheck source=bench/harness.sh
source "$root/bench/harness.sh"
build=${NOVREK_BENCH_BUILD:-$root/build-python-bench}
python=${NOVREK_BENCH_PYTHON:-/usr/bin/python3}
bench_runs python.sh
megabytes=${NOVREK_BENCH_MB:-256}
texts_from=${1:-$DEFAULT_TEXT_DIRECTORY}
unset NOVREK_THREADS

# 1. The texts, before anything is built.
make_work_directory novrek-python
rm -rf "$work/texts"
collect_texts python.sh "$texts_from" "$work/texts" >/dev/null

# 2. Dask from the distribution's packages when missing.
"$python" -c "import distributed" 2>/dev/null || install_packages python3-dask python3-distributed

command -v xz >/dev/null || install_packages xz-utils

# 3. A Release build of the programs, the libraries and the timing helper; the C example built by the examples'
# build over the package installed into a scratch prefix.
build_release "$build" "$root" novrek novrek_shared novrek_transform measure_run
novrek=$build/compressor/novrek
measure=$build/bench/measure_run
for component in library development; do
  cmake --install "$build" --prefix "$work/prefix" --component "$component" >/dev/null
done
cmake -S "$root/examples" -B "$work/examples" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/examples" --target novrek_stream >/dev/null
stream_example=$work/examples/novrek_stream
export PYTHONPATH=$root/python NOVREK_LIBRARY=$build/library/libnovrek.so.1 PYTHONDONTWRITEBYTECODE=1

# 4. The batch: stretches of the texts end to end, each file from its own offset; the stream's text; and the
# threads' 8 texts of 32 MiB.
join_texts "$work/all.txt" $(((megabytes > 256 ? megabytes : 256) * 1048576))
head -c $((megabytes * 1048576)) "$work/all.txt" >"$work/big.txt"
head -c $((256 * 1048576)) "$work/all.txt" >"$work/threads.txt"
head -c $((32 * 1048576)) "$work/all.txt" >"$work/small_stream.txt"
small=$work/small
echo "laying out 10,000 texts in $small ..." >&2
lay_out "$work/all.txt" "$small" 10000 "500 + (i * 37) % 3500"

# The Python sides: the file loop (on N threads), the stream, and the cluster's driver.
cat >"$work/files.py" <<'EOF'
import concurrent.futures, os, sys, novrek
source, target, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(os.listdir(source))
def convert(name):
    outcome = novrek.transform_file(os.path.join(source, name), os.path.join(target, name[:-4] + ".nvx"))
    if not outcome:
        sys.exit("%s: %s" % (name, outcome.message))
if threads == 1:
    for name in names:
        convert(name)
else:
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        list(pool.map(convert, names, chunksize=64))
EOF
cat >"$work/stream.py" <<'EOF'
import sys, novrek
source, sink = sys.stdin.buffer.raw, sys.stdout.buffer
with novrek.TransformWriter(sink, int(sys.argv[1])) as writer:
    while True:
        chunk = source.read(65536)
        if not chunk:
            break
        writer.write(chunk)
EOF
# The one-shot call, timed in its process (the text read first), its output written where a name is given; the
# same as a whole process, standard input to standard output; and novrek.open into xz.
cat >"$work/call.py" <<'EOF'
import sys, time, novrek
with open(sys.argv[1], "rb") as source:
    text = source.read()
start = time.perf_counter()
packed = novrek.transform(text, 2)
print(time.perf_counter() - start)
if len(sys.argv) > 2:
    with open(sys.argv[2], "wb") as target:
        target.write(packed)
EOF
cat >"$work/transform.py" <<'EOF'
import sys, novrek
sys.stdout.buffer.write(novrek.transform(sys.stdin.buffer.read(), 2))
EOF
cat >"$work/open_xz.py" <<'EOF'
import shutil, sys, novrek
with open(sys.argv[1], "rb") as source, novrek.open(sys.argv[2], "wb", compression="xz") as target:
    shutil.copyfileobj(source, target, 65536)
EOF
# 8 different texts of 32 MiB on one thread, then on 8 threads: the seconds of each; the outputs checked the
# same both ways.
cat >"$work/threads.py" <<'EOF'
import sys, threading, time, novrek
with open(sys.argv[1], "rb") as source:
    whole = source.read()
size = 32 << 20
texts = [whole[i * size:(i + 1) * size] for i in range(8)]
assert all(len(text) == size for text in texts) and len(set(texts)) == 8, "8 different texts of 32 MiB"
start = time.perf_counter()
alone = [novrek.transform(text, 2) for text in texts]
one = time.perf_counter() - start
together = [b""] * 8
def convert(i):
    together[i] = novrek.transform(texts[i], 2)
threads = [threading.Thread(target=convert, args=(i,)) for i in range(8)]
start = time.perf_counter()
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
eight = time.perf_counter() - start
assert together == alone, "the threads' outputs differ from one thread's"
print("python_8_texts_1_thread", one)
print("python_8_texts_8_threads", eight)
EOF
# Starts the cluster (timed), then per round: novrek and the cluster over the texts in place, each with the
# texts' earlier outputs removed first, outside the clock.
cat >"$work/cluster.py" <<'EOF'
import glob, os, shutil, subprocess, sys, time
import distributed, novrek.dask
environment = dict(os.environ, NOVREK_THREADS="1")
def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start
def clean(texts):  # both runs of a round start from the texts alone
    for output in glob.glob(os.path.join(texts, "*.nvx")):
        os.unlink(output)
def run_novrek(novrek_program, texts, scratch):  # its outputs beside the texts too; the first kept in scratch
    clean(texts)
    seconds = timed(lambda: subprocess.run([novrek_program, "123", "*.txt"], cwd=texts, env=environment,
                                           stdout=subprocess.DEVNULL, check=True))
    if not os.path.isdir(scratch):  # under the cluster's names: x.nvx of x.txt is x.txt.nvx there
        os.makedirs(scratch)
        for output in glob.glob(os.path.join(texts, "*.nvx")):
            shutil.copy2(output, os.path.join(scratch, os.path.basename(output)[:-4] + ".txt.nvx"))
    return seconds
def run_cluster(client, texts, manifest):
    clean(texts)
    summary = None
    def convert():
        nonlocal summary
        summary = novrek.dask.convert([texts], "transform", client=client, manifest=manifest)
    seconds = timed(convert)
    assert summary.ok and len(summary.with_status("converted")) == 10000, summary.format()[:200]
    return seconds
def main():  # the workers' processes import this file again: only the first process runs it
    novrek_program, texts, scratch, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    manifest = scratch + ".manifest.jsonl"
    start = time.perf_counter()
    with novrek.dask.local_cluster(4) as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(4)
        print("startup", time.perf_counter() - start)
        print("first_run", run_cluster(client, texts, manifest))  # the workers import novrek here
        for _ in range(rounds):
            print("novrek_123_(1_thread)", run_novrek(novrek_program, texts, scratch))
            print("dask_4_workers", run_cluster(client, texts, manifest))
if __name__ == "__main__":
    main()
EOF

# One round of the file loops and the streams.
fresh() {
  rm -rf "$2"
  mkdir -p "$2"
  timed "$@"
}
round() {
  NOVREK_THREADS=1 fresh "novrek_123_(1_thread)" "$work/out/nv" "$novrek" 123 "$small/*.txt"
  fresh "python_transform_file" "$work/out/py" "$python" "$work/files.py" "$small" "$work/out/py" 1
  fresh "python_4_threads" "$work/out/py4" "$python" "$work/files.py" "$small" "$work/out/py4" 4
  timed "c_stream" "$work" sh -c "exec '$stream_example' transform 2 <big.txt >c.nvx"
  timed "python_stream" "$work" sh -c "exec '$python' stream.py 2 <big.txt >py.nvx"
  timed "python_stream_32_MiB" "$work" sh -c "exec '$python' stream.py 2 <small_stream.txt >py_small.nvx"
  echo "python_transform_call $("$python" "$work/call.py" "$work/big.txt" ${1:+"$work/call.nvx"})" >>"$results"
  timed "python_transform_process" "$work" sh -c "exec '$python' transform.py <big.txt >pyt.nvx"
  timed "novrek_2_pipe_xz" "$work" sh -c "'$novrek' 2 - <big.txt 2>/dev/null | xz >pipe.nvx.xz"
  timed "python_open_xz" "$work" "$python" open_xz.py big.txt py.nvx.xz
  "$python" "$work/threads.py" "$work/threads.txt" >>"$results"
}
results=$work/results
: >"$results"
round check  # the warm-up, whose outputs are checked
for output in py py4; do
  diff -r -q "$work/out/nv" "$work/out/$output" >/dev/null || { echo "python.sh: $output differs from novrek's outputs" >&2; exit 1; }
done
for output in py.nvx call.nvx pyt.nvx; do
  cmp -s "$work/c.nvx" "$work/$output" || { echo "python.sh: $output differs from the C example's stream" >&2; exit 1; }
done
for output in pipe.nvx.xz py.nvx.xz; do
  xz -dc "$work/$output" | cmp -s "$work/c.nvx" - ||
    { echo "python.sh: $output decompressed differs from the C example's stream" >&2; exit 1; }
done
: >"$results"  # the warm-up round is not counted
for ((r = 0; r < runs; ++r)); do round; done

# The cluster, in its own rounds against its own novrek runs; and the command line once, start-up included.
cluster_results=$work/cluster_results
cp -r "$small" "$work/cluster_texts"
"$python" "$work/cluster.py" "$novrek" "$work/cluster_texts" "$work/out/cluster_nv" "$runs" >"$cluster_results"
diff -r -q -x '*.txt' "$work/out/cluster_nv" "$work/cluster_texts" >/dev/null ||
  { echo "python.sh: the cluster's outputs differ from novrek's" >&2; exit 1; }
rm -f "$work"/cluster_texts/*.nvx
timed "dask_command_line" "$work" "$python" -m novrek.dask transform --local-workers 4 \
  --manifest "$work/command_line.manifest.jsonl" "$work/cluster_texts"

cluster_median() { awk -v l="$1" '$1 == l { print $2 }' "$cluster_results" | median; }
seconds() { median_of "$1" 2 "$results"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "met" : "NOT met" }'; }

echo
echo "== 10,000 texts of 0.5 to 4 KB ($(du -sb "$small" | cut -f1) bytes), $megabytes MiB stream; median of $runs runs; $(nproc) cores; $("$python" --version)"
printf '%-34s %10s %12s\n' command seconds "peak RSS KB"
for label in "novrek_123_(1_thread)" python_transform_file python_4_threads c_stream python_stream python_stream_32_MiB \
  python_transform_process novrek_2_pipe_xz python_open_xz; do
  printf '%-34s %10.4f %12s\n' "${label//_/ }" "$(seconds "$label")" "$(median_of "$label" 3 "$results")"
done
for label in python_transform_call python_8_texts_1_thread python_8_texts_8_threads; do
  printf '%-34s %10.4f %12s\n' "${label//_/ }" "$(seconds "$label")" "(the call)"
done
printf '%-34s %10.4f\n' "novrek 123 (1 thread), cluster runs" "$(cluster_median "novrek_123_(1_thread)")"
printf '%-34s %10.4f\n' "dask 4 workers, started" "$(cluster_median dask_4_workers)"
printf '%-34s %10.4f\n' "dask 4 workers, first run" "$(awk '$1 == "first_run" { print $2 }' "$cluster_results")"
printf '%-34s %10.4f\n' "dask cluster start-up" "$(awk '$1 == "startup" { print $2 }' "$cluster_results")"
printf '%-34s %10.4f\n' "dask command line, all included" "$(seconds dask_command_line)"
echo "targets, ours / peer:"
files=$(ratio "$(seconds python_transform_file)" "$(seconds "novrek_123_(1_thread)")")
echo "  transform_file, one process / novrek 123 on one thread: $files (at most 1.5: $(verdict "$files" 1.5))"
echo "  (the same on 4 threads: $(ratio "$(seconds python_4_threads)" "$(seconds "novrek_123_(1_thread)")"))"
cluster=$(ratio "$(cluster_median dask_4_workers)" "$(cluster_median "novrek_123_(1_thread)")")
echo "  novrek.dask, 4 local workers / novrek 123 on one thread: $cluster (at most 0.5: $(verdict "$cluster" 0.5))"
stream=$(ratio "$(seconds python_stream)" "$(seconds c_stream)")
echo "  TransformWriter, 64 KiB writes / the C example: $stream (at most 1.2: $(verdict "$stream" 1.2))"
call=$(ratio "$(seconds python_transform_call)" "$(seconds c_stream)")
echo "  novrek.transform of $megabytes MiB, the call / the C example: $call (at most 1.1: $(verdict "$call" 1.1))"
echo "  (the whole Python process, reading the text and writing the stream / the C example:" \
  "$(ratio "$(seconds python_transform_process)" "$(seconds c_stream)"))"
packed_xz=$(ratio "$(seconds python_open_xz)" "$(seconds novrek_2_pipe_xz)")
echo "  novrek.open(..., \"wb\", compression=\"xz\") / novrek 2 - | xz: $packed_xz (at most 1.05:" \
  "$(verdict "$packed_xz" 1.05))"
speedup=$(ratio "$(seconds python_8_texts_1_thread)" "$(seconds python_8_texts_8_threads)")
echo "  8 texts of 32 MiB, one thread / 8 threads: $speedup (at least 5:" \
  "$(awk -v r="$speedup" 'BEGIN { print (r >= 5) ? "met" : "NOT met" }'))"
