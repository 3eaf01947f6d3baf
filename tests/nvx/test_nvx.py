"""nvx case by case, beside gzip and zstd run on the same case: operands and options, the files each run leaves
behind, standard streams and terminals, messages and exit statuses, the bytes of the three programs, what an
output keeps of its input, and tar's -I. Every run has a fresh scratch directory of its own.

A case that nvx shares with gzip or zstd is run with each of them too, with the same options and the suffix
.gz or .zst, and both must give the case's exit status and leave the case's files; where nvx deliberately does
otherwise, the case names the peer and what it does, and only nvx is run. A peer that is not installed skips
its part of the case, saying so."""

import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import time
import tty
import unittest

BUILD_PROGRAMS = os.environ.get("NVX_PROGRAM_DIRECTORY", "")
NOVREK = os.environ.get("NOVREK_PROGRAM", "novrek")
NOVREKF = os.environ.get("NOVREKF_PROGRAM", "novrekf")
SAMPLE_TEXT = os.environ.get("NOVREK_SAMPLE_TEXT", "")
RUN_SECONDS = 120

# ---------------------------------------------------------------------------------------------------------
# Fixtures: texts made here from a seed (no machine's own texts are assumed), random bytes, older files.

WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which but have "
         "an had they you were their one all we can her has there been if more when will would who so no people "
         "water house light through world under letter number between thought mountain clerk copied hand "
         "learned same few words came back again shorthand river morning evening country summer winter garden "
         "because before after while always never often little great small large old young long short").split()
NAMES = ("London", "Paris", "Mary", "John", "Thames", "Monday", "English", "April")


def english(size, seed):
    """English text from a seed: sentences of common words with capitals and names, commas and full stops,
    lines of at most seventy columns and a blank line between paragraphs; `size` bytes or a few more."""
    rng = random.Random(seed)
    lines, line, total = [], "", 0
    while total < size:
        words = [rng.choice(WORDS) for _ in range(rng.randint(5, 15))]
        if rng.random() < 0.4:
            words[rng.randrange(1, len(words))] = rng.choice(NAMES)
        if rng.random() < 0.3:
            words[rng.randrange(len(words) - 1)] += ","
        sentence = " ".join(words)
        for word in (sentence[0].upper() + sentence[1:] + rng.choice("....?!")).split():
            if len(line) + 1 + len(word) > 70:
                lines.append(line)
                total += len(line) + 1
                line = word
                if rng.random() < 0.1:
                    lines.append("")
                    total += 1
            else:
                line = line + " " + word if line else word
    lines.append(line)
    return ("\n".join(lines) + "\n").encode()


TEXT_A = english(30000, 1)
TEXT_B = english(20000, 2)
# Capitals before 'z' (which the two pipelines mark differently), bytes that must be escaped (control bytes, CR LF,
# bytes above 127) and the spaced punctuation, in English that passes the test.
TRICKY = b"Zebra Zz, Quiz.\r\nIt's \x0b\x0c\x1f\x1e here; ok? Yes!\n\nEnd: caf\xe9 \x80\xff\n"
MIXED = TEXT_B[:6000] + TRICKY + TEXT_B[6000:12000]
BINARY = random.Random(3).randbytes(12000) if hasattr(random.Random, "randbytes") else \
    bytes(random.Random(3).getrandbits(8) for _ in range(12000))
OLD = b"an older file of this name\n"


def sample():
    with open(SAMPLE_TEXT, "rb") as text:
        return text.read()


# ---------------------------------------------------------------------------------------------------------
# The programs: nvx, and the peers it is compared with.

ENVIRONMENT = dict(os.environ, LC_ALL="C")
ENVIRONMENT.pop("NOVREK_THREADS", None)
ENVIRONMENT.pop("GZIP", None)
ENVIRONMENT.pop("ZSTD_CLEVEL", None)


def run(command, directory, stdin=b"", **kwargs):
    return subprocess.run(command, cwd=directory, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=ENVIRONMENT, timeout=RUN_SECONDS, check=False, **kwargs)


def reference(program, types, data):
    """The file `program types t.txt` writes for a file t.txt of `data` (t.nvx), or None where it writes none."""
    key = (program, types, data)
    if key not in reference.made:
        with tempfile.TemporaryDirectory(prefix="nvx-reference-") as directory:
            with open(os.path.join(directory, "t.txt"), "wb") as file:
                file.write(data)
            done = run([program, types, "t.txt"], directory)
            if done.returncode != 0:
                raise AssertionError("%s %s t.txt exited %d: %r" % (program, types, done.returncode, done.stderr))
            path = os.path.join(directory, "t.nvx")
            reference.made[key] = read_file(path) if os.path.exists(path) else None
    return reference.made[key]


reference.made = {}


def read_file(path):
    with open(path, "rb") as file:
        return file.read()


def body_markers(packed):
    """The offsets of the marker bytes (11, 12) of a transformed file's body: the byte after a marker is its
    argument, never a marker itself."""
    offsets, i = [], 3
    while i < len(packed):
        if packed[i] in (11, 12):
            offsets.append(i)
            i += 2
        else:
            i += 1
    return offsets


class Nvx:
    name = "nvx"
    suffix = ".nvx"

    def missing(self, run_as="nvx"):
        path = self.command(run_as)[0]
        return None if os.access(path, os.X_OK) else "no %s at %r (ctest names the build)" % (run_as, path)

    def command(self, run_as):
        return [os.path.join(BUILD_PROGRAMS, run_as)]

    def arguments(self, arguments):
        return arguments

    def pack(self, data):
        packed = reference(NOVREK, "123", data)
        assert packed is not None, "a fixture that novrek leaves alone"
        return packed

    def holds(self, packed, data):
        """Whether `packed` is this program's output for `data`: for nvx, novrek's bytes exactly."""
        return packed == self.pack(data)

    def damage(self, kind, packed):
        if kind in (11, 12):  # cut just after a marker byte of that value
            return packed[:next(i for i in body_markers(packed) if packed[i] == kind) + 1]
        assert kind == "header"
        return b"\x04" + packed[1:]  # a type that does not exist


