"""What a run will do, decided on the client before any task: the inputs that the paths name, where each one's
output goes, and the inputs refused before any work (collisions, outputs that are not this command's).

Nothing here writes; everything here reads only names and file status, so a plan of a large tree costs a walk.
"""

import dataclasses
import os
import re
import secrets
import stat
import string
from typing import Any, Dict, FrozenSet, Iterator, List, Optional, Tuple

import novrek

SUFFIX = ".nvx"
"""The suffix of transformed files: NAME becomes NAME.nvx, and NAME.nvx becomes NAME again."""

MANIFEST_NAME = ".novrek-manifest.jsonl"
"""The manifest's default name, at the top of the output directory or in the current directory."""

Record = Dict[str, Any]
"""One record of a manifest: a JSON object."""


class Direction(novrek._StrEnum):
    """Which way a run converts. Each member equals its str, which the manifest holds."""

    TRANSFORM = "transform"
    """Text to transformed files: NAME to NAME.nvx."""
    RESTORE = "restore"
    """Transformed files back to their text: NAME.nvx to NAME."""

# The library's temporary outputs: ".novrek-" and six letters or digits. A task killed while replacing a file
# leaves one; they are never inputs, and a run removes those older than itself (see stale_temporaries).
_TEMPORARY = re.compile(r"\.novrek-[A-Za-z0-9]{6}\Z")

# What a planned conversion does on its worker.
CONVERT = "convert"  # transform (or restore) the input; under an output directory, copy it where it is left alone
COPY = "copy"        # copy the input through unchanged under its own name (under an output directory)
LEAVE = "leave"      # nothing to write: left alone in place, with the message
FAIL = "fail"        # refused before any work, with the message


def split(path: str) -> Tuple[str, str]:
    """(directory, name) of an absolute, normal path: os.path.split at a fraction of its cost, which counts
    when a plan splits every path of a large tree several times."""
    directory, _, name = path.rpartition("/")
    return directory or "/", name


def join(directory: str, name: str) -> str:
    """os.path.join of a directory and a name, cheaply."""
    return directory + name if directory.endswith("/") else directory + "/" + name


def temporary_name(directory: str) -> str:
    """A fresh name for a temporary file in `directory`, of the form that walks skip and runs remove."""
    return join(directory, ".novrek-" + "".join(secrets.choice(string.ascii_letters + string.digits)
                                                for _ in range(6)))


def is_temporary(name: str) -> bool:
    """Whether a file name is that of a temporary output of the library or of this command."""
    return _TEMPORARY.match(name) is not None


@dataclasses.dataclass
class Conversion:
    """One input and what the run does with it."""

    index: int
    source: str
    """The input's absolute path."""
    target: str
    """Where its converted output goes (absolute): NAME.nvx, or NAME restored."""
    copy_target: Optional[str]
    """Under an output directory, where the input goes when it is copied through under its own name."""
    action: str
    """CONVERT, COPY, LEAVE or FAIL."""
    message: str = ""
    """Why it is left alone or refused."""
    records: Dict[str, Record] = dataclasses.field(default_factory=dict)
    """The earlier manifest's records of this input's outputs that exist and are this command's, by path."""
    expected: Optional[Record] = None
    """restore --verify: the transform's record of this input, which its restored file must match."""

    def outputs(self) -> List[str]:
        """Every path this conversion may write."""
        if self.action == CONVERT:
            return [self.target] + ([self.copy_target] if self.copy_target else [])
        if self.action == COPY and self.copy_target:
            return [self.copy_target]
        return []

    def refuse(self, message: str) -> None:
        self.action, self.message = FAIL, message


def shown(path: str) -> str:
    """A path as a message shows it: as it is where every character prints, else quoted as a shell's $'...'
    with escapes, so that a name holding a line feed or an escape byte can neither split nor colour a line."""
    if path.isprintable() and not any(0xDC80 <= ord(c) <= 0xDCFF for c in path):
        return path
    parts = []
    for character in path:
        code = ord(character)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8, kept by the surrogate escape
            parts.append("\\x%02x" % (code - 0xDC00))
        elif character in "\\'":
            parts.append("\\" + character)
        elif character.isprintable():
            parts.append(character)
        elif character in "\n\t\r":
            parts.append({"\n": "\\n", "\t": "\\t", "\r": "\\r"}[character])
        elif code < 0x100:
            parts.append("\\x%02x" % code)
        else:
            parts.append("\\u%04x" % code)
    return "$'" + "".join(parts) + "'"


