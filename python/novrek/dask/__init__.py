"""A corpus converted on a Dask cluster, file to file through the library on the cluster's workers.

    python3 -m novrek.dask {transform,restore} [--scheduler ADDRESS | --local-workers N] [--types 123]
                           [--pipeline layered|fast] [--output-dir DIR] [--manifest FILE]
                           [--verify] [--verify-with FILE] [--summary-json FILE] [--quiet] PATH...

A PATH is a file, a directory (every file below it) or @LIST (a file of paths, one a line). Transforming
writes NAME.nvx for NAME, restoring writes NAME for NAME.nvx, beside the input or at its place under
--output-dir, where each directory given is mirrored under its own name and every file passed through (not
English, not transformed, or named without or with the suffix) is copied unchanged, so that the mirror is the
whole corpus. Inputs that would write one output, or whose output is another input, fail before any work; a
file at an output's place that this command did not write fails its input and is never written over.

Each run writes a manifest (one JSON record a line: input, output, result, type, sizes, times, the input's
SHA-256), and a rerun skips only the inputs whose output the manifest records as written from them as they
are now. restore --verify checks every restored file against the transform's manifest and fails any that
differ, or that are missing. The summary names every file with its result; the exit status is 1 when any
file failed, else 0.

The same from Python: convert(paths, direction, ...) returns the Summary. Dask's distributed is imported by
this package only; novrek itself needs nothing but the standard library.
"""

import dataclasses
import json
import math
import os
import pickle
import sys
import time
import uuid
from typing import Any, Dict, List, Optional, Sequence, TextIO, Tuple, Union, cast

import distributed

import novrek
from novrek.dask import _manifest, _plan, _work
from novrek.dask._manifest import ManifestError
from novrek.dask._plan import MANIFEST_NAME, SUFFIX, Direction, Record, shown
from novrek.dask._work import COPIED, CONVERTED, FAILED, LEFT_ALONE, SKIPPED, STATUSES, FileReport, Settings, Status

__all__ = [
    "convert", "Summary", "FileReport", "ManifestError", "WorkerError", "local_cluster", "connect",
    "default_worker_count", "output_name", "SUFFIX", "MANIFEST_NAME", "Direction", "DIRECTIONS", "Status",
    "CONVERTED", "COPIED", "LEFT_ALONE", "SKIPPED", "FAILED",
]

DIRECTIONS = tuple(direction.value for direction in Direction)
"""The directions as str: "transform", "restore"."""

# Tasks per worker thread: enough for the fast workers to take over from the slow ones near the end.
TASKS_PER_THREAD = 8
MOST_FILES_PER_TASK = 1000
# How long a run waits for a first worker, and for the workers to answer whether they can convert.
WORKER_TIMEOUT = 30

# distributed's functions carry no annotations: the few called here are reached through this name, of type Any,
# so that the strict check takes their results as the annotations here say.
_untyped: Any = distributed


class WorkerError(RuntimeError):
    """Workers that cannot convert (novrek not importable, its library not loadable, another version), or no
    worker at all: found before any task is sent."""