class Peer:
    """gzip or zstd, run as nvx's case says: the same options, its own suffix. gzip removes its inputs unless
    told -k, and has no --rm: nvx's default is gzip -k, nvx --rm gzip's default."""

    def __init__(self, name, suffix, links, keeps_by_default):
        self.name, self.suffix, self.links, self.keeps_by_default = name, suffix, links, keeps_by_default

    def missing(self, run_as="nvx"):
        return None if shutil.which(self.links[run_as]) else "%s is not installed" % self.links[run_as]

    def command(self, run_as):
        return [shutil.which(self.links[run_as]) or self.links[run_as]]

    def arguments(self, arguments):
        if self.keeps_by_default:
            return arguments
        if "--rm" in arguments:
            return [argument for argument in arguments if argument != "--rm"]
        return ["-k"] + arguments

    def pack(self, data):
        key = (self.name, data)
        if key not in reference.made:
            reference.made[key] = subprocess.run([self.name, "-c"], input=data, stdout=subprocess.PIPE,
                                                 check=True, env=ENVIRONMENT).stdout
        return reference.made[key]

    def holds(self, packed, data):
        done = subprocess.run([self.name, "-dc"], input=packed, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=ENVIRONMENT, check=False)
        return done.returncode == 0 and done.stdout == data

    def damage(self, kind, packed):
        if kind in (11, 12):
            return packed[:len(packed) // 2]
        return bytes([packed[0] ^ 0xff]) + packed[1:]


NVX = Nvx()
GZIP = Peer("gzip", ".gz", {"nvx": "gzip", "unnvx": "gunzip", "nvxcat": "zcat"}, keeps_by_default=False)
ZSTD = Peer("zstd", ".zst", {"nvx": "zstd", "unnvx": "unzstd", "nvxcat": "zstdcat"}, keeps_by_default=True)
PEERS = (GZIP, ZSTD)

# ---------------------------------------------------------------------------------------------------------
# What a case holds and expects. A file's content is bytes, or a form made by each program: `{S}` in names and
# arguments is the program's suffix.


class Packed:
    """The program's output for `data`: for nvx novrek's bytes, for a peer what restores to `data`."""

    def __init__(self, data):
        self.data = data

    def make(self, program):
        return program.pack(self.data)

    def holds(self, program, actual):
        return program.holds(actual, self.data)


class Damaged:
    """The program's output for `data`, then damaged: `kind` 11 or 12, cut after such a marker (a peer's: cut
    in the middle); "header", its first byte wrong."""

    def __init__(self, kind, data):
        self.kind, self.data = kind, data

    def make(self, program):
        return program.damage(self.kind, program.pack(self.data))

    def holds(self, program, actual):
        return actual == self.make(program)


class Matching:
    """Text that matches `pattern`, where `{P}` is the program's name."""

    def __init__(self, pattern):
        self.pattern = pattern

    def holds(self, program, actual):
        return re.search(self.pattern.replace("{P}", program.name).encode(), actual) is not None


class InDirectory:
    """Standard input read from a file that the case's directory holds once it is prepared."""

    def __init__(self, name):
        self.name = name


def make(content, program):
    return content if isinstance(content, bytes) else content.make(program)


def holds(content, program, actual):
    return actual == content if isinstance(content, bytes) else content.holds(program, actual)


def named(text, program):
    return text.replace("{S}", program.suffix)


class Case:
    """A run in a directory of `files`: the run's exit status, the files it adds or changes (`adds`) and
    removes, its standard output, and nvx's messages, each a pattern that one line must match (every line must
    be matched). `differs` names the peers that deliberately do otherwise, and what they do; `peerless` says
    why neither peer fits."""

    def __init__(self, name, arguments, status, files=None, adds=None, removes=(), stdin=None, stdout=b"",
                 messages=(), usage=False, run_as="nvx", differs=None, peerless=None, prepare=None,
                 file_size_limit=None):
        self.name, self.arguments, self.status = name, arguments, status
        self.files, self.adds, self.removes = files or {}, adds or {}, removes
        self.stdin, self.stdout, self.messages, self.usage = stdin, stdout, messages, usage
        self.run_as, self.differs, self.peerless = run_as, differs or {}, peerless
        self.prepare, self.file_size_limit = prepare, file_size_limit

    def __repr__(self):
        return self.name

    def peers(self):
        return [] if self.peerless else [peer for peer in PEERS if peer.name not in self.differs]


def write_tree(directory, files):
    for name, data in files.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)


def read_tree(directory):
    """{relative path: bytes} of every file below `directory`."""
    tree = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            tree[os.path.relpath(path, directory)] = read_file(path)
    return tree


def find_print0(directory, list_name):
    """Prepares a case: `find DIRECTORY -type f -print0 > LIST`."""
    def prepare(where):
        with open(os.path.join(where, list_name), "wb") as out:
            subprocess.run(["find", directory, "-type", "f", "-print0"], cwd=where, stdout=out, check=True)
    return prepare