@dataclasses.dataclass
class _Found:
    """An entry of the operands before its output is named: its path, its place relative to the mirror's top,
    and, for an entry that is not an input, the action and message it takes."""

    source: str
    relative: str
    action: str = CONVERT
    message: str = ""


def read_path_list(path: str) -> List[str]:
    """The paths of a @MANIFEST operand: one a line; blank lines and lines beginning with '#' are skipped."""
    with open(path, encoding="utf-8", errors="surrogateescape") as lines:
        return [line.rstrip("\r\n") for line in lines if line.strip() and not line.startswith("#")]


class _Walk:
    """Every file below the directories given, sorted by name at each level, subdirectories after the files
    beside them. A link to a directory is not followed, so that no loop of links can trap the walk; a
    directory that cannot be read, or a link that leads nowhere, fails that entry alone. Temporaries, the
    manifests and the output directory (where it lies inside a walked tree) are not entries at all."""

    def __init__(self, excluded_directory: Optional[os.stat_result], excluded_files: List[str]):
        self.listed: Dict[str, FrozenSet[str]] = {}
        """The names in every directory walked, each listed once."""
        self._excluded_directory = excluded_directory
        self._excluded_files = set(excluded_files)
        self._excluded_names = {os.path.basename(path) for path in excluded_files} | {MANIFEST_NAME}

    def _not_an_entry(self, entry: "os.DirEntry[str]") -> bool:
        if entry.name in self._excluded_names:
            return entry.name == MANIFEST_NAME or os.path.abspath(entry.path) in self._excluded_files
        return is_temporary(entry.name)

    def below(self, directory: str, relative: str) -> Iterator[_Found]:
        try:
            with os.scandir(directory) as listing:
                entries = sorted(listing, key=lambda entry: entry.name)
        except OSError as error:
            yield _Found(directory, relative, FAIL, "cannot read the directory: %s" % error.strerror)
            return
        self.listed[directory] = frozenset(entry.name for entry in entries)
        subdirectories = []
        for entry in entries:
            if self._not_an_entry(entry):
                continue
            place = relative + "/" + entry.name if relative else entry.name
            try:
                if entry.is_dir(follow_symlinks=False):
                    subdirectories.append((entry.path, place))
                    continue
                if entry.is_file(follow_symlinks=False):  # the listing's own type, without a stat
                    yield _Found(entry.path, place)
                    continue
                status = os.stat(entry.path)  # through a link: what the conversion would read
            except OSError as error:
                yield _Found(entry.path, place, FAIL, "cannot open: %s" % error.strerror)
                continue
            if stat.S_ISDIR(status.st_mode):
                yield _Found(entry.path, place, LEAVE, "is a link to a directory, which is not followed")
            elif not stat.S_ISREG(status.st_mode):
                yield _Found(entry.path, place, LEAVE, "is not a regular file")
            else:
                yield _Found(entry.path, place)
        for path, place in subdirectories:
            if self._excluded_directory is not None:
                try:
                    if os.path.samestat(os.stat(path), self._excluded_directory):
                        continue
                except OSError:
                    pass  # the walk below reports it
            yield from self.below(path, place)


def _operand_entries(walk: _Walk, path: str, relative: str) -> Iterator[_Found]:
    """A file, or every file below a directory, with `relative` its place (or the directory's) in the mirror."""
    absolute = os.path.abspath(path)
    if os.path.isdir(absolute):
        yield from walk.below(absolute, relative)
    else:
        yield _Found(absolute, relative)


def _listed_entries(walk: _Walk, listing: List[str], mirrored: bool) -> Iterator[_Found]:
    """The entries of a path list: a relative path keeps its place from the current directory, an absolute one
    its place from the directory common to the list's absolute paths. Where they are `mirrored` under an
    output directory, a relative path that leads out of the current directory could not stay inside the
    mirror, and fails."""
    absolute = [os.path.dirname(os.path.normpath(entry)) for entry in listing if os.path.isabs(entry)]
    common = os.path.commonpath(absolute) if absolute else None
    for entry in listing:
        if os.path.isabs(entry):
            yield from _operand_entries(walk, entry, os.path.relpath(os.path.normpath(entry), common))
            continue
        relative = os.path.normpath(entry)
        if mirrored and (relative == ".." or relative.startswith(".." + os.sep)):
            yield _Found(os.path.abspath(entry), relative, FAIL,
                         "lies outside the current directory, so it has no place below the output directory")
            continue
        yield from _operand_entries(walk, entry, "" if relative == "." else relative)


