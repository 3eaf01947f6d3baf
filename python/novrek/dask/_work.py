"""What a worker does with the conversions of a task: each input converted by the library (the programs' bytes
and file handling), copied through, skipped or left alone, its SHA-256 taken, and, restoring with --verify,
the restored file checked against the transform's record. Each file's failure fails that file alone."""

import dataclasses
import errno
import hashlib
import os
import stat
from typing import Any, Dict, Iterator, List, Optional, Tuple

import novrek
from novrek.dask._plan import CONVERT, COPY, LEAVE, Conversion, Record, shown, temporary_name



class Status(novrek._StrEnum):
    """What became of an input. Each member equals its str, which the manifest and the JSON summary hold."""

    CONVERTED = "converted"
    """Converted by the library: the programs' bytes."""
    COPIED = "copied"
    """Passed through unchanged under its own name, under an output directory."""
    LEFT_ALONE = "left alone"
    """Not converted, nothing written: not English, not transformed, or named for the other direction."""
    SKIPPED = "skipped"
    """Its output, this command's, was written by an earlier run from the input as it is now."""
    FAILED = "failed"
    """Refused before any work, or failed on its worker, as the message says."""


CONVERTED, COPIED, LEFT_ALONE, SKIPPED, FAILED = (Status.CONVERTED, Status.COPIED, Status.LEFT_ALONE, Status.SKIPPED,
                                                  Status.FAILED)
STATUSES = tuple(Status)

Settings = Dict[str, Optional[str]]
"""The decisions a run asks, as the workers take them and the manifest records them: "types" and "pipeline",
both None when restoring."""

_LEFT_ALONE_RESULTS = (novrek.Result.NOT_ENGLISH, novrek.Result.NOT_TRANSFORMED)
_READ_SIZE = 1 << 20


@dataclasses.dataclass(frozen=True)
class FileReport:
    """What became of one input."""

    source: str
    """The input's absolute path."""
    target: str
    """The output's absolute path: the file written (or kept, when skipped), else where it would have gone."""
    status: Status
    """CONVERTED, COPIED (passed through unchanged under an output directory), LEFT_ALONE, SKIPPED (its
    output, this command's, is up to date) or FAILED."""
    message: str
    """Why it was left alone or failed, in the programs' words where they have some; empty otherwise."""
    bytes_in: int
    """The input's size."""
    bytes_out: int
    """The output's size (of the existing one when skipped); 0 when nothing was written."""
    type: Optional[int] = None
    """The conversion type of a transformed output, 1 to 3."""
    sha256: str = ""
    """The SHA-256 of the input, in hexadecimal, where it was read."""
    input_mtime_ns: int = 0
    output_mtime_ns: int = 0
    output_sha256: str = ""
    """restore --verify: the SHA-256 of the restored file, which matched the manifest."""


class _Reader:
    """Reads files whole in pieces into one buffer: hashes, copies."""

    def __init__(self) -> None:
        self.buffer = bytearray(_READ_SIZE)
        self.view = memoryview(self.buffer)

    def pieces(self, path: str) -> Iterator[memoryview]:
        descriptor = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        try:
            while True:
                got = os.readv(descriptor, [self.buffer])
                if not got:
                    return
                yield self.view[:got]
        finally:
            os.close(descriptor)

    def sha256(self, path: str) -> Tuple[int, str]:
        digest, size = hashlib.sha256(), 0
        for piece in self.pieces(path):
            digest.update(piece)
            size += len(piece)
        return size, digest.hexdigest()


def _sync_directory(directory: str) -> None:
    descriptor = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _create(directory: str, replacing: bool) -> Tuple[int, Optional[str]]:
    """(descriptor, temporary name): a new output is an unnamed file where the file system has them, so that
    nothing of it is left however the worker ends; a replacement has a temporary name beside the output."""
    if not replacing and hasattr(os, "O_TMPFILE"):
        try:
            return os.open(directory, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o600), None
        except OSError as error:
            if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                raise
    for _ in range(100):
        name = temporary_name(directory)
        try:
            return os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600), name
        except FileExistsError:
            continue
    raise OSError(errno.EEXIST, "no free temporary name")