@dataclasses.dataclass
class Summary:
    """The reports of a run, in the order of the inputs, and what the run did besides."""

    direction: Direction
    files: List[FileReport]
    retried_tasks: int = 0
    """Tasks run again because the worker running them was lost."""
    removed_temporaries: int = 0
    """Temporary files that killed tasks had left in the output directories, removed."""
    manifest: Optional[str] = None
    """The manifest written."""

    def with_status(self, status: Union[Status, str]) -> List[FileReport]:
        """The reports of one status (a Status, or its str such as "failed"), in order."""
        wanted = _status(status)
        return [report for report in self.files if report.status is wanted]

    @property
    def ok(self) -> bool:
        """True when no file failed."""
        return not self.with_status(FAILED)

    def counts(self) -> Dict[Status, int]:
        return {status: len(self.with_status(status)) for status in STATUSES}

    def headline(self) -> str:
        """The first line of the summary: the counts, the bytes converted, and what the run did besides."""
        converted = self.with_status(CONVERTED)
        counts = ", ".join("%d %s" % (count, status) for status, count in self.counts().items())
        line = "novrek.dask %s: %s; converted %d bytes into %d bytes" % (
            self.direction, counts, sum(r.bytes_in for r in converted), sum(r.bytes_out for r in converted))
        if self.retried_tasks:
            line += "; %d task%s run again after a worker was lost" % (
                self.retried_tasks, "" if self.retried_tasks == 1 else "s")
        if self.removed_temporaries:
            line += "; %d temporary file%s of killed tasks removed" % (
                self.removed_temporaries, "" if self.removed_temporaries == 1 else "s")
        return line

    def format(self, only_failures: bool = False) -> str:
        """The summary as the command line prints it: the headline, then every file under its result (with
        `only_failures`, the failed files alone). Names holding control bytes are quoted."""
        lines = [] if only_failures else [self.headline()]
        headings = {CONVERTED: "converted:", COPIED: "copied:", LEFT_ALONE: "left alone:",
                    SKIPPED: "skipped (written by an earlier run from the input as it is):", FAILED: "failed:"}
        for status, heading in headings.items():
            reports = self.with_status(status)
            if not reports or (only_failures and status != FAILED):
                continue
            lines.append(heading)
            for report in reports:
                if status in (CONVERTED, COPIED, SKIPPED):
                    lines.append("  %s -> %s (%d -> %d bytes)" % (shown(report.source), shown(report.target),
                                                                 report.bytes_in, report.bytes_out))
                else:
                    lines.append("  %s: %s (%d bytes)" % (shown(report.source), report.message, report.bytes_in))
        return "\n".join(lines) + "\n" if lines else ""

    def as_json(self) -> Dict[str, Any]:
        """The summary for a program: the counts, the bytes, what the run did besides, and every file."""
        converted = self.with_status(CONVERTED)
        return {"direction": self.direction, "counts": self.counts(), "ok": self.ok,
                "bytes_in": sum(r.bytes_in for r in converted), "bytes_out": sum(r.bytes_out for r in converted),
                "retried_tasks": self.retried_tasks, "removed_temporaries": self.removed_temporaries,
                "manifest": self.manifest,
                "files": [{"source": r.source, "target": r.target, "status": r.status, "message": r.message,
                           "bytes_in": r.bytes_in, "bytes_out": r.bytes_out, "type": r.type}
                          for r in self.files]}


def _status(status: object) -> Status:
    found = Status._member(status)
    if found is not None:
        return found
    raise ValueError("novrek.dask: a status is a novrek.dask.Status or its str (%s), not %s" % (
        ", ".join(repr(member.value) for member in Status), novrek._described(status)))


def _direction(direction: object) -> Direction:
    found = Direction._member(direction)
    if found is not None:
        return found
    raise ValueError("novrek.dask: the direction must be novrek.dask.Direction.TRANSFORM or RESTORE (or the str "
                     "'transform' or 'restore'), not %s" % novrek._described(direction))


def output_name(name: str, direction: Union[Direction, str]) -> Optional[str]:
    """The output's name for an input's name: NAME.nvx for NAME when transforming, NAME for NAME.nvx when
    restoring; None where the input is passed through (transforming NAME.nvx, restoring a name without it)."""
    return _plan._names(name, _direction(direction))[0]