def _directories_of_one_name(paths: List[str]) -> Dict[str, str]:
    """The directory operands that would be mirrored under one name (p/a and q/a, both as a), each with the
    reason it fails: their trees would merge, and the way back could not part them."""
    by_name: Dict[str, List[str]] = {}
    for path in paths:
        path = os.fspath(path)
        if not path.startswith("@") and os.path.isdir(path):
            absolute = os.path.abspath(path)
            sharing = by_name.setdefault(os.path.basename(absolute), [])
            if absolute not in [os.path.abspath(other) for other in sharing]:
                sharing.append(path)
    reasons = {}
    for name, sharing in by_name.items():
        if len(sharing) > 1:
            for path in sharing:
                others = ", ".join(shown(os.path.abspath(other)) for other in sharing if other is not path)
                reasons[path] = ("would be mirrored under the name %s as %s would: list them with absolute paths "
                                 "in a @LIST to keep their places apart" % (shown(name), others))
    return reasons


def find_entries(paths: List[str], excluded_directory: Optional[str],
                 excluded_files: List[str]) -> Tuple[List[_Found], Dict[str, FrozenSet[str]]]:
    """Every entry the operands name, each input once (the first time it is named), in order, and the names in
    every directory walked. Raises OSError for a path list that cannot be read."""
    excluded = None
    if excluded_directory is not None:
        try:
            excluded = os.stat(excluded_directory)
        except OSError:
            pass
    walk = _Walk(excluded, excluded_files)
    found, seen = [], set()
    shared = _directories_of_one_name(paths) if excluded_directory is not None else {}
    for path in paths:
        path = os.fspath(path)
        if path.startswith("@"):
            entries = _listed_entries(walk, read_path_list(path[1:]), excluded_directory is not None)
        elif path in shared:
            entries = iter([_Found(os.path.abspath(path), os.path.basename(os.path.abspath(path)), FAIL, shared[path])])
        else:
            entries = _operand_entries(walk, path, os.path.basename(os.path.abspath(path)))
        for entry in entries:
            if entry.source not in seen:
                seen.add(entry.source)
                found.append(entry)
    return found, walk.listed


def _names(name: str, direction: str) -> Tuple[Optional[str], str]:
    """(the converted output's name, or None where the input is passed through; the message when it is)."""
    if direction == "transform":
        if name.endswith(SUFFIX):
            return None, "already has the %s suffix" % SUFFIX
        return name + SUFFIX, ""
    if not name.endswith(SUFFIX) or name == SUFFIX:
        return None, "has no %s suffix" % SUFFIX
    return name[:-len(SUFFIX)], ""


def name_outputs(found: List[_Found], direction: str, output_dir: Optional[str]) -> List[Conversion]:
    """The conversions of the entries: each output beside its input, or at its place under the output
    directory, where a file passed through is copied under its own name."""
    conversions = []
    for index, entry in enumerate(found):
        directory, name = split(entry.source)
        copy_target = None
        if output_dir is not None:
            place, _, placed_name = entry.relative.rpartition("/")
            directory = os.path.normpath(join(output_dir, place)) if place else output_dir
            name = placed_name or name
            copy_target = join(directory, name)
        converted_name, passed_message = _names(name, direction)
        target = join(directory, converted_name) if converted_name else (copy_target or entry.source)
        action, message = entry.action, entry.message
        if action == CONVERT and converted_name is None:
            action, message = (COPY if copy_target else LEAVE), passed_message
        conversions.append(Conversion(index, entry.source, target, copy_target, action, message))
    return conversions


class _Places:
    """Paths compared as the file system sees them: a directory that exists by its device and inode, one that
    does not exist yet by its parent's key and its name; each directory looked at once."""

    def __init__(self) -> None:
        self._directories: Dict[str, object] = {}

    def _directory(self, directory: str) -> object:
        resolved = self._directories.get(directory)
        if resolved is None:
            try:
                status = os.stat(directory)
                resolved = (status.st_dev, status.st_ino)
            except OSError:
                parent, name = split(directory)
                resolved = (self._directory(parent), name) if parent != directory else directory
            self._directories[directory] = resolved
        return resolved

    def key(self, path: str) -> Tuple[object, str]:
        directory, name = split(path)
        return self._directory(directory), name