def limited_file_size(size):
    """The child's file-size limit, with SIGXFSZ ignored so that the limit is a failed write for every
    program alike."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


USAGE_LINES = ("Usage: nvx [OPTION]... [FILE]...", "Try 'nvx --help' for more information.")
MESSAGE_FORM = re.compile(r"nvx: .+: .+")


class CaseRunner(unittest.TestCase):
    def run_case(self, case, program):
        missing = program.missing(case.run_as)
        if missing:
            self.skipTest(missing)
        with tempfile.TemporaryDirectory(prefix="nvx-case-") as directory:
            write_tree(directory, {named(name, program): make(content, program)
                                   for name, content in case.files.items()})
            if case.prepare:
                case.prepare(directory)
            before = read_tree(directory)
            if isinstance(case.stdin, InDirectory):
                stdin = read_file(os.path.join(directory, case.stdin.name))
            else:
                stdin = b"" if case.stdin is None else make(case.stdin, program)
            command = program.command(case.run_as) + program.arguments([named(a, program) for a in case.arguments])
            limit = limited_file_size(case.file_size_limit) if case.file_size_limit else None
            done = run(command, directory, stdin, preexec_fn=limit)
            after = read_tree(directory)
        shown = "%s exited %d; standard error: %r" % (command, done.returncode, done.stderr)
        self.assertEqual(done.returncode, case.status, shown)
        expected = {name: data for name, data in before.items() if name not in
                    {named(removed, program) for removed in case.removes}}
        expected.update({named(name, program): content for name, content in case.adds.items()})
        self.assertEqual(sorted(after), sorted(expected), "the files left behind; " + shown)
        for name, content in expected.items():
            self.assertTrue(holds(content, program, after[name]), "%s: not what was expected; %s" % (name, shown))
        self.assertTrue(holds(case.stdout, program, done.stdout), "standard output %r; %s" % (done.stdout[:60], shown))
        if program is NVX:
            self.assert_messages(done.stderr, case.messages, case.usage)

    def assert_messages(self, stderr, patterns, usage):
        """Each line is `nvx: NAME: reason` (after a wrong command line, the reason and a short usage) and is
        matched by one of the patterns, each of which matches a line."""
        lines = stderr.decode("latin-1").splitlines()
        if usage:
            self.assertEqual(tuple(lines[-2:]), USAGE_LINES, "a short usage after a wrong command line")
            self.assertLessEqual(len(lines), 3, "the usage is short")
            lines = lines[:-2]
        for line in lines:
            self.assertTrue(MESSAGE_FORM.fullmatch(line) or (usage and line.startswith("nvx: ")),
                            "not in the form 'nvx: NAME: reason': %r" % line)
            self.assertTrue(any(re.search(pattern, line) for pattern in patterns), "unexpected line %r" % line)
        for pattern in patterns:
            self.assertTrue(any(re.search(pattern, line) for line in lines),
                            "no line matches %r in %r" % (pattern, lines))

    def run_table(self, cases):
        for case in cases:
            for program in [NVX] + case.peers():
                with self.subTest(case=case.name, program=program.name):
                    self.run_case(case, program)


A, B = TEXT_A, TEXT_B
EXISTS = r"already exists; not overwritten \(use -f to replace it\)$"
NOT_ENGLISH = "compresses any file; nvx leaves a file that is not English text alone"
NOT_IN_FORMAT = "exits 1: the data is not in its format; nvx writes it through, as unnovrek - does"
FILES_FROM = "--files-from and --null are tar's: gzip has no list of operands, zstd's --filelist has no --null"
GZIP_EXISTS = "gzip refuses the existing output too, but as a warning: exit 2"

OPERAND_CASES = [
    Case("one file", ["a.txt"], 0, files={"a.txt": A}, adds={"a.txt{S}": Packed(A)}),
    Case("several files", ["a.txt", "b.txt"], 0, files={"a.txt": A, "b.txt": B},
         adds={"a.txt{S}": Packed(A), "b.txt{S}": Packed(B)}),
    Case("no operand: standard input to standard output", [], 0, stdin=A, stdout=Packed(A)),
    Case("the operand -", ["-"], 0, stdin=A, stdout=Packed(A)),
    Case("- among files", ["a.txt", "-"], 0, files={"a.txt": A}, stdin=B, adds={"a.txt{S}": Packed(A)},
         stdout=Packed(B)),
    Case("-c", ["-c", "a.txt"], 0, files={"a.txt": A}, stdout=Packed(A)),
    Case("-c with several files is refused", ["-c", "a.txt", "b.txt"], 1, files={"a.txt": A, "b.txt": B},
         usage=True, messages=[r"^nvx: -c cannot put several transformed files on standard output"],
         differs={"gzip": "concatenates its streams, which its format allows",
                  "zstd": "concatenates its frames, which its format allows"}),
    Case("-c with one file and a missing one", ["-c", "a.txt", "nothere"], 1, files={"a.txt": A},
         stdout=Packed(A), messages=[r"^nvx: nothere: No such file or directory$"]),
    Case("--rm with -c keeps the input", ["--rm", "-c", "a.txt"], 0, files={"a.txt": A}, stdout=Packed(A)),
    Case("-o names the output", ["-o", "out", "a.txt"], 0, files={"a.txt": A}, adds={"out": Packed(A)},
         differs={"gzip": "has no -o"}),
    Case("-o refuses an existing output", ["-o", "out", "a.txt"], 1, files={"a.txt": A, "out": OLD},
         messages=[r"^nvx: out: " + EXISTS], differs={"gzip": "has no -o"}),
    Case("-o naming the input itself is refused, even with -f", ["-f", "-o", "a.txt", "a.txt"], 1,
         files={"a.txt": A}, messages=[r"^nvx: a\.txt: is the input itself; not written over$"],
         differs={"gzip": "has no -o"}),
    Case("-o with several files is refused", ["-o", "out", "a.txt", "b.txt"], 1, files={"a.txt": A, "b.txt": B},
         usage=True, messages=[r"^nvx: -o takes the output of a single file$"], differs={"gzip": "has no -o"}),
    Case("a file that is not English is left alone", ["bin"], 0, files={"bin": BINARY},
         differs={"gzip": NOT_ENGLISH, "zstd": NOT_ENGLISH}),
    Case("-v says why a file is left alone", ["-v", "bin"], 0, files={"bin": BINARY},
         messages=[r"^nvx: bin: is not English text \(entropy [0-9.]+ bits per byte\); left as it is$"],
         differs={"gzip": NOT_ENGLISH, "zstd": NOT_ENGLISH}),
    Case("-c writes a file that is not English through", ["-c", "bin"], 0, files={"bin": BINARY}, stdout=BINARY,
         differs={"gzip": NOT_ENGLISH, "zstd": NOT_ENGLISH}),
    Case("a transformed file without the suffix is left alone", ["a.pack"], 0, files={"a.pack": Packed(A)},
         differs={"gzip": "compresses it again", "zstd": "compresses it again"}),
    Case("an existing output is refused", ["a.txt"], 1, files={"a.txt": A, "a.txt{S}": OLD},
         messages=[r"^nvx: a\.txt\.nvx: " + EXISTS], differs={"gzip": GZIP_EXISTS}),
    Case("-f replaces an existing output", ["-f", "a.txt"], 0, files={"a.txt": A, "a.txt{S}": OLD},
         adds={"a.txt{S}": Packed(A)}),
    Case("-k keeps the input, as by default", ["-k", "a.txt"], 0, files={"a.txt": A},
         adds={"a.txt{S}": Packed(A)}),
    Case("--rm removes the input once its output is complete", ["--rm", "a.txt"], 0, files={"a.txt": A},
         adds={"a.txt{S}": Packed(A)}, removes=["a.txt"]),
    Case("--rm keeps an input whose output is refused", ["--rm", "a.txt"], 1, files={"a.txt": A, "a.txt{S}": OLD},
         messages=[r"^nvx: a\.txt\.nvx: " + EXISTS], differs={"gzip": GZIP_EXISTS}),
    Case("--rm keeps an input whose output could not be written whole", ["--rm", "a.txt"], 1, files={"a.txt": A},
         file_size_limit=4096, messages=[r"^nvx: a\.txt\.nvx: cannot write: File too large$"],
         differs={"zstd": "keeps it too, but exits 70, its status for a failed write"}),
    Case("--rm never removes a file left alone as not English", ["--rm", "bin"], 0, files={"bin": BINARY},
         differs={"gzip": NOT_ENGLISH, "zstd": NOT_ENGLISH}),
    Case("-d restores NAME.nvx to NAME", ["-d", "a.txt{S}"], 0, files={"a.txt{S}": Packed(A)}, adds={"a.txt": A}),
    Case("-d --rm", ["-d", "--rm", "a.txt{S}"], 0, files={"a.txt{S}": Packed(A)}, adds={"a.txt": A},
         removes=["a.txt{S}"]),
    Case("-d refuses an existing output", ["-d", "a.txt{S}"], 1, files={"a.txt{S}": Packed(A), "a.txt": OLD},
         messages=[r"^nvx: a\.txt: " + EXISTS], differs={"gzip": GZIP_EXISTS}),
    Case("-d -f replaces it", ["-d", "-f", "a.txt{S}"], 0, files={"a.txt{S}": Packed(A), "a.txt": OLD},
         adds={"a.txt": A}),
    Case("-d of a NAME.nvx that is not transformed is an error", ["-d", "p.txt{S}"], 1, files={"p.txt{S}": A},
         messages=[r"^nvx: p\.txt\.nvx: is not a transformed file$"]),
    Case("-d leaves no partial output where it could not be written whole", ["-d", "--rm", "a.txt{S}"], 1,
         files={"a.txt{S}": Packed(A)}, file_size_limit=4096,
         messages=[r"^nvx: a\.txt: cannot write: File too large$"],
         differs={"zstd": "keeps it too, but exits 70, its status for a failed write"}),
    Case("-dc of several files: their texts one after the other", ["-dc", "a.txt{S}", "b.txt{S}"], 0,
         files={"a.txt{S}": Packed(A), "b.txt{S}": Packed(B)}, stdout=A + B),
    Case("-d warns of an operand without the suffix", ["-d", "a.pack"], 2, files={"a.pack": Packed(A)},
         messages=[r"^nvx: a\.pack: has no \.nvx suffix; left as it is$"],
         differs={"zstd": "refuses it as an error: exit 1"}),
    Case("-dc takes an operand without the suffix", ["-dc", "a.pack"], 0, files={"a.pack": Packed(A)}, stdout=A),
    Case("-dc writes a file without a header through", ["-dc", "a.txt"], 0, files={"a.txt": A}, stdout=A,
         differs={"gzip": NOT_IN_FORMAT, "zstd": NOT_IN_FORMAT}),
    Case("-d of standard input", ["-d"], 0, stdin=Packed(A), stdout=A),
    Case("-d writes a stream without a header through", ["-d"], 0, stdin=A, stdout=A,
         differs={"gzip": NOT_IN_FORMAT, "zstd": NOT_IN_FORMAT}),
    Case("a missing file is an error; the other operands are still done", ["nothere", "a.txt"], 1,
         files={"a.txt": A}, adds={"a.txt{S}": Packed(A)},
         messages=[r"^nvx: nothere: No such file or directory$"]),
    Case("-- ends the options: a file named -v", ["--", "-v"], 0, files={"-v": A}, adds={"-v{S}": Packed(A)}),
    Case("a directory without -r is a warning", ["d"], 2, files={"d/a.txt": A},
         messages=[r"^nvx: d: is a directory; left as it is$"], differs={"zstd": "ignores it as an error: exit 1"}),
    Case("-q: no warning written, still exit 2", ["-q", "d"], 2, files={"d/a.txt": A},
         differs={"zstd": "ignores it as an error: exit 1"}),
    Case("a warning and an error: exit 1", ["d", "nothere"], 1, files={"d/a.txt": A},
         messages=[r"^nvx: d: is a directory", r"^nvx: nothere: No such file or directory$"]),
    Case("an operand with the suffix already is not transformed again", ["a.txt{S}"], 2,
         files={"a.txt{S}": Packed(A)}, messages=[r"^nvx: a\.txt\.nvx: already has the \.nvx suffix; left as it is$"],
         differs={"gzip": "writes the same warning but exits 0", "zstd": "compresses it again, to a.txt.zst.zst"}),
    Case("-r: a tree, outputs beside inputs, files already with the suffix passed over", ["-r", "d"], 0,
         files={"d/a.txt": A, "d/sub/b.txt": B, "d/c.txt{S}": Packed(B)},
         adds={"d/a.txt{S}": Packed(A), "d/sub/b.txt{S}": Packed(B)},
         differs={"zstd": "compresses d/c.txt.zst again"}),
    Case("-d -r: a tree, files without the suffix passed over", ["-d", "-r", "d"], 0,
         files={"d/a.txt{S}": Packed(A), "d/sub/b.txt{S}": Packed(B), "d/c.txt": A},
         adds={"d/a.txt": A, "d/sub/b.txt": B}, differs={"zstd": "exits 1 for d/c.txt, whose suffix it does not know"}),
    Case("--files-from --null: names with spaces and a newline from find -print0", ["--null", "--files-from=list"], 0,
         files={"d/a name with  two spaces.txt": A, "d/new\nline.txt": B}, prepare=find_print0("d", "list"),
         adds={"d/a name with  two spaces.txt{S}": Packed(A), "d/new\nline.txt{S}": Packed(B)}, peerless=FILES_FROM),
    Case("--files-from=- --null: the list on standard input", ["--null", "--files-from=-"], 0,
         files={"d/a name with  two spaces.txt": A, "d/new\nline.txt": B}, prepare=find_print0("d", "list"),
         stdin=InDirectory("list"),
         adds={"d/a name with  two spaces.txt{S}": Packed(A), "d/new\nline.txt{S}": Packed(B)}, peerless=FILES_FROM),
    Case("--files-from: a name a line, empty lines skipped", ["--files-from=list"], 0,
         files={"with space.txt": A, "b.txt": B, "list": b"with space.txt\n\nb.txt"},
         adds={"with space.txt{S}": Packed(A), "b.txt{S}": Packed(B)}, peerless=FILES_FROM),
    Case("--files-from of a list that is missing", ["--files-from=nolist"], 1,
         messages=[r"^nvx: nolist: cannot open: No such file or directory$"], peerless=FILES_FROM),
    Case("--null without --files-from is a wrong command line", ["--null", "a.txt"], 1, files={"a.txt": A},
         usage=True, messages=[r"^nvx: --null is for the names of --files-from$"], peerless=FILES_FROM),
    Case("a name with control bytes is quoted", ["new\nline\x01"], 1,
         messages=[r"^nvx: \$'new\\nline\\x01': No such file or directory$"]),
    Case("a wrong option: exit 1 and a short usage", ["--bogus", "a.txt"], 1, files={"a.txt": A}, usage=True,
         messages=[r"^nvx: unknown option --bogus$"]),
    Case("an option without its argument", ["a.txt", "--types"], 1, files={"a.txt": A}, usage=True,
         messages=[r"^nvx: option --types needs an argument$"], peerless="--types is nvx's own"),
    Case("-q still writes errors", ["-q", "nothere"], 1, messages=[r"^nvx: nothere: No such file or directory$"]),
    Case("--types of a digit that is no type", ["--types", "4", "a.txt"], 1, files={"a.txt": A}, usage=True,
         messages=[r"^nvx: --types: '4' is not made of the digits 1, 2 and 3"], peerless="--types is nvx's own"),
    Case("--types of no digit at all", ["--types=", "a.txt"], 1, files={"a.txt": A}, usage=True,
         messages=[r"^nvx: --types: '' is not made of the digits 1, 2 and 3"], peerless="--types is nvx's own"),
    Case("-T of no number", ["-T", "many", "a.txt"], 1, files={"a.txt": A}, usage=True,
         messages=[r"^nvx: --threads: 'many' is not a number of threads"],
         peerless="gzip has no -T; zstd's is written -T#, its number joined"),
    Case("-h: the usage on standard output", ["-h"], 0, stdout=Matching(r"(?m)^Usage: {P} ")),
    Case("-V: the version on standard output", ["-V"], 0, stdout=Matching(r"\Anvx 1\.0\.0\n\Z"),
         peerless="each names its own version its own way"),
    Case("unnvx is nvx -d", ["a.txt{S}"], 0, run_as="unnvx", files={"a.txt{S}": Packed(A)}, adds={"a.txt": A}),
    Case("unnvx warns of a name without the suffix", ["a.pack"], 2, run_as="unnvx", files={"a.pack": Packed(A)},
         messages=[r"^nvx: a\.pack: has no \.nvx suffix; left as it is$"],
         differs={"zstd": "unzstd refuses it as an error: exit 1"}),
    Case("nvxcat is nvx -dc", ["a.txt{S}"], 0, run_as="nvxcat", files={"a.txt{S}": Packed(A)}, stdout=A),
]

# -t, checking. A body may end with no marker byte: a file cut just after one is damaged.
CHECK_CASES = [
    Case("-t of a good file", ["-t", "m.txt{S}"], 0, files={"m.txt{S}": Packed(MIXED)}),
    Case("-t of a file cut after a marker byte 11", ["-t", "m.txt{S}"], 1, files={"m.txt{S}": Damaged(11, MIXED)},
         messages=[r"^nvx: m\.txt\.nvx: damaged at byte \d+: the file ends after an escape$"]),
    Case("-t of a file cut after a marker byte 12", ["-t", "m.txt{S}"], 1, files={"m.txt{S}": Damaged(12, MIXED)},
         messages=[r"^nvx: m\.txt\.nvx: damaged at byte \d+: the file ends after a capital mark$"]),
    Case("-t of a file with a wrong header", ["-t", "m.txt{S}"], 1, files={"m.txt{S}": Damaged("header", MIXED)},
         messages=[r"^nvx: m\.txt\.nvx: is not a transformed file: the first byte is no conversion type$"]),
    Case("-t of a file that is not transformed", ["-t", "m.txt{S}"], 1, files={"m.txt{S}": MIXED},
         messages=[r"^nvx: m\.txt\.nvx: is not a transformed file: "]),
    Case("-t of good and damaged files: each said, exit 1", ["-t", "a.txt{S}", "m.txt{S}"], 1,
         files={"a.txt{S}": Packed(A), "m.txt{S}": Damaged(12, MIXED)}, messages=[r"^nvx: m\.txt\.nvx: damaged at byte "]),
]


class OperandTable(CaseRunner):
    def test_operands_and_options(self):
        self.run_table(OPERAND_CASES)

    def test_checking(self):
        self.run_table(CHECK_CASES)

    def test_damaged_fixtures_are_damaged_as_meant(self):
        packed = NVX.pack(MIXED)
        for marker in (11, 12):
            cut = NVX.damage(marker, packed)
            self.assertEqual(cut[-1], marker)
            self.assertIn(len(cut) - 1, body_markers(packed))
        self.assertNotIn(len(packed) - 1, body_markers(packed), "the good file ends with no marker")


# ---------------------------------------------------------------------------------------------------------
# Standard streams through real pipes.


class StreamTests(unittest.TestCase):
    def test_a_pipe_gives_every_input_back(self):
        """`nvx < INPUT | nvx -d`: the input back, through a stream that is novrek's of it (English text
        transformed; anything else written through unchanged, a transformed input transformed again)."""
        if NVX.missing():
            self.skipTest(NVX.missing())
        inputs = {"English text": A, "binary": BINARY, "empty": b"", "already transformed": NVX.pack(A)}
        for name, data in inputs.items():
            with self.subTest(input=name), tempfile.TemporaryDirectory(prefix="nvx-pipe-") as directory:
                path = os.path.join(directory, "in")
                with open(path, "wb") as file:
                    file.write(data)
                with open(path, "rb") as stdin:
                    transform = subprocess.Popen(NVX.command("nvx"), stdin=stdin, stdout=subprocess.PIPE,
                                                 stderr=subprocess.PIPE, cwd=directory, env=ENVIRONMENT)
                    tee = subprocess.Popen(["tee", "middle"], stdin=transform.stdout, stdout=subprocess.PIPE,
                                           cwd=directory)
                    transform.stdout.close()
                    restore = subprocess.Popen(NVX.command("nvx") + ["-d"], stdin=tee.stdout, stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, cwd=directory, env=ENVIRONMENT)
                    tee.stdout.close()
                    restored, restore_errors = restore.communicate(timeout=RUN_SECONDS)
                    transform_errors = transform.stderr.read()
                    transform.stderr.close()
                    self.assertEqual((transform.wait(), tee.wait()), (0, 0), transform_errors)
                    self.assertEqual(restore.returncode, 0, restore_errors)
                self.assertEqual(restored, data)
                middle = read_file(os.path.join(directory, "middle"))
                stream = run([NOVREK, "123", "-"], directory, data)
                self.assertEqual(stream.returncode, 0)
                self.assertEqual(middle, stream.stdout, "the stream between is novrek 123 -'s")
                self.assertEqual(middle.startswith(b"\x01NV") or middle.startswith(b"\x02NV") or
                                 middle.startswith(b"\x03NV"), name in ("English text", "already transformed"))


# ---------------------------------------------------------------------------------------------------------
# Terminals, through the pty module: a pseudo-terminal in raw mode, so that the bytes written to it are read
# back as they were.


def run_on_terminal(command, directory, on_terminal, stdin=b""):
    """Runs `command` with the streams named in `on_terminal` ("stdin", "stdout", "stderr") on a terminal and
    the others on files: (exit status, what reached the terminal, standard output, standard error)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    with tempfile.TemporaryFile() as stdin_file, tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        stdin_file.write(stdin)
        stdin_file.seek(0)
        streams = {"stdin": stdin_file, "stdout": out, "stderr": err}
        streams.update({name: slave for name in on_terminal})
        process = subprocess.Popen(command, cwd=directory, env=ENVIRONMENT, **streams)
        os.close(slave)
        shown = bytearray()
        deadline = time.monotonic() + RUN_SECONDS
        while time.monotonic() < deadline:
            if not select.select([master], [], [], 1)[0]:
                if process.poll() is not None:
                    break
                continue
            try:
                piece = os.read(master, 65536)
            except OSError:  # every end of the terminal closed: EIO
                break
            if not piece:
                break
            shown += piece
        os.close(master)
        status = process.wait(timeout=RUN_SECONDS)
        out.seek(0)
        err.seek(0)
        return status, bytes(shown), out.read(), err.read()


