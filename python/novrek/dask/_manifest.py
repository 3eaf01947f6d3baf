"""The manifest: one JSON object a line, the first saying what the file is, then one record an input of the runs
that wrote it. It tells a rerun which outputs are this command's, and tells restore --verify what every
restored file must be.

Paths are file names as the file system holds them, decoded with the surrogate escape (a byte that is not
UTF-8 is written as a \\udcXX escape, which reads back as the same byte); "path" is the output's path
relative to the manifest's directory, so that a tree moved with its manifest can still be verified.
"""

import json
import os
from typing import Dict, Iterable, List, Optional, Tuple

from novrek.dask._plan import MANIFEST_NAME, Record, temporary_name

FORMAT = "novrek.dask manifest"
VERSION = 1

# The results whose output is on disk as recorded: the files a rerun may skip and a restore may verify.
WRITTEN_RESULTS = ("converted", "copied", "skipped")


class ManifestError(Exception):
    """A manifest that cannot be read or written, or a file at its place that is not a manifest."""


def _header(direction: str, version: str) -> Record:
    return {"format": FORMAT, "version": VERSION, "direction": direction, "novrek": version}


def read(path: str, direction: str, must_exist: bool = False) -> List[Record]:
    """The records of the manifest at `path`, written by runs in `direction`: none where there is no file
    (unless `must_exist`). Raises ManifestError for a file that is not a manifest, so that it is neither
    trusted nor written over, and for one of the other direction, so that a restore never replaces the
    record of a transform."""
    try:
        with open(path, encoding="ascii") as lines:
            first = lines.readline()
            try:
                header = json.loads(first)
            except ValueError:
                header = None
            if not isinstance(header, dict) or header.get("format") != FORMAT:
                raise ManifestError("%s exists and is not a manifest of novrek.dask" % path)
            if header.get("version") != VERSION:
                raise ManifestError("%s is a manifest of version %r, not %d" % (path, header.get("version"), VERSION))
            if header.get("direction") != direction:
                raise ManifestError("%s is the manifest of a %s run, not of a %s run" % (
                    path, header.get("direction"), direction))
            records = []
            for number, line in enumerate(lines, 2):
                try:
                    record = json.loads(line)
                except ValueError as error:
                    raise ManifestError("%s, line %d: %s" % (path, number, error)) from None
                if isinstance(record, dict) and isinstance(record.get("input"), str) \
                        and isinstance(record.get("output"), str):
                    records.append(record)
            return records
    except FileNotFoundError:
        if must_exist:
            raise ManifestError("%s: no such manifest" % path) from None
        return []
    except UnicodeDecodeError:
        raise ManifestError("%s exists and is not a manifest of novrek.dask" % path) from None
    except OSError as error:
        raise ManifestError("cannot read the manifest %s: %s" % (path, error.strerror)) from None


def by_input_and_output(records: Iterable[Record]) -> Dict[Tuple[str, str], Record]:
    """The records of written outputs, by (input, output)."""
    return {(record["input"], record["output"]): record for record in records
            if record.get("result") in WRITTEN_RESULTS}


def by_place(records: Iterable[Record], manifest: str) -> Dict[str, Record]:
    """The records of written outputs by where their output is now: the manifest's directory joined with
    their relative path."""
    directory = os.path.dirname(os.path.abspath(manifest))
    return {os.path.normpath(os.path.join(directory, record["path"])): record for record in records
            if record.get("result") in WRITTEN_RESULTS and isinstance(record.get("path"), str)}


def find_for(operand: str) -> Optional[str]:
    """The manifest nearest above an operand: in its directory (a directory's own for a directory), else in
    the directories above it."""
    directory = os.path.abspath(operand)
    if not os.path.isdir(directory):
        directory = os.path.dirname(directory)
    while True:
        candidate = os.path.join(directory, MANIFEST_NAME)
        if os.path.isfile(candidate):
            return candidate
        parent = os.path.dirname(directory)
        if parent == directory:
            return None
        directory = parent


def line(record: Record) -> str:
    """A record as its line of the manifest."""
    return json.dumps(record) + "\n"


def write(path: str, direction: str, version: str, lines: Iterable[str]) -> None:
    """Writes the manifest of `lines` (each made by line()) whole or not at all: into a temporary file beside
    it, flushed to the disk, then renamed onto its name. Raises ManifestError."""
    path = os.path.abspath(path)
    directory = os.path.dirname(path)
    # A temporary's name, which no walk takes for an input and a later run removes if this one is killed.
    temporary = temporary_name(directory)
    try:
        out = open(temporary, "x", encoding="ascii")
    except OSError as error:
        raise ManifestError("cannot write the manifest %s: %s" % (path, error.strerror)) from None
    try:
        with out:
            out.write(line(_header(direction, version)))
            out.writelines(lines)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
        descriptor = os.open(directory, os.O_RDONLY)
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)
    except OSError as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise ManifestError("cannot write the manifest %s: %s" % (path, error.strerror)) from None