def refuse_collisions(conversions: List[Conversion]) -> None:
    """Fails every conversion that would write an output that another one may write too, naming the others,
    and every one whose input is another's output, and that other. A file left alone in place that is another
    input's output is that output, not an input: it leaves the list of inputs (the output rules decide)."""
    places = _Places()
    writers: Dict[Tuple[object, str], List[Conversion]] = {}
    for conversion in conversions:
        for output in conversion.outputs():
            writers.setdefault(places.key(output), []).append(conversion)
    reasons: Dict[int, List[str]] = {}
    for key, sharing in writers.items():
        if len(sharing) > 1:
            for conversion in sharing:
                others = ", ".join(shown(other.source) for other in sharing if other is not conversion)
                output = next(path for path in conversion.outputs() if places.key(path) == key)
                reasons.setdefault(conversion.index, []).append(
                    "would write the same output %s as %s" % (shown(output), others))
    outputs_only = set()
    for conversion in conversions:
        if conversion.action == FAIL:
            continue
        writer = writers.get(places.key(conversion.source))
        if not writer:
            continue
        if conversion.action == LEAVE:
            outputs_only.add(conversion.index)
            continue
        for other in writer:
            if other is not conversion:
                reasons.setdefault(conversion.index, []).append("is the output of %s" % shown(other.source))
                reasons.setdefault(other.index, []).append(
                    "would write over the input %s" % shown(conversion.source))
    for conversion in conversions:
        if conversion.index in reasons:
            conversion.refuse("; ".join(dict.fromkeys(reasons[conversion.index])))
    conversions[:] = [c for c in conversions if c.index not in outputs_only]


class _Listings:
    """The names in each directory, listed once: most outputs do not exist yet, and need no stat of their own."""

    def __init__(self, listed: Optional[Dict[str, FrozenSet[str]]] = None) -> None:
        self._names: Dict[str, FrozenSet[str]] = dict(listed or {})

    def names(self, directory: str) -> FrozenSet[str]:
        names = self._names.get(directory)
        if names is None:
            try:
                names = frozenset(os.listdir(directory))
            except OSError:
                names = frozenset()  # a directory that does not exist yet
            self._names[directory] = names
        return names

    def status(self, path: str) -> Optional[os.stat_result]:
        directory, name = split(path)
        if name not in self.names(directory):
            return None
        try:
            return os.lstat(path)
        except OSError:
            return None


def output_matches(record: Record, status: os.stat_result) -> bool:
    """Whether an existing output is still the file that a manifest record says this command wrote."""
    return (stat.S_ISREG(status.st_mode) and record.get("output_size") == status.st_size
            and record.get("output_mtime_ns") == status.st_mtime_ns)


def claim_outputs(conversions: List[Conversion], records: Dict[Tuple[str, str], Record],
                  listed: Optional[Dict[str, FrozenSet[str]]] = None) -> "_Listings":
    """Looks at every output place before any work: a file there is this command's only where the earlier
    manifest records it as written from this input and it is still as recorded; the conversion then carries
    that record (to skip an input that has not changed, or to replace the output). Any other file there fails
    the input: it is never skipped, and never written over. `listed` are the directories listed by the walk.
    Returns the listings of the output directories."""
    listings = _Listings(listed)
    for conversion in conversions:
        for output in conversion.outputs():
            status = listings.status(output)
            if status is None:
                continue
            record = records.get((conversion.source, output))
            if record is not None and output_matches(record, status):
                conversion.records[output] = record
            else:
                conversion.refuse("%s exists and was not written by this command" % shown(output))
                break
    return listings


def stale_temporaries(conversions: List[Conversion], older_than_ns: int,
                      listings: Optional[_Listings] = None) -> List[str]:
    """The temporaries in the directories that the conversions write into that no writer can still be filling:
    left by a task killed while it wrote, before `older_than_ns`. `listings` are the directories' names as
    listed before (a fresh listing when None)."""
    listings = listings or _Listings()
    directories = {split(output)[0] for conversion in conversions for output in conversion.outputs()}
    stale = []
    for directory in sorted(directories):
        for name in listings.names(directory):
            if is_temporary(name):
                path = join(directory, name)
                status = listings.status(path)
                if status is not None and stat.S_ISREG(status.st_mode) and status.st_mtime_ns < older_than_ns:
                    stale.append(path)
    return stale