class TerminalCase:
    def __init__(self, name, arguments, on_terminal, status, shown=b"", files=None, stdin=b"", messages=(),
                 run_as="nvx", differs=None):
        self.name, self.arguments, self.on_terminal, self.status = name, arguments, on_terminal, status
        self.shown, self.files, self.stdin, self.messages = shown, files or {}, stdin, messages
        self.run_as, self.differs = run_as, differs or {}


NOT_WRITTEN = r"transformed data not written to a terminal \(use -f to force\)$"
# gzip and zstd refuse only standard input's data on a terminal; nvx refuses any transformed data there.
NAMED_TO_TERMINAL = "writes a named file's compressed data to a terminal with -c, without -f"

TERMINAL_CASES = [
    TerminalCase("transformed data is not written to a terminal", [], ["stdout"], 1, stdin=A,
                 messages=[r"^nvx: \(standard input\): " + NOT_WRITTEN]),
    TerminalCase("nor a named file's with -c", ["-c", "a.txt"], ["stdout"], 1, files={"a.txt": A},
                 messages=[r"^nvx: a\.txt: " + NOT_WRITTEN],
                 differs={"gzip": NAMED_TO_TERMINAL, "zstd": NAMED_TO_TERMINAL}),
    TerminalCase("-f writes it", ["-f"], ["stdout"], 0, stdin=A, shown=Packed(A)),
    TerminalCase("-cf writes a file's", ["-cf", "a.txt"], ["stdout"], 0, files={"a.txt": A}, shown=Packed(A)),
    TerminalCase("-d reads no transformed data from a terminal", ["-d"], ["stdin"], 1,
                 messages=[r"^nvx: \(standard input\): transformed data not read from a terminal "
                           r"\(use -f to force\)$"]),
    TerminalCase("-dc writes restored text to a terminal", ["-dc", "a.txt{S}"], ["stdout"], 0,
                 files={"a.txt{S}": Packed(A)}, shown=A),
    TerminalCase("so does nvxcat", ["a.txt{S}"], ["stdout"], 0, files={"a.txt{S}": Packed(A)}, shown=A,
                 run_as="nvxcat"),
]

