"""A corpus converted on a Dask cluster, file to file through the library on the cluster's workers.

    python3 -m novrek.dask {transform,restore} [--scheduler ADDRESS | --local-workers N] [--types 123]
                           [--pipeline layered|fast] [--output-dir DIR] PATH...

A PATH is a file, a directory (every file below it) or @MANIFEST (a file of paths, one a line, relative ones
taken from the current directory). Each output takes the programs' name beside its input (x.txt -> x.nvx when
transforming, x.nvx -> x.txt when restoring), or the same place below --output-dir, the tree of each directory
given mirrored there (a file given alone, or named in a manifest, goes straight into it). An input whose output
exists and is not older is skipped (outputs take their input's times), so a stopped run can be run again. The
files go to the workers in tasks of many files each; the workers must see them under the same absolute paths
(a shared file system) and must be able to import novrek. The summary names every file converted, left alone
(not English, transformed already, or not transformed) with the reason, skipped and failed, with its bytes in
and out; the exit status is 1 when any file failed, else 0.

The same from Python: convert(paths, direction, ..., client=None) returns the Summary. Dask's distributed is
imported by this module only; novrek itself needs nothing but the standard library.
"""

import dataclasses
import math
import os
import pickle
from typing import List

import distributed

import novrek

DIRECTIONS = {"transform": ".nvx", "restore": ".txt"}
"""Each direction and the extension of its outputs, as the programs name them."""

CONVERTED, LEFT_ALONE, SKIPPED, FAILED = "converted", "left alone", "skipped", "failed"
_LEFT_ALONE_RESULTS = (novrek.Result.NOT_ENGLISH, novrek.Result.NOT_TRANSFORMED)

# Tasks per worker thread: enough for the fast workers to take over from the slow ones near the end.
TASKS_PER_THREAD = 8
MOST_FILES_PER_TASK = 1000


@dataclasses.dataclass(frozen=True)
class FileReport:
    """What became of one input."""

    source: str
    """The input's absolute path."""
    target: str
    """The output's absolute path (written only when converted)."""
    status: str
    """CONVERTED, LEFT_ALONE, SKIPPED (its output is up to date) or FAILED."""
    message: str
    """Why it was left alone or failed, in the programs' words; empty otherwise."""
    bytes_in: int
    """The input's size."""
    bytes_out: int
    """The output's size: that of the new output, or of the existing one when skipped; 0 otherwise."""


@dataclasses.dataclass
class Summary:
    """The reports of a conversion, in the order of the inputs."""

    direction: str
    files: List[FileReport]

    def with_status(self, status):
        """The reports of one status, in order."""
        return [report for report in self.files if report.status == status]

    @property
    def ok(self):
        """True when no file failed."""
        return not self.with_status(FAILED)

    def format(self):
        """The summary as the command line prints it: the counts and bytes, then every file under its status."""
        converted = self.with_status(CONVERTED)
        counts = ", ".join("%d %s" % (len(self.with_status(status)), status)
                           for status in (CONVERTED, LEFT_ALONE, SKIPPED, FAILED))
        lines = ["novrek.dask %s: %s; converted %d bytes into %d bytes" % (
            self.direction, counts, sum(r.bytes_in for r in converted), sum(r.bytes_out for r in converted))]
        headings = {CONVERTED: "converted:", LEFT_ALONE: "left alone:",
                    SKIPPED: "skipped (the output is as new as its input):", FAILED: "failed:"}
        for status, heading in headings.items():
            reports = self.with_status(status)
            if not reports:
                continue
            lines.append(heading)
            for report in reports:
                if status in (CONVERTED, SKIPPED):
                    lines.append("  %s -> %s (%d -> %d bytes)" % (report.source, report.target, report.bytes_in,
                                                                 report.bytes_out))
                else:
                    lines.append("  %s: %s (%d bytes)" % (report.source, report.message, report.bytes_in))
        return "\n".join(lines) + "\n"