def default_worker_count() -> int:
    """The cores this process may run on: the local cluster's workers by default."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def local_cluster(workers: int) -> distributed.LocalCluster:
    """A LocalCluster of `workers` processes of one thread each, without a dashboard: processes rather than
    threads, since the Python part of each file's work holds the GIL (the library's part releases it)."""
    cluster: distributed.LocalCluster = _untyped.LocalCluster(n_workers=workers, threads_per_worker=1,
                                                              processes=True, dashboard_address=None)
    return cluster


def connect(scheduler: Union[str, distributed.LocalCluster], timeout: float = WORKER_TIMEOUT) -> distributed.Client:
    """A distributed.Client of a running scheduler's address ("tcp://host:8786") or of a cluster, waiting at most
    `timeout` seconds for it, as the command line connects."""
    client: distributed.Client = _untyped.Client(scheduler, timeout=timeout)
    return client


# Asked of every worker before any task: whether it imports this package and loads the library, and which
# version it runs. An expression for the builtin eval, so that asking needs nothing of novrek on the worker.
_WORKER_PROBE = "__import__('novrek.dask').__version__"


def check_workers(client: distributed.Client, timeout: float = WORKER_TIMEOUT) -> None:
    """Raises WorkerError naming every worker that cannot convert with this client's version, or when no
    worker joins within `timeout` seconds."""
    try:
        client.wait_for_workers(1, timeout=timeout)
    except Exception:  # the scheduler's timeout, whatever its class in this version of distributed
        raise WorkerError("no worker joined the scheduler within %d s" % timeout) from None
    answers = client.run(eval, _WORKER_PROBE, on_error="return")
    problems = []
    for worker, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            problems.append("%s cannot import novrek: %s: %s" % (worker, type(answer).__name__, answer))
        elif answer != novrek.__version__:
            problems.append("%s runs novrek %s, this client %s" % (worker, answer, novrek.__version__))
    if problems:
        raise WorkerError("; ".join(problems))


def _task(topic: str, number: int, direction: Direction, packed: bytes, settings: Settings) -> bytes:
    """A task on a worker: its conversions and reports each packed into one pickle (the cluster carries a list
    of many small objects as an object each, at some 25 us a report). Its start is logged, so that the client
    can count the tasks that ran again after a worker was lost."""
    try:
        distributed.get_worker().log_event(topic, number)
    except ValueError:
        pass  # not on a worker
    conversions = pickle.loads(packed)
    return pickle.dumps(_work.run_conversions(direction, conversions, settings), protocol=pickle.HIGHEST_PROTOCOL)


def _files_per_task(files: int, threads: int) -> int:
    return max(1, min(MOST_FILES_PER_TASK, math.ceil(files / (TASKS_PER_THREAD * max(1, threads)))))


class _Progress:
    """One line on standard error, rewritten as the tasks end: files and bytes done, and the rate."""

    def __init__(self, direction: Direction, files: int, shown_on: Optional[TextIO]) -> None:
        self._stream = shown_on
        self._direction, self._files = direction, files
        self._done = self._bytes = 0
        self._start = time.monotonic()

    def add(self, reports: List[Tuple[int, FileReport]]) -> None:
        if self._stream is None:
            return
        self._done += len(reports)
        self._bytes += sum(report.bytes_in for _, report in reports)
        seconds = max(time.monotonic() - self._start, 1e-6)
        self._stream.write("\rnovrek.dask %s: %d/%d files, %.1f MB, %.1f MB/s " % (
            self._direction, self._done, self._files, self._bytes / 1e6, self._bytes / 1e6 / seconds))
        self._stream.flush()

    def end(self) -> None:
        if self._stream is not None and self._done:
            self._stream.write("\n")
            self._stream.flush()


def _settings(direction: Direction, types: str, pipeline: Union[novrek.Pipeline, str]) -> Settings:
    """The decisions asked, as the workers take them and the manifest records them (as str); bad ones refused
    here, before any task."""
    if direction is Direction.RESTORE:
        return {"types": None, "pipeline": None}
    return {"types": novrek._types_argument(types).decode("ascii"), "pipeline": novrek._pipeline(pipeline).value}


def _verification(conversions: List[_plan.Conversion], paths: Sequence[str], verify_with: Optional[str]) -> List[
        _plan.Conversion]:
    """restore --verify: each input given the transform's record of it (a file the transform copied through is
    copied back, whatever its name: its place is among those the collisions were checked for); every recorded
    output below the operands that is not an input becomes a failure. Raises ManifestError where no manifest is
    found."""
    if verify_with is not None:
        manifests = {os.path.abspath(verify_with): None}
    else:
        manifests = {}
        for path in paths:
            path = os.fspath(path)
            operand = path[1:] if path.startswith("@") else path
            found = _manifest.find_for(operand)
            if found is None:
                raise ManifestError("no manifest found for %s in its directory or above (--verify-with FILE names "
                                    "one)" % shown(operand))
            manifests[found] = None
    expected: Dict[str, Record] = {}
    for manifest in manifests:
        expected.update(_manifest.by_place(_manifest.read(manifest, "transform", must_exist=True), manifest))
    for conversion in conversions:
        record = expected.pop(conversion.source, None)
        if conversion.action == _plan.FAIL:
            continue
        if record is None:
            conversion.refuse("is not in the manifest")
            continue
        conversion.expected = record
        if record.get("result") == COPIED and conversion.copy_target:
            conversion.action = _plan.COPY
    below = [os.path.abspath(os.fspath(p)) for p in paths if not os.fspath(p).startswith("@")]
    missing = [place for place in expected
               if any(place == top or place.startswith(top.rstrip(os.sep) + os.sep) for top in below)]
    start = len(conversions)
    return [_plan.Conversion(start + i, place, place, None, _plan.FAIL, "is in the manifest but was not found")
            for i, place in enumerate(sorted(missing))]


def _relative(path: str, directory: str) -> str:
    """`path` relative to `directory` (both absolute and normal): cut where it lies below, as most do."""
    if path.startswith(directory) and path[len(directory):len(directory) + 1] == os.sep:
        return path[len(directory) + 1:]
    return os.path.relpath(path, directory)


def _record(report: FileReport, manifest_directory: str, settings: Settings) -> Record:
    record = {"input": report.source, "output": report.target,
              "path": _relative(report.target, manifest_directory), "result": report.status,
              "reason": report.message, "type": report.type, "types": settings["types"],
              "pipeline": settings["pipeline"], "input_size": report.bytes_in,
              "input_mtime_ns": report.input_mtime_ns, "input_sha256": report.sha256}
    if report.status in _manifest.WRITTEN_RESULTS:
        record.update(output_size=report.bytes_out, output_mtime_ns=report.output_mtime_ns)
        if report.output_sha256:
            record["output_sha256"] = report.output_sha256
    return record


def convert(paths: Sequence[str], direction: Union[Direction, str] = Direction.TRANSFORM, types: str = "123",
            pipeline: Union[novrek.Pipeline, str] = novrek.Pipeline.LAYERED, output_dir: Optional[str] = None,
            client: Optional[distributed.Client] = None, local_workers: Optional[int] = None,
            files_per_task: Optional[int] = None, manifest: Optional[str] = None, verify: bool = False,
            verify_with: Optional[str] = None, progress: Optional[TextIO] = None) -> Summary:
    """Converts every file the paths name (files, directories, "@LIST") on a Dask cluster and returns the
    Summary. `direction` is Direction.TRANSFORM (with `types` as the programs' first argument and `pipeline`
    Pipeline.LAYERED for novrek's bytes or FAST for novrekf's) or RESTORE (with `verify`, each restored file is
    checked against the transform's manifest: `verify_with`, else the nearest above each path). `manifest` is
    where this run's manifest goes (default: MANIFEST_NAME at the top of `output_dir`, or in the current
    directory). `client` is a distributed.Client; None starts a local cluster of `local_workers` processes
    (default: one per core) for this call alone. `progress` is a text stream for a progress line (None: no
    line). Raises ValueError for an unknown direction, bad types or pipeline; OSError for a list that cannot
    be read; ManifestError for a manifest that cannot be read or written, or a file at its place that is not
    one; WorkerError for workers that cannot convert. All but the last before anything is written."""
    chosen = _direction(direction)
    settings = _settings(chosen, types, pipeline)
    plan = _plan_run(list(paths), chosen, output_dir, manifest, verify, verify_with)
    if client is None:
        with local_cluster(local_workers or default_worker_count()) as cluster, connect(cluster) as own:
            return _run(own, plan, settings, files_per_task, progress)
    return _run(client, plan, settings, files_per_task, progress)


@dataclasses.dataclass
class _Plan:
    """A run decided: its conversions, and what it found before them."""

    direction: Direction
    conversions: List[_plan.Conversion]
    output_dir: Optional[str]
    manifest: str
    earlier: List[Record]
    """The records of the manifest at this run's manifest's place."""
    listings: "_plan._Listings"
    started_ns: int


def _plan_run(paths: List[str], direction: Direction, output_dir: Optional[str], manifest: Optional[str], verify: bool,
              verify_with: Optional[str]) -> _Plan:
    started_ns = time.time_ns()
    if output_dir is not None:
        output_dir = os.path.abspath(output_dir)
    manifest = os.path.abspath(manifest or os.path.join(output_dir or os.getcwd(), MANIFEST_NAME))
    earlier = _manifest.read(manifest, direction)
    if not os.path.isdir(os.path.dirname(manifest)) and os.path.dirname(manifest) != output_dir:
        raise ManifestError("cannot write the manifest %s: its directory does not exist" % shown(manifest))
    found, listed = _plan.find_entries(paths, output_dir, [manifest])
    conversions = _plan.name_outputs(found, direction, output_dir)
    _plan.refuse_collisions(conversions)
    missing = _verification(conversions, paths, verify_with) if verify else []
    listings = _plan.claim_outputs(conversions, _manifest.by_input_and_output(earlier), listed)
    return _Plan(direction, conversions + missing, output_dir, manifest, earlier, listings, started_ns)


def _remove_temporaries(conversions: List[_plan.Conversion], older_than_ns: int,
                        listings: Optional[_plan._Listings] = None) -> int:
    removed = 0
    for path in _plan.stale_temporaries(conversions, older_than_ns, listings):
        try:
            os.unlink(path)
            removed += 1
        except OSError:
            pass
    return removed


def _run(client: distributed.Client, plan: _Plan, settings: Settings, files_per_task: Optional[int],
         progress: Optional[TextIO]) -> Summary:
    check_workers(client)
    if plan.output_dir is not None:
        os.makedirs(plan.output_dir, exist_ok=True)
    removed = _remove_temporaries(plan.conversions, plan.started_ns, plan.listings)

    work = [c for c in plan.conversions if c.action != _plan.FAIL]
    threads: int = sum(cast(Any, client).nthreads().values())
    size = files_per_task or _files_per_task(len(work), threads)
    tasks = [work[i:i + size] for i in range(len(work))[::size]]
    topic = "novrek.dask-" + uuid.uuid4().hex
    packed = [pickle.dumps(task, protocol=pickle.HIGHEST_PROTOCOL) for task in tasks]
    count = len(tasks)
    futures: List[distributed.Future] = cast(Any, client).map(
        _task, [topic] * count, range(count), [plan.direction] * count, packed, [settings] * count, pure=False)
    task_of = {future.key: task for future, task in zip(futures, tasks)}

    # The manifest's lines are made while the other tasks run.
    directory = os.path.dirname(plan.manifest)
    reports: Dict[int, FileReport] = {}
    lines: Dict[int, str] = {}
    line = _Progress(plan.direction, len(work), progress)
    for future in _untyped.as_completed(futures):
        try:
            done = pickle.loads(future.result())
        except Exception as error:  # a task lost for good (its workers killed again and again), or broken
            done = [(c.index, FileReport(c.source, c.target, FAILED, "the task failed: %s: %s" % (
                type(error).__name__, error), 0, 0)) for c in task_of[future.key]]
        for index, report in done:
            reports[index] = report
            lines[index] = _manifest.line(_record(report, directory, settings))
        line.add(done)
    line.end()
    attempts: Dict[int, int] = {}
    for _, number in client.get_events(topic):
        attempts[number] = attempts.get(number, 0) + 1
    retried = sum(1 for count in attempts.values() if count > 1)
    if retried:  # every task has ended: what a killed one left is nobody's now
        removed += _remove_temporaries(plan.conversions, time.time_ns())

    files = []
    for conversion in plan.conversions:
        report = reports.get(conversion.index)
        if report is None:
            report = FileReport(conversion.source, conversion.target, FAILED, conversion.message, 0, 0)
            lines[conversion.index] = _manifest.line(_record(report, directory, settings))
        files.append(report)
    summary = Summary(plan.direction, files, retried, removed, plan.manifest)
    _manifest.write(plan.manifest, plan.direction, novrek.__version__,
                    _kept_records(plan, files) + [lines[conversion.index] for conversion in plan.conversions])
    return summary


def _kept_records(plan: _Plan, files: List[FileReport]) -> List[str]:
    """The lines of the earlier records that still hold: those of inputs and outputs this run did not touch,
    and those of outputs it touched but neither wrote nor removed (an input that failed this time keeps the
    output it was converted to before, as this command's)."""
    if not plan.earlier:
        return []
    touched = {output for conversion in plan.conversions for output in conversion.outputs()}
    touched.update(conversion.source for conversion in plan.conversions)
    written = {report.target for report in files if report.status in _manifest.WRITTEN_RESULTS}
    kept = []
    for record in plan.earlier:
        if record["input"] in touched or record["output"] in touched:
            if record["output"] in written or record.get("result") not in _manifest.WRITTEN_RESULTS:
                continue
            try:
                if not _plan.output_matches(record, os.lstat(record["output"])):
                    continue
            except OSError:
                continue
        kept.append(_manifest.line(record))
    return kept


def write_summary_json(summary: Summary, path: str) -> None:
    """The summary as JSON into `path` ("-": standard output), whole or not at all."""
    text = json.dumps(summary.as_json(), indent=1) + "\n"
    if path == "-":
        sys.stdout.write(text)
        return
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w", encoding="utf-8", errors="surrogateescape") as out:
        out.write(text)
    os.replace(temporary, path)