# The progress line: "nvx: NAME: PER CENT % RATE MB/s", redrawn in place.
PROGRESS_LINE = re.compile(rb"\rnvx: big\.txt(\.nvx)?: +\d+ % +[0-9.]+ MB/s")


class TerminalTests(CaseRunner):
    def test_terminals(self):
        for case in TERMINAL_CASES:
            for program in [NVX] + [peer for peer in PEERS if peer.name not in case.differs]:
                with self.subTest(case=case.name, program=program.name):
                    missing = program.missing(case.run_as)
                    if missing:
                        self.skipTest(missing)
                    with tempfile.TemporaryDirectory(prefix="nvx-terminal-") as directory:
                        write_tree(directory, {named(name, program): make(content, program)
                                               for name, content in case.files.items()})
                        before = read_tree(directory)
                        command = program.command(case.run_as) + program.arguments(
                            [named(a, program) for a in case.arguments])
                        status, shown, out, err = run_on_terminal(command, directory, case.on_terminal,
                                                                  make(case.stdin, program))
                        self.assertEqual(read_tree(directory), before)
                    self.assertEqual(status, case.status, err)
                    self.assertTrue(holds(case.shown, program, shown), "on the terminal: %r" % shown[:60])
                    self.assertEqual(out, b"")
                    if program is NVX:
                        self.assert_messages(err, case.messages, False)

    def test_progress_line(self):
        """On a terminal standard error, unless -q or --no-progress; never in a pipe, unless --progress. gzip
        has no progress line; zstd's, shown by a rule of its own, is not compared."""
        if NVX.missing():
            self.skipTest(NVX.missing())
        big = english(4 << 20, 4)
        cases = [
            ("a file", ["big.txt"], True, True),
            ("a file to standard output", ["-c", "big.txt"], True, True),
            ("a restore", ["-d", "big.txt.nvx"], True, True),
            ("--no-progress", ["--no-progress", "big.txt"], True, False),
            ("-q", ["-q", "big.txt"], True, False),
            ("a pipe", ["big.txt"], False, False),
            ("--progress in a pipe", ["--progress", "big.txt"], False, True),
        ]
        for name, arguments, on_terminal, shows in cases:
            with self.subTest(case=name), tempfile.TemporaryDirectory(prefix="nvx-progress-") as directory:
                source = "big.txt.nvx" if "-d" in arguments else "big.txt"
                write_tree(directory, {source: NVX.pack(big) if source.endswith(".nvx") else big})
                if on_terminal:
                    status, err, _, _ = run_on_terminal(NVX.command("nvx") + arguments, directory, ["stderr"])
                else:
                    done = run(NVX.command("nvx") + arguments, directory)
                    status, err = done.returncode, done.stderr
                self.assertEqual(status, 0, err)
                self.assertEqual(bool(PROGRESS_LINE.search(err)), shows, err[:200])
                if shows:
                    # The line is cleared at the end: what is left on the terminal's row is blank.
                    self.assertEqual(err.rsplit(b"\r", 1)[-1].strip(), b"", err[-200:])
                else:
                    self.assertEqual(err, b"")