def output_name(name, direction):
    """The programs' output name for a file name: its name without the extension (the part from its last dot,
    where a leading dot starts none) and the direction's extension."""
    dot = name.rfind(".")
    return (name if dot <= 0 else name[:dot]) + DIRECTIONS[direction]


def _read_manifest(manifest):
    with open(manifest, encoding="utf-8", errors="surrogateescape") as lines:
        return [line.rstrip("\r\n") for line in lines if line.rstrip("\r\n")]


def _files_below(directory):
    """Every file below a directory, sorted by name at each level, subdirectories after the files beside them;
    a link to a directory is not followed (nor taken for a file), so that no loop of links can trap the walk."""
    with os.scandir(directory) as entries:
        entries = sorted(entries, key=lambda entry: entry.name)
    subdirectories = []
    for entry in entries:
        if entry.is_dir():
            if not entry.is_symlink():
                subdirectories.append(entry.path)
        else:
            yield entry.path
    for subdirectory in subdirectories:
        yield from _files_below(subdirectory)


def expand_paths(paths):
    """(input, root) for every input the paths name, in order and each once: a file (its root its directory),
    every file below a directory (the directory their root), or the paths a @MANIFEST holds. All paths
    absolute; a path that names nothing is kept, to fail as the library reports it."""
    seen = set()
    for path in paths:
        path = os.fspath(path)
        named = _read_manifest(path[1:]) if path.startswith("@") else [path]
        for entry in named:
            entry = os.path.abspath(entry)
            if os.path.isdir(entry):
                found = ((source, entry) for source in _files_below(entry))
            else:
                found = [(entry, os.path.dirname(entry))]
            for source, root in found:
                if source not in seen:
                    seen.add(source)
                    yield source, root


def target_path(source, root, direction, output_dir=None):
    """Where the output of `source` goes: beside it, or at its place below `root` mirrored under `output_dir`."""
    directory, name = os.path.split(source)
    if output_dir is not None:
        directory = os.path.join(os.path.abspath(output_dir), os.path.relpath(directory, root))
    return os.path.normpath(os.path.join(directory, output_name(name, direction)))


def _status(path):
    try:
        return os.stat(path)
    except OSError:
        return None


def _convert_file(direction, source, target, types, pipeline, make_directory):
    """One input on a worker: skipped when its output is another file and not older, else converted with the
    library's file handling."""
    source_status, target_status = _status(source), _status(target)
    bytes_in = source_status.st_size if source_status else 0
    if (source_status and target_status and not os.path.samestat(source_status, target_status)
            and target_status.st_mtime_ns >= source_status.st_mtime_ns):
        return FileReport(source, target, SKIPPED, "", bytes_in, target_status.st_size)
    if make_directory:
        try:
            os.makedirs(os.path.dirname(target), exist_ok=True)
        except OSError as error:
            return FileReport(source, target, FAILED, "cannot create directory: %s" % error.strerror, bytes_in, 0)
    if direction == "transform":
        outcome = novrek.transform_file(source, target, types, pipeline)
    else:
        outcome = novrek.restore_file(source, target)
    if outcome.converted:
        written = _status(target)
        return FileReport(source, target, CONVERTED, "", bytes_in, written.st_size if written else 0)
    status = LEFT_ALONE if outcome.result in _LEFT_ALONE_RESULTS else FAILED
    return FileReport(source, target, status, outcome.message, bytes_in, 0)


def convert_files(direction, conversions, types="123", pipeline="layered", make_directories=False):
    """A task: the (index, source, target) conversions one after the other on this worker, as (index, report)."""
    reports = []
    for index, source, target in conversions:
        try:
            report = _convert_file(direction, source, target, types, pipeline, make_directories)
        except Exception as error:  # one file's surprise fails that file, not the task's others
            report = FileReport(source, target, FAILED, "%s: %s" % (type(error).__name__, error), 0, 0)
        reports.append((index, report))
    return reports