def _link_unnamed(descriptor: int, target: str) -> None:
    """Gives an unnamed file its name: linkat through /proc with AT_SYMLINK_FOLLOW (which os.link passes only
    with a directory descriptor)."""
    descriptors = os.open("/proc/self/fd", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.link(str(descriptor), target, src_dir_fd=descriptors, follow_symlinks=True)
    finally:
        os.close(descriptors)


def copy_file(reader: _Reader, source: str, source_status: os.stat_result, target: str) -> str:
    """Copies `source` to `target` whole or not at all, with its mode and times, and returns its SHA-256. An
    existing target (this command's, as the plan checked) is replaced after the data is on the disk."""
    directory = os.path.dirname(target)
    replacing = os.path.lexists(target)
    descriptor, temporary = _create(directory, replacing)
    digest = hashlib.sha256()
    try:
        for piece in reader.pieces(source):
            digest.update(piece)
            while piece:
                piece = piece[os.write(descriptor, piece):]
        os.fchmod(descriptor, stat.S_IMODE(source_status.st_mode))
        os.utime(descriptor, ns=(source_status.st_atime_ns, source_status.st_mtime_ns))
        if temporary is None:
            # A name that appeared since the plan looked is not this command's: it is not written over.
            _link_unnamed(descriptor, target)
        else:
            os.fsync(descriptor)
            os.rename(temporary, target)
            temporary = None
            _sync_directory(directory)
    finally:
        os.close(descriptor)
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass
    return digest.hexdigest()


def _unchanged(record: Record, status: os.stat_result, settings: Settings) -> bool:
    """Whether an input may still be as a record saw it: its size and time, and the same decisions asked."""
    return (record.get("input_size") == status.st_size and record.get("input_mtime_ns") == status.st_mtime_ns
            and record.get("types") == settings.get("types") and record.get("pipeline") == settings.get("pipeline"))


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


class _Conversion:
    """One input on its worker."""

    def __init__(self, conversion: Conversion, direction: str, settings: Settings, reader: _Reader) -> None:
        self.job = conversion
        self.direction = direction
        self.settings = settings
        self.reader = reader
        self.status: Optional[os.stat_result] = None
        self.sha256 = ""

    @property
    def input_status(self) -> os.stat_result:
        """The input's status, which run takes first."""
        if self.status is None:
            raise AssertionError("the input's status is taken before anything else")
        return self.status

    def report(self, status: Status, message: str = "", target: Optional[str] = None, bytes_out: int = 0,
               **fields: Any) -> FileReport:
        source_status = self.status
        regular = source_status is not None and stat.S_ISREG(source_status.st_mode)
        return FileReport(self.job.source, target or self.job.target, status, message,
                          source_status.st_size if source_status is not None and regular else 0, bytes_out,
                          sha256=self.sha256, input_mtime_ns=source_status.st_mtime_ns if source_status else 0,
                          **fields)

    def run(self) -> FileReport:
        job = self.job
        try:
            self.status = os.stat(job.source)
        except OSError as error:
            return self.report(FAILED, "cannot open: %s" % error.strerror)
        if job.action == LEAVE:
            report = self.report(LEFT_ALONE, job.message)
            return self.verified(report, job.source, removable=False) if stat.S_ISREG(self.status.st_mode) else report
        if not stat.S_ISREG(self.status.st_mode):
            return self.report(LEFT_ALONE, "is not a regular file")
        skipped = self.skipped()
        if skipped is not None:
            return skipped
        if not self.sha256:
            self.sha256 = self.reader.sha256(job.source)[1]
        if job.copy_target:
            os.makedirs(os.path.dirname(job.copy_target), exist_ok=True)
        if job.action == COPY:
            return self.copied(job.message)
        return self.converted()

    def skipped(self) -> Optional[FileReport]:
        """The report of an input whose output, this command's, was written from the input as it is now."""
        for output, record in self.job.records.items():
            if not _unchanged(record, self.input_status, self.settings):
                continue
            if not self.sha256:
                self.sha256 = self.reader.sha256(self.job.source)[1]
            if record.get("input_sha256") == self.sha256:
                return self.report(SKIPPED, target=output, bytes_out=record.get("output_size", 0),
                                   type=record.get("type"), output_mtime_ns=record.get("output_mtime_ns", 0),
                                   output_sha256=record.get("output_sha256", ""))
        return None

    def remove_stale(self, written: Optional[str]) -> None:
        """Removes this command's earlier outputs of the input other than the one now written: they were made
        from an older input."""
        for output in self.job.records:
            if output != written:
                _remove(output)

    def copied(self, message: str) -> FileReport:
        job, target = self.job, self.job.copy_target
        if target is None:
            raise AssertionError("a file is copied through only under an output directory")
        self.remove_stale(target)
        digest = copy_file(self.reader, job.source, self.input_status, target)
        if digest != self.sha256:
            _remove(target)
            return self.report(FAILED, "changed while it was copied")
        written = os.stat(target)
        report = self.report(COPIED, message, target=target, bytes_out=written.st_size,
                             output_mtime_ns=written.st_mtime_ns)
        return self.verified(report, target)

    def converted(self) -> FileReport:
        job = self.job
        record = job.records.get(job.target)
        if record is not None:
            # The library replaces no file that its owner may not write; this one is this command's own, made
            # from an older input (whose mode it took), and is replaced.
            mode = os.lstat(job.target).st_mode
            if not mode & stat.S_IWUSR:
                os.chmod(job.target, stat.S_IMODE(mode) | stat.S_IWUSR)
        if self.direction == "transform":
            types, pipeline = self.settings["types"], self.settings["pipeline"]
            if types is None or pipeline is None:
                raise AssertionError("a transform's settings name its types and its pipeline")
            outcome = novrek.transform_file(job.source, job.target, types, pipeline)
        else:
            outcome = novrek.restore_file(job.source, job.target)
        if outcome.result in _LEFT_ALONE_RESULTS:
            if job.copy_target:
                return self.copied(outcome.message)
            self.remove_stale(None)
            return self.verified(self.report(LEFT_ALONE, outcome.message), job.source, removable=False)
        if not outcome.converted:
            return self.report(FAILED, outcome.message)
        self.remove_stale(job.target)
        after = os.stat(job.source)
        if (after.st_size, after.st_mtime_ns) != (self.input_status.st_size, self.input_status.st_mtime_ns):
            _remove(job.target)
            return self.report(FAILED, "changed while it was converted")
        descriptor = os.open(job.target, os.O_RDONLY | os.O_CLOEXEC)
        try:
            written = os.fstat(descriptor)
            type = os.read(descriptor, 1)[0] if self.direction == "transform" else None  # the header's first byte
        finally:
            os.close(descriptor)
        report = self.report(CONVERTED, target=job.target, bytes_out=written.st_size, type=type,
                             output_mtime_ns=written.st_mtime_ns)
        return self.verified(report, job.target)

    def verified(self, report: FileReport, path: str, removable: bool = True) -> FileReport:
        """restore --verify: the report, where the file it leaves at `path` is the one the transform recorded;
        else a failure, the restored or copied file removed."""
        expected = self.job.expected
        if expected is None:
            return report
        size, digest = self.reader.sha256(path)
        if size == expected.get("input_size") and digest == expected.get("input_sha256"):
            return dataclasses.replace(report, output_sha256=digest)
        if removable:
            _remove(path)
        return dataclasses.replace(report, status=FAILED, bytes_out=0, message=(
            "does not match the manifest: %d bytes with SHA-256 %s where %s bytes with SHA-256 %s were recorded%s"
            % (size, digest, expected.get("input_size"), expected.get("input_sha256"),
               "; the file written was removed" if removable else "")))


def run_conversions(direction: str, conversions: List[Conversion], settings: Settings) -> List[Tuple[int, FileReport]]:
    """A task's conversions one after the other, as (index, report)."""
    reader = _Reader()
    reports = []
    for conversion in conversions:
        if conversion.action not in (CONVERT, COPY, LEAVE):
            continue
        work = _Conversion(conversion, direction, settings, reader)
        try:
            report = work.run()
        except OSError as error:
            reason = error.strerror or str(error)
            report = work.report(FAILED, "%s: %s" % (shown(os.fsdecode(error.filename)), reason)
                                 if error.filename else reason)
        except Exception as error:  # one file's surprise fails that file, not the task's others
            report = work.report(FAILED, "%s: %s" % (type(error).__name__, error))
        reports.append((conversion.index, report))
    return reports