# ---------------------------------------------------------------------------------------------------------
# The outputs' bytes against the three programs, and what an output keeps of its input.


class OutputTests(unittest.TestCase):
    def test_bytes_are_the_programs(self):
        """nvx's file, -c and standard-input outputs are `novrek 123 FILE`'s (`novrek DIGITS` with --types,
        novrekf's with --fast); -d gives the text back."""
        if NVX.missing():
            self.skipTest(NVX.missing())
        texts = {"sample": sample(), "mixed": MIXED, "large": english(6 << 20, 5)}
        self.assertNotEqual(reference(NOVREK, "123", MIXED), reference(NOVREKF, "123", MIXED),
                            "a text that tells the two pipelines apart")
        cases = [([], NOVREK, "123"), (["--types", "2"], NOVREK, "2"), (["--types=13"], NOVREK, "13"),
                 (["--fast"], NOVREKF, "123"), (["--fast", "--types", "3"], NOVREKF, "3")]
        for arguments, program, types in cases:
            for name, text in texts.items():
                with self.subTest(options=arguments, text=name), \
                        tempfile.TemporaryDirectory(prefix="nvx-bytes-") as directory:
                    expected = reference(program, types, text)
                    self.assertIsNotNone(expected)
                    write_tree(directory, {"t.txt": text})
                    command = NVX.command("nvx") + arguments
                    self.assertEqual(run(command + ["t.txt"], directory).returncode, 0)
                    self.assertEqual(read_file(os.path.join(directory, "t.txt.nvx")), expected, "the file")
                    self.assertEqual(run(command + ["-c", "t.txt"], directory).stdout, expected, "-c")
                    self.assertEqual(run(command, directory, text).stdout, expected, "standard input")
                    os.rename(os.path.join(directory, "t.txt"), os.path.join(directory, "original"))
                    self.assertEqual(run(NVX.command("nvx") + ["-d", "t.txt.nvx"], directory).returncode, 0)
                    self.assertEqual(read_file(os.path.join(directory, "t.txt")), text, "restored")

    def test_outputs_keep_the_inputs_mode_and_times(self):
        """Each way, as gzip and zstd do: the mode and the modification time to the nanosecond; the access time
        too, as gzip does (zstd sets it to the time of the run)."""
        times = (1_000_000_000_111_111_111, 1_200_000_000_123_456_789)
        mask = os.umask(0o022)
        try:
            for program in (NVX,) + PEERS:
                for mode in (0o600, 0o640, 0o755, 0o666, 0o444):
                    with self.subTest(program=program.name, mode=oct(mode)):
                        if program.missing():
                            self.skipTest(program.missing())
                        with tempfile.TemporaryDirectory(prefix="nvx-metadata-") as directory:
                            self.assert_kept(program, directory, mode, times)
        finally:
            os.umask(mask)

    def assert_kept(self, program, directory, mode, times):
        steps = ((["a.txt"], "a.txt", "a.txt" + program.suffix), (["-d", "b.txt" + program.suffix], "b.txt" +
                 program.suffix, "b.txt"))
        write_tree(directory, {"a.txt": A, "b.txt" + program.suffix: program.pack(A)})
        for arguments, source, output in steps:
            path = os.path.join(directory, source)
            os.chmod(path, mode)
            os.utime(path, ns=times)
            done = run(program.command("nvx") + program.arguments(arguments), directory)
            self.assertEqual(done.returncode, 0, done.stderr)
            made = os.stat(os.path.join(directory, output))
            self.assertEqual(oct(made.st_mode & 0o7777), oct(mode), output)
            self.assertEqual(made.st_mtime_ns, times[1], output)
            if program is not ZSTD:
                self.assertEqual(made.st_atime_ns, times[0], output)