def _packed_task(direction, packed_conversions, types, pipeline, make_directories):
    """convert_files with its conversions and reports each packed into one pickle. The cluster carries a
    list of many small objects as an object each, at some 25 us a report (a quarter of a file's own time)."""
    conversions = pickle.loads(packed_conversions)
    return pickle.dumps(convert_files(direction, conversions, types, pipeline, make_directories),
                        protocol=pickle.HIGHEST_PROTOCOL)


def group_into_tasks(conversions, files_per_task):
    """The (index, source, target) conversions in tasks of about `files_per_task` each. Conversions that share
    a file (two inputs with one output name, an output that is another input) go into one task in their order,
    so that they run one after the other as in the programs, whose last one wins. Paths are compared as
    they are spelled: two spellings of one file (through a link) may convert at once, and the output that
    takes the name last is still whole."""
    parent = list(range(len(conversions)))

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    first_with = {}
    for i, (_, source, target) in enumerate(conversions):
        for key in {source, target}:  # absolute and normal already
            if key in first_with:
                parent[root(i)] = root(first_with[key])
            else:
                first_with[key] = i
    components = {}
    for i in range(len(conversions)):
        components.setdefault(root(i), []).append(conversions[i])
    tasks, task = [], []
    for component in components.values():  # in the order of their first conversion
        task.extend(component)
        if len(task) >= files_per_task:
            tasks.append(task)
            task = []
    if task:
        tasks.append(task)
    return tasks


def _files_per_task(files, threads):
    return max(1, min(MOST_FILES_PER_TASK, math.ceil(files / (TASKS_PER_THREAD * max(1, threads)))))


def default_worker_count():
    """The cores this process may run on: the local cluster's workers by default."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def local_cluster(workers):
    """A LocalCluster of `workers` processes of one thread each, without a dashboard: processes rather than
    threads, since the Python part of each file's work holds the GIL (the library's part releases it)."""
    return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                    dashboard_address=None)


def convert(paths, direction="transform", types="123", pipeline="layered", output_dir=None, client=None,
            local_workers=None, files_per_task=None):
    """Converts every file the paths name (files, directories, "@MANIFEST") on a Dask cluster and returns the
    Summary. `direction` is "transform" (with `types` as the programs' first argument and `pipeline`
    "layered" for novrek's bytes or "fast" for novrekf's) or "restore". `client` is a distributed.Client;
    None starts a local cluster of `local_workers` processes (default: one per core) for this call alone.
    `files_per_task` defaults to a share that gives each worker thread several tasks. Raises ValueError for
    an unknown direction, bad types or pipeline, and OSError for a manifest that cannot be read."""
    if direction not in DIRECTIONS:
        raise ValueError("novrek.dask: the direction must be 'transform' or 'restore', not %r" % (direction,))
    if direction == "transform":
        novrek.analyse(b"", types)  # refuses bad types here, before any task
        novrek.transform(b"", 2, pipeline)  # and an unknown pipeline
    conversions = [(index, source, target_path(source, root, direction, output_dir))
                   for index, (source, root) in enumerate(expand_paths(paths))]
    if client is None:
        with local_cluster(local_workers or default_worker_count()) as cluster, distributed.Client(cluster) as own:
            return _run(own, direction, conversions, types, pipeline, output_dir is not None, files_per_task)
    return _run(client, direction, conversions, types, pipeline, output_dir is not None, files_per_task)


def _run(client, direction, conversions, types, pipeline, make_directories, files_per_task):
    threads = sum(client.nthreads().values())
    tasks = group_into_tasks(conversions, files_per_task or _files_per_task(len(conversions), threads))
    packed = [pickle.dumps(task, protocol=pickle.HIGHEST_PROTOCOL) for task in tasks]
    futures = client.map(_packed_task, [direction] * len(tasks), packed, types=types, pipeline=pipeline,
                         make_directories=make_directories, pure=False)
    reports = [None] * len(conversions)
    for task_reports in client.gather(futures):
        for index, report in pickle.loads(task_reports):
            reports[index] = report
    return Summary(direction, reports)