# ---------------------------------------------------------------------------------------------------------
# tar -I: nvx as tar's filter, both ways.


class TarTests(unittest.TestCase):
    def test_tar_filter_gives_the_tree_back(self):
        """`tar -I PROGRAM -cf t.tar.SUFFIX d` then `tar -I PROGRAM -xf t.tar.SUFFIX`, for nvx, zstd and gzip:
        the tree back byte for byte. nvx's archive of English text is transformed, one mostly of random bytes
        written through; either restores to the plain archive."""
        if shutil.which("tar") is None:
            self.skipTest("tar is not installed")
        trees = {
            "English text": {"d/a.txt": A, "d/sub/b.txt": B, "d/sub/empty": b"", "d/with space.txt": TRICKY},
            "mostly random bytes": {"d/a.txt": A[:2000], "d/bin": BINARY, "d/sub/more": BINARY[::-1]},
        }
        for program in (NVX,) + PEERS:
            for name, tree in trees.items():
                with self.subTest(program=program.name, tree=name):
                    if program.missing():
                        self.skipTest(program.missing())
                    with tempfile.TemporaryDirectory(prefix="nvx-tar-") as directory:
                        self.assert_round_trip(program, directory, tree, name == "English text")

    def assert_round_trip(self, program, directory, tree, transformed):
        # tar runs the filter by the name it is given, from PATH: nvx's directory comes first.
        environment = dict(ENVIRONMENT, PATH=os.pathsep.join([BUILD_PROGRAMS, ENVIRONMENT.get("PATH", "")]))
        archive = "t.tar" + program.suffix
        write_tree(os.path.join(directory, "source"), tree)
        os.makedirs(os.path.join(directory, "out"))
        steps = ((["tar", "-I", program.name, "-cf", "../" + archive, "d"], "source"),
                 (["tar", "-I", program.name, "-xf", "../" + archive], "out"))
        for command, where in steps:
            done = subprocess.run(command, cwd=os.path.join(directory, where), env=environment, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=RUN_SECONDS, check=False)
            self.assertEqual(done.returncode, 0, "%s: %r" % (command, done.stderr))
        self.assertEqual(read_tree(os.path.join(directory, "out")), tree)
        if program is NVX:
            packed = read_file(os.path.join(directory, archive))
            plain = subprocess.run(["tar", "-cf", "-", "d"], cwd=os.path.join(directory, "source"),
                                   stdout=subprocess.PIPE, check=True).stdout
            self.assertEqual(packed[1:3] == b"NV", transformed)
            self.assertEqual(run(NVX.command("nvxcat") + [archive], directory).stdout, plain)


if __name__ == "__main__":
    unittest.main()
