"""novrek.dask on LocalClusters of worker processes: full names, the mirror under --output-dir and the way back,
collisions and files of others refused, reruns, the manifest, restore --verify, and the failures a run must
say (entries that cannot be read, a worker killed in a file, workers that cannot import novrek), each output
compared with what the programs write for the same input."""

import contextlib
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import programs

try:
    import distributed
    import novrek.dask
except ImportError as error:
    distributed = None
    WHY = "no Dask: %s (apt-get install python3-dask python3-distributed)" % error
else:
    WHY = ""

import novrek

SAMPLE = programs.sample()
BINARY = bytes(range(256)) * 16
MANIFEST = ".novrek-manifest.jsonl"
# The library's temporaries, as a run must never leave them: ".novrek-" and six letters or digits.
TEMPORARY = re.compile(r"\.novrek-[A-Za-z0-9]{6}\Z")
# An input's mtime before any run started, and one after every run of a test.
LONG_AGO_NS = 1_000_000_000 * 10**9
FAR_AHEAD_NS = (int(time.time()) + 10 * 86400) * 10**9


def write(path, data, mode=None, mtime_ns=None):
    """Writes `data` to `path` (its directories first), with `mode` and `mtime_ns` where given."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    if mode is not None:
        os.chmod(path, mode)
    if mtime_ns is not None:
        os.utime(path, ns=(mtime_ns, mtime_ns))


def write_tree(root, files):
    """Writes {relative path: bytes} below root."""
    for relative, data in files.items():
        write(os.path.join(root, relative), data)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def state(path):
    """What a file that must not be touched is: its bytes and its inode."""
    return read(path), os.stat(path).st_ino


def walk_files(root):
    """Every file below root (links included, not followed), as paths relative to root."""
    found = []
    for directory, _, names in os.walk(root):
        found.extend(os.path.relpath(os.path.join(directory, name), root) for name in names)
    return sorted(found)


def contents(root, skip=(MANIFEST,)):
    """{relative path: bytes} of every regular file below root, the manifest left out."""
    return {relative: read(os.path.join(root, relative)) for relative in walk_files(root)
            if os.path.basename(relative) not in skip and stat.S_ISREG(os.lstat(os.path.join(root, relative)).st_mode)}


def snapshot(root):
    """{relative path: (bytes, st_mode, st_mtime_ns)} of every regular file below root."""
    found = {}
    for relative in walk_files(root):
        status = os.lstat(os.path.join(root, relative))
        if stat.S_ISREG(status.st_mode):
            found[relative] = (read(os.path.join(root, relative)), status.st_mode, status.st_mtime_ns)
    return found


def temporaries(root):
    return [relative for relative in walk_files(root) if TEMPORARY.match(os.path.basename(relative))]


def program_for(pipeline):
    return programs.NOVREKF if pipeline == "fast" else programs.NOVREK


def reference(data, types="123", pipeline="layered"):
    """What the compressor writes for `data`; None where it leaves the file alone."""
    return programs.transformed(data, types, program_for(pipeline))


def program_message(data, types="123", pipeline="layered"):
    """What the compressor says of a file of `data` that it leaves alone."""
    return programs.convert(program_for(pipeline), [types], "t.txt", data)[0]


def expected_mirror(files, types="123", pipeline="layered"):
    """The tree that transforming `files` ({relative path: bytes}) under an output directory leaves: NAME.nvx
    holding the programs' bytes for what they convert, every other file under its own name unchanged."""
    mirror = {}
    for relative, data in files.items():
        converted = None if relative.endswith(".nvx") else reference(data, types, pipeline)
        if converted is None:
            mirror[relative] = data
        else:
            mirror[relative + ".nvx"] = converted
    return mirror


def read_manifest(path):
    """(header, records) of a manifest."""
    with open(path, encoding="ascii") as lines:
        parsed = [json.loads(line) for line in lines]
    return parsed[0], parsed[1:]


def load_json(path):
    with open(path, encoding="utf-8") as text:
        return json.load(text)


def reports(summary, root=None):
    """{source (relative to root where given): (status, message)} of a Summary."""
    return {(os.path.relpath(r.source, root) if root else r.source): (r.status, r.message) for r in summary.files}


def statuses(summary, root):
    return {source: status for source, (status, _) in reports(summary, root).items()}


@contextlib.contextmanager
def working_directory(path):
    before = os.getcwd()
    os.chdir(path)
    try:
        yield
    finally:
        os.chdir(before)


def without_privilege():
    """A prefix that runs a command without the capabilities that let root read any directory: None where
    there is no way here (then a directory of mode 000 cannot be shown to fail)."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    return [setpriv, "--inh-caps=-all", "--bounding-set=-all", "--"]


def command(arguments, cwd=None, prefix=(), timeout=120):
    """`python3 -m novrek.dask ARGUMENTS`, its output captured; fails on a hang."""
    return subprocess.run(list(prefix) + [sys.executable, "-m", "novrek.dask"] + list(arguments), cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                          check=False)


def odd_corpus():
    """{relative path: bytes} of a corpus with what a mirror must carry through: names with spaces, a line feed
    and bytes that are not UTF-8, CR LF text, an empty file, a binary one, files ending in .nvx (one not a
    transformed file, one that is: restored, it would not be itself), a name without a dot, subdirectories."""
    return {
        "adduser.conf": SAMPLE,
        "x.txt": SAMPLE[::-1],
        "with space.txt": SAMPLE[100:],
        "new\nline.txt": SAMPLE[200:],
        os.fsdecode(b"caf\xe9 \xff.txt"): SAMPLE[300:],
        "crlf.txt": SAMPLE.replace(b"\n", b"\r\n"),
        "empty": b"",
        "sub/binary.dat": BINARY,
        "sub/notes.nvx": SAMPLE[:500],
        "sub/packed already.nvx": reference(SAMPLE[600:]),
        "sub/deep/no dot": SAMPLE[50:],
        "sub/deep/run me.sh": b"#!/bin/sh\n" + SAMPLE[400:],
    }


def write_odd_corpus(root):
    """Writes odd_corpus() below root with a mode and an mtime of its own for each file; returns it."""
    files = odd_corpus()
    modes = [0o644, 0o600, 0o640, 0o755, 0o444]
    for number, (relative, data) in enumerate(sorted(files.items())):
        write(os.path.join(root, relative), data, modes[number % len(modes)], LONG_AGO_NS + number * 1_000_123)
    return files


class _Scratch(unittest.TestCase):
    """A scratch directory for each test."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="novrek-cluster-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def path(self, *parts):
        return os.path.join(self.directory, *parts)


@unittest.skipIf(distributed is None, WHY)
class OutputNameTest(unittest.TestCase):
    def test_full_names_both_ways(self):
        cases = [  # name, direction, output name (None: passed through)
            ("adduser.conf", "transform", "adduser.conf.nvx"),
            ("x.txt", "transform", "x.txt.nvx"),
            ("no dot", "transform", "no dot.nvx"),
            (".profile", "transform", ".profile.nvx"),
            ("x.txt.nvx", "transform", None),
            ("x.txt.nvx", "restore", "x.txt"),
            ("a.nvx.nvx", "restore", "a.nvx"),
            ("x.txt", "restore", None),
            (".nvx", "restore", None),  # nothing would be left of the name
        ]
        for name, direction, expected in cases:
            with self.subTest(name=name, direction=direction):
                self.assertEqual(novrek.dask.output_name(name, direction), expected)


@unittest.skipIf(distributed is None, WHY)
class ClusterTest(_Scratch):
    @classmethod
    def setUpClass(cls):
        cls.cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
        cls.client = distributed.Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def convert(self, paths, direction="transform", **settings):
        """convert() on the class's cluster; in place, with the manifest in the scratch directory."""
        if settings.get("output_dir") is None and settings.get("manifest") is None:
            settings["manifest"] = self.path("in-place.jsonl")
        return novrek.dask.convert(paths, direction, client=self.client, **settings)

    def command(self, *arguments, **options):
        """The command line on the class's cluster."""
        return command(["--scheduler", self.cluster.scheduler_address] + list(arguments), **options)

    # Names and bytes.

    def test_in_place_full_names_with_the_programs_bytes_and_back(self):
        files = {"adduser.conf": SAMPLE, "x.txt": SAMPLE[::-1], "no dot": SAMPLE[50:],
                 "collide.txt": SAMPLE[100:], "collide.md": SAMPLE[200:], "binary.dat": BINARY,
                 "sub/deep.txt": SAMPLE[300:] + b"\r\nCR LF\r\n", "sub/done.nvx": reference(SAMPLE)}
        english = [name for name in files if not name.endswith(".nvx") and name != "binary.dat"]
        for types, pipeline in (("123", "layered"), ("13", "fast"), ("2", "layered")):
            with self.subTest(types=types, pipeline=pipeline):
                root = self.path("in place %s %s" % (types, pipeline))
                write_tree(root, files)
                summary = self.convert([root], types=types, pipeline=pipeline,
                                       manifest=self.path("%s-%s.jsonl" % (types, pipeline)))
                expected = dict(files)
                expected.update({name + ".nvx": reference(files[name], types, pipeline) for name in english})
                self.assertEqual(contents(root), expected)
                wanted = {name: ("converted", "") for name in english}
                wanted["binary.dat"] = ("left alone", program_message(BINARY, types, pipeline))
                wanted["sub/done.nvx"] = ("left alone", "already has the .nvx suffix")
                self.assertEqual(reports(summary, root), wanted)

                back = self.path("back %s %s" % (types, pipeline))
                write_tree(back, {name + ".nvx": expected[name + ".nvx"] for name in english})
                write(os.path.join(back, "notes"), SAMPLE)
                summary = self.convert([back], "restore", manifest=self.path("back-%s-%s.jsonl" % (types, pipeline)))
                restored = {name + ".nvx": expected[name + ".nvx"] for name in english}
                restored.update({name: programs.restored(expected[name + ".nvx"]) for name in english})
                restored["notes"] = SAMPLE
                self.assertEqual(contents(back), restored)
                self.assertEqual({name: restored[name] for name in english}, {name: files[name] for name in english})
                self.assertEqual(reports(summary, back)["notes"], ("left alone", "has no .nvx suffix"))
                self.assertEqual(len(summary.with_status("converted")), len(english))

    def test_the_mirror_and_the_way_back_are_the_whole_corpus(self):
        corpus = self.path("corpus")
        files = write_odd_corpus(corpus)
        before = snapshot(corpus)
        out, back = self.path("OUT"), self.path("BACK")
        summary = self.convert([corpus], output_dir=out)
        self.assertTrue(summary.ok, summary.format())
        mirror = os.path.join(out, "corpus")
        self.assertEqual(contents(mirror), expected_mirror(files))
        self.assertEqual(walk_files(out), sorted([MANIFEST] + [os.path.join("corpus", name)
                                                              for name in expected_mirror(files)]))
        for name in ("empty", "sub/binary.dat", "sub/notes.nvx", "sub/packed already.nvx"):  # passed through
            with self.subTest(copied=name):
                self.assertEqual(snapshot(mirror)[name], before[name])
        self.assertEqual(snapshot(corpus), before)

        done = self.command("restore", "--output-dir", back, "--verify", mirror)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(snapshot(os.path.join(back, "corpus")), before)
        self.assertEqual(walk_files(back), sorted([MANIFEST] + [os.path.join("corpus", name) for name in files]))

    def test_operands_and_list_entries_keep_their_places_in_the_mirror(self):
        write_tree(self.path("p", "a"), {"f.txt": SAMPLE, "sub/g.txt": SAMPLE[10:]})
        write_tree(self.path("q", "b"), {"h.txt": SAMPLE[20:]})
        write_tree(self.path("here"), {"rel/r.txt": SAMPLE[30:], "top.txt": SAMPLE[40:]})
        write_tree(self.path("far"), {"one/y.txt": SAMPLE[50:], "two/z.bin": BINARY, "three/w.txt": SAMPLE[60:]})
        listing = self.path("list")
        with open(listing, "wb") as lines:
            lines.write(b"# relative entries keep their path from the current directory\n\n   \n"
                        b"rel/r.txt\r\n./top.txt\n"
                        b"#absolute ones theirs from the directory they share\n" +
                        os.fsencode(self.path("far", "one", "y.txt")) + b"\n" +
                        os.fsencode(self.path("far", "two", "z.bin")) + b"\n" +
                        os.fsencode(self.path("far", "three")) + b"\n")
        out = self.path("OUT")
        done = self.command("transform", "--output-dir", out, self.path("p", "a"), "../q/b", "@" + listing,
                            cwd=self.path("here"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)  # no comment taken for a path
        self.assertEqual(contents(out), {
            "a/f.txt.nvx": reference(SAMPLE), "a/sub/g.txt.nvx": reference(SAMPLE[10:]),
            "b/h.txt.nvx": reference(SAMPLE[20:]), "rel/r.txt.nvx": reference(SAMPLE[30:]),
            "top.txt.nvx": reference(SAMPLE[40:]), "one/y.txt.nvx": reference(SAMPLE[50:]), "two/z.bin": BINARY,
            "three/w.txt.nvx": reference(SAMPLE[60:])})

    def test_a_list_in_place_takes_entries_from_outside_the_current_directory(self):
        write_tree(self.path("shared"), {"a.txt": SAMPLE})
        write_tree(self.path("here"), {"b.txt": SAMPLE[1:]})
        write(self.path("here", "list"), b"../shared/a.txt\nb.txt\n")
        with working_directory(self.path("here")):
            under = self.convert(["@list"], output_dir=self.path("OUT"))
            in_place = self.convert(["@list"])
        # Under an output directory such an entry has no place in the mirror...
        self.assertEqual(statuses(under, self.directory), {"shared/a.txt": "failed", "here/b.txt": "converted"})
        self.assertIn("lies outside the current directory", reports(under, self.directory)["shared/a.txt"][1])
        self.assertEqual(contents(self.path("OUT")), {"b.txt.nvx": reference(SAMPLE[1:])})
        # ...in place it needs none.
        self.assertEqual(statuses(in_place, self.directory), {"shared/a.txt": "converted", "here/b.txt": "converted"})
        self.assertEqual(read(self.path("shared", "a.txt.nvx")), reference(SAMPLE))

    # Collisions and files of others.

    def test_collisions_are_refused_before_any_work(self):
        def directories_of_one_name(root):
            # Their trees would merge under OUT/a, shared names or not, and the way back could not part them.
            write_tree(root, {"p/a/f.txt": SAMPLE, "q/a/f.txt": SAMPLE[1:], "q/a/g.txt": SAMPLE[2:], "r/b/h.txt": SAMPLE})
            write(os.path.join(root, "OUT/a/f.txt"), b"the user's own file\n")
            return ([os.path.join(root, "p/a"), os.path.join(root, "q/a"), os.path.join(root, "r/b")],
                    {"output_dir": os.path.join(root, "OUT")}, {"p/a": ["q/a"], "q/a": ["p/a"]}, ["OUT/a/f.txt"],
                    ["r/b/h.txt"])

        def list_entries_of_one_place(root):
            write_tree(root, {"x.txt": SAMPLE, "solo/x.txt": SAMPLE[1:], "y.txt": SAMPLE[2:]})
            write(os.path.join(root, "list"), b"x.txt\ny.txt\n" + os.fsencode(os.path.join(root, "solo/x.txt")) + b"\n")
            return (["@list"], {"output_dir": os.path.join(root, "OUT")},
                    {"x.txt": ["solo/x.txt"], "solo/x.txt": ["x.txt"]}, [], ["y.txt"])

        def a_name_beside_its_name_with_the_suffix(root):
            write_tree(root, {"c/x": SAMPLE, "c/x.nvx": SAMPLE[1:], "c/z.txt": SAMPLE[2:]})
            return (["c"], {"output_dir": os.path.join(root, "OUT")}, {"c/x": ["c/x.nvx"], "c/x.nvx": ["c/x"]}, [],
                    ["c/z.txt"])

        def one_tree_named_twice(root):
            write_tree(root, {"c/t.txt": SAMPLE})
            os.symlink("c", os.path.join(root, "link"))
            return (["c", "link"], {}, {"c/t.txt": ["link/t.txt"], "link/t.txt": ["c/t.txt"]}, [], [])

        def restored_name_taken_in_place(root):
            write_tree(root, {"c/x.nvx": reference(SAMPLE), "c/x": b"not what x.nvx restores to\n",
                              "c/y.nvx": reference(SAMPLE[1:])})
            return (["c"], {"direction": "restore"}, {"c/x.nvx": ["c/x"]}, ["c/x"], ["c/y.nvx"])

        cases = [directories_of_one_name, list_entries_of_one_place, a_name_beside_its_name_with_the_suffix,
                 one_tree_named_twice, restored_name_taken_in_place]
        for case in cases:
            with self.subTest(case=case.__name__):
                root = self.path(case.__name__)
                os.makedirs(root)
                operands, settings, refused, kept, converted = case(root)
                direction = settings.pop("direction", "transform")
                kept_before = {name: state(os.path.join(root, name)) for name in kept}
                outputs_before = set(walk_files(os.path.join(root, "OUT"))) if "output_dir" in settings else set()
                with working_directory(root):
                    summary = self.convert(operands, direction, manifest=os.path.join(root, "run.jsonl"), **settings)
                found = reports(summary, root)
                for name, others in refused.items():
                    status, message = found[name]
                    self.assertEqual(status, "failed", name)
                    for other in others:
                        self.assertIn(os.path.join(root, other), message, name)
                for report in summary.with_status("failed"):
                    if os.path.relpath(report.target, root) not in kept:
                        self.assertFalse(os.path.lexists(report.target), report.target)
                self.assertEqual({name: state(os.path.join(root, name)) for name in kept}, kept_before)
                self.assertEqual(sorted(name for name, status in statuses(summary, root).items()
                                        if status != "failed"), sorted(converted))
                self.assertEqual(sorted(statuses(summary, root)), sorted(list(refused) + converted))
                if "output_dir" in settings:  # only the inputs let through wrote anything
                    written = set(walk_files(os.path.join(root, "OUT"))) - outputs_before - {MANIFEST}
                    self.assertEqual(len(written), len(converted), written)

    def test_files_of_others_are_never_written_over(self):
        def made_before_any_run(root, out):
            write(os.path.join(root, "corpus/a.txt.nvx"), SAMPLE[5:])  # English, made by the user
            return None, "corpus/a.txt.nvx"

        def replaced_after_a_run_in_place(root, out):
            self.convert([os.path.join(root, "corpus")], manifest=os.path.join(root, "run.jsonl"))
            write(os.path.join(root, "corpus/a.txt.nvx"), BINARY, mtime_ns=FAR_AHEAD_NS)
            return None, "corpus/a.txt.nvx"

        def replaced_after_a_run_under_the_output_directory(root, out):
            self.convert([os.path.join(root, "corpus")], output_dir=out)
            write(os.path.join(out, "corpus/a.txt.nvx"), SAMPLE[7:], mtime_ns=FAR_AHEAD_NS)
            return out, "OUT/corpus/a.txt.nvx"

        def written_from_another_input_of_that_name(root, out):
            write(os.path.join(root, "other/corpus/a.txt"), SAMPLE[9:])
            self.convert([os.path.join(root, "other/corpus")], output_dir=out)
            return out, "OUT/corpus/a.txt.nvx"

        for case in (made_before_any_run, replaced_after_a_run_in_place,
                     replaced_after_a_run_under_the_output_directory, written_from_another_input_of_that_name):
            with self.subTest(case=case.__name__):
                root = self.path(case.__name__)
                write_tree(root, {"corpus/a.txt": SAMPLE, "corpus/b.txt": SAMPLE[1:]})
                out, theirs = case(root, os.path.join(root, "OUT"))
                before = state(os.path.join(root, theirs))
                for run in ("the first run after", "a rerun"):
                    summary = self.convert([os.path.join(root, "corpus")], output_dir=out,
                                           manifest=None if out else os.path.join(root, "run.jsonl"))
                    status, message = reports(summary, root)["corpus/a.txt"]
                    self.assertEqual(status, "failed", run)
                    self.assertIn("%s exists and was not written by this command" % os.path.join(root, theirs),
                                  message, run)
                    self.assertNotIn("corpus/a.txt.nvx", reports(summary, root), run)
                    self.assertEqual(state(os.path.join(root, theirs)), before, run)
                    self.assertIn(statuses(summary, root)["corpus/b.txt"], ("converted", "skipped"), run)

    # Reruns.

    def test_a_rerun_skips_only_outputs_written_from_the_input_as_it_is(self):
        corpus, out = self.path("corpus"), self.path("OUT")
        files = {"same.txt": SAMPLE, "edited.txt": SAMPLE[1:], "to binary.txt": SAMPLE[2:], "to text.dat": BINARY}
        for name, data in files.items():
            write(os.path.join(corpus, name), data, mtime_ns=LONG_AGO_NS)
        mirror = os.path.join(out, "corpus")
        self.convert([corpus], output_dir=out)
        self.assertEqual(contents(mirror), expected_mirror(files))
        written = {name: os.stat(os.path.join(mirror, name)).st_ino for name in walk_files(mirror)}

        again = self.convert([corpus], output_dir=out)
        self.assertEqual(statuses(again, corpus), dict.fromkeys(files, "skipped"))
        self.assertEqual({name: os.stat(os.path.join(mirror, name)).st_ino for name in walk_files(mirror)}, written)

        # One letter changed, the size and the time kept: only the content tells.
        files["edited.txt"] = b"X" + SAMPLE[2:]
        write(os.path.join(corpus, "edited.txt"), files["edited.txt"], mtime_ns=LONG_AGO_NS)
        files["to binary.txt"] = BINARY[:777]
        write(os.path.join(corpus, "to binary.txt"), files["to binary.txt"])
        files["to text.dat"] = SAMPLE[3:]
        write(os.path.join(corpus, "to text.dat"), files["to text.dat"])
        changed = self.convert([corpus], output_dir=out)
        self.assertEqual(statuses(changed, corpus), {"same.txt": "skipped", "edited.txt": "converted",
                                                     "to binary.txt": "copied", "to text.dat": "converted"})
        self.assertEqual(contents(mirror), expected_mirror(files))  # the outputs of the older inputs gone
        self.assertEqual(os.stat(os.path.join(mirror, "same.txt.nvx")).st_ino, written["same.txt.nvx"])

        retyped = self.convert([corpus], types="2", output_dir=out)
        self.assertEqual(statuses(retyped, corpus), {"same.txt": "converted", "edited.txt": "converted",
                                                     "to binary.txt": "copied", "to text.dat": "converted"})
        self.assertEqual(contents(mirror), expected_mirror(files, "2"))

        in_place = self.path("in place")
        write_tree(in_place, {"a.txt": SAMPLE, "b.txt": SAMPLE[1:]})
        self.convert([in_place])
        inode = os.stat(os.path.join(in_place, "b.txt.nvx")).st_ino
        write(os.path.join(in_place, "a.txt"), SAMPLE[4:])
        rerun = self.convert([in_place])
        self.assertEqual(statuses(rerun, in_place), {"a.txt": "converted", "b.txt": "skipped"})
        self.assertEqual(read(os.path.join(in_place, "a.txt.nvx")), reference(SAMPLE[4:]))
        self.assertEqual(os.stat(os.path.join(in_place, "b.txt.nvx")).st_ino, inode)

    def test_a_read_only_input_changed_since_is_converted_again(self):
        # Its output has the input's mode, 0444, as the programs give it: still this command's to replace.
        for where in ("in place", "under an output directory"):
            with self.subTest(where=where):
                corpus = self.path(where, "corpus")
                out = self.path(where, "OUT") if where != "in place" else None
                output = os.path.join(out, "corpus", "a.txt.nvx") if out else os.path.join(corpus, "a.txt.nvx")
                manifest = None if out else self.path(where, "run.jsonl")
                write(os.path.join(corpus, "a.txt"), SAMPLE, 0o444)
                self.convert([corpus], output_dir=out, manifest=manifest)
                self.assertEqual(stat.S_IMODE(os.stat(output).st_mode), 0o444)
                os.chmod(os.path.join(corpus, "a.txt"), 0o644)
                write(os.path.join(corpus, "a.txt"), SAMPLE[3:], 0o444)
                summary = self.convert([corpus], output_dir=out, manifest=manifest)
                self.assertEqual(reports(summary, corpus), {"a.txt": ("converted", "")})
                self.assertEqual(read(output), reference(SAMPLE[3:]))
                self.assertEqual(stat.S_IMODE(os.stat(output).st_mode), 0o444)

    def test_a_refused_input_keeps_the_output_it_wrote_earlier(self):
        corpus, out = self.path("corpus"), self.path("OUT")
        write_tree(corpus, {"a.txt": SAMPLE, "b.txt": SAMPLE[1:]})
        self.convert([corpus], output_dir=out)
        output = os.path.join(out, "corpus", "a.txt.nvx")
        before = state(output)
        # A file that would write the same output refuses both, and writes nothing...
        write(os.path.join(corpus, "a.txt.nvx"), SAMPLE[2:])
        refused = self.convert([corpus], output_dir=out)
        self.assertEqual(statuses(refused, corpus), {"a.txt": "failed", "a.txt.nvx": "failed", "b.txt": "skipped"})
        self.assertEqual(state(output), before)
        # ...so that once it is gone, a.txt.nvx is still this command's output of a.txt as it is.
        os.unlink(os.path.join(corpus, "a.txt.nvx"))
        after = self.convert([corpus], output_dir=out)
        self.assertEqual(reports(after, corpus), {"a.txt": ("skipped", ""), "b.txt": ("skipped", "")})

    def test_temporaries_are_never_inputs_and_stale_ones_are_removed(self):
        corpus = self.path("corpus")
        write_tree(corpus, {"a.txt": SAMPLE, ".novrek-notes": SAMPLE[1:], "sub/b.txt": SAMPLE[2:]})
        for name, mtime in ((".novrek-Ab12cd", LONG_AGO_NS), ("sub/.novrek-000000", LONG_AGO_NS),
                            (".novrek-Zz99yy", FAR_AHEAD_NS)):
            write(os.path.join(corpus, name), SAMPLE[:100], mtime_ns=mtime)
        summary = self.convert([corpus])
        self.assertEqual(statuses(summary, corpus), {"a.txt": "converted", ".novrek-notes": "converted",
                                                     "sub/b.txt": "converted"})
        self.assertEqual(summary.removed_temporaries, 2)
        self.assertEqual(sorted(walk_files(corpus)), sorted([
            "a.txt", "a.txt.nvx", ".novrek-notes", ".novrek-notes.nvx", "sub/b.txt", "sub/b.txt.nvx",
            ".novrek-Zz99yy"]))  # the one newer than the run may be another writer's

        # Under an output directory: the stale one there goes, the corpus's own (written into by no one) stays.
        corpus, out = self.path("corpus 2"), self.path("OUT")
        write_tree(corpus, {"a.txt": SAMPLE, "sub/b.txt": SAMPLE[1:]})
        write(os.path.join(corpus, ".novrek-Ab12cd"), b"torn", mtime_ns=LONG_AGO_NS)
        write(os.path.join(out, "corpus 2", "sub", ".novrek-tOrN42"), b"torn", mtime_ns=LONG_AGO_NS)
        summary = self.convert([corpus], output_dir=out)
        self.assertEqual(statuses(summary, corpus), {"a.txt": "converted", "sub/b.txt": "converted"})
        self.assertEqual((summary.removed_temporaries, summary.as_json()["removed_temporaries"]), (1, 1))
        self.assertEqual(temporaries(out), [])
        self.assertEqual(temporaries(corpus), [".novrek-Ab12cd"])

    # The manifest.

    def test_the_manifest_records_every_input(self):
        corpus, out = self.path("corpus"), self.path("OUT")
        write_tree(corpus, {"a.txt": SAMPLE, "sub/b.bin": BINARY, "c.nvx": SAMPLE[1:]})
        os.symlink("nowhere", os.path.join(corpus, "d.txt"))
        write(os.path.join(corpus, "a.txt"), SAMPLE, 0o640, LONG_AGO_NS)
        summary = self.convert([corpus], output_dir=out, types="13")
        header, records = read_manifest(os.path.join(out, MANIFEST))
        self.assertEqual((header["format"], header["direction"]), ("novrek.dask manifest", "transform"))
        records = {os.path.relpath(record["input"], corpus): record for record in records}
        self.assertEqual(sorted(records), ["a.txt", "c.nvx", "d.txt", "sub/b.bin"])
        expected = {  # input: output, result, reason
            "a.txt": ("corpus/a.txt.nvx", "converted", ""),
            "sub/b.bin": ("corpus/sub/b.bin", "copied", program_message(BINARY, "13")),
            "c.nvx": ("corpus/c.nvx", "copied", "already has the .nvx suffix"),
        }
        for name, (path, result, reason) in expected.items():
            with self.subTest(input=name):
                record, source, output = records[name], os.path.join(corpus, name), os.path.join(out, path)
                data, source_status, output_status = read(source), os.stat(source), os.stat(output)
                self.assertEqual((record["output"], record["path"], record["result"], record["reason"]),
                                 (output, path, result, reason))
                self.assertEqual((record["types"], record["pipeline"]), ("13", "layered"))
                self.assertEqual((record["input_size"], record["input_mtime_ns"], record["input_sha256"]),
                                 (len(data), source_status.st_mtime_ns, hashlib.sha256(data).hexdigest()))
                self.assertEqual((record["output_size"], record["output_mtime_ns"]),
                                 (output_status.st_size, output_status.st_mtime_ns))
        self.assertEqual(read(os.path.join(out, "corpus/a.txt.nvx")), reference(SAMPLE, "13"))
        self.assertEqual(records["a.txt"]["type"], reference(SAMPLE, "13")[0])
        self.assertEqual(records["a.txt"]["input_mtime_ns"], LONG_AGO_NS)
        self.assertIsNone(records["sub/b.bin"]["type"])
        self.assertEqual(records["d.txt"]["result"], "failed")
        self.assertIn("No such file or directory", records["d.txt"]["reason"])
        self.assertEqual(summary.manifest, os.path.join(out, MANIFEST))

        # --manifest names another place. In place the default is the current directory, here the corpus's
        # top, where the manifest is no input of the rerun.
        named = self.path("logs", "run.jsonl")
        os.makedirs(os.path.dirname(named))
        self.convert([corpus], output_dir=self.path("OUT2"), manifest=named)
        self.assertFalse(os.path.exists(self.path("OUT2", MANIFEST)))
        self.assertEqual({record["path"] for record in read_manifest(named)[1] if record["result"] != "failed"},
                         {"../OUT2/corpus/a.txt.nvx", "../OUT2/corpus/sub/b.bin", "../OUT2/corpus/c.nvx"})
        in_place = self.path("in place")
        write_tree(in_place, {"a.txt": SAMPLE})
        with working_directory(in_place):
            for _ in range(2):
                summary = novrek.dask.convert(["."], client=self.client)
        self.assertEqual(sorted(walk_files(in_place)), [MANIFEST, "a.txt", "a.txt.nvx"])
        self.assertEqual(reports(summary, in_place), {"a.txt": ("skipped", "")})
        self.assertEqual([record["path"] for record in read_manifest(os.path.join(in_place, MANIFEST))[1]],
                         ["a.txt.nvx"])

    def test_a_file_at_the_manifests_place_that_is_not_one_stops_the_run(self):
        write_tree(self.path("corpus"), {"a.txt": SAMPLE})
        for name, data in (("text", b"notes of my own\n"), ("json", b'{"format": "something else"}\n'),
                           ("empty", b""), ("binary", BINARY)):
            with self.subTest(name=name):
                out = self.path("OUT " + name)
                write(os.path.join(out, MANIFEST), data)
                before = state(os.path.join(out, MANIFEST))
                with self.assertRaises(novrek.dask.ManifestError):
                    self.convert([self.path("corpus")], output_dir=out)
                self.assertEqual(walk_files(out), [MANIFEST])
                self.assertEqual(state(os.path.join(out, MANIFEST)), before)
        done = self.command("transform", "--output-dir", self.path("OUT text"), self.path("corpus"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"is not a manifest", done.stderr)
        self.assertEqual(walk_files(self.path("OUT text")), [MANIFEST])

    # restore --verify.

    def test_verify_fails_damaged_and_missing_files(self):
        corpus, out, moved, back = self.path("corpus"), self.path("OUT"), self.path("MOVED"), self.path("BACK")
        files = {"cut.txt": SAMPLE * 20, "flipped.txt": SAMPLE[1:] * 20, "gone.txt": SAMPLE[2:],
                 "intact.txt": SAMPLE[3:], "sub/copied.bin": BINARY, "sub/kept.bin": BINARY[1:]}
        write_tree(corpus, files)
        self.assertTrue(self.convert([corpus], output_dir=out).ok)
        os.rename(out, moved)  # a mirror moved with its manifest is still verified
        mirror = os.path.join(moved, "corpus")

        whole = read(os.path.join(mirror, "cut.txt.nvx"))
        write(os.path.join(mirror, "cut.txt.nvx"), whole[:len(whole) // 2])
        self.assertIsNotNone(programs.restored(whole[:len(whole) // 2]))  # what no program refuses
        flipped = bytearray(read(os.path.join(mirror, "flipped.txt.nvx")))
        flipped[len(flipped) // 3] ^= 0x55
        write(os.path.join(mirror, "flipped.txt.nvx"), bytes(flipped))
        self.assertEqual(len(programs.restored(bytes(flipped))), len(files["flipped.txt"]))  # only the bytes tell
        damaged = bytearray(BINARY)
        damaged[100] ^= 1
        write(os.path.join(mirror, "sub/copied.bin"), bytes(damaged))
        os.unlink(os.path.join(mirror, "gone.txt.nvx"))
        write(os.path.join(mirror, "stray.txt.nvx"), reference(SAMPLE))

        summary_json = self.path("summary.json")
        done = self.command("restore", "--verify", "--output-dir", back, "--summary-json", summary_json, mirror)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        found = {os.path.relpath(entry["source"], mirror): (entry["status"], entry["message"])
                 for entry in load_json(summary_json)["files"]}
        wanted = {"cut.txt.nvx": "does not match the manifest", "flipped.txt.nvx": "does not match the manifest",
                  "sub/copied.bin": "does not match the manifest",
                  "gone.txt.nvx": "is in the manifest but was not found", "stray.txt.nvx": "is not in the manifest"}
        for name, reason in wanted.items():
            with self.subTest(failed=name):
                self.assertEqual(found[name][0], "failed")
                self.assertIn(reason, found[name][1])
        self.assertEqual((found["intact.txt.nvx"][0], found["sub/kept.bin"][0]), ("converted", "copied"))
        self.assertEqual(contents(back), {"corpus/intact.txt": files["intact.txt"],
                                          "corpus/sub/kept.bin": files["sub/kept.bin"]})

    # Failures said.

    def test_entries_that_cannot_be_read_fail_alone_and_names_are_quoted(self):
        corpus, out = self.path("corpus"), self.path("OUT")
        files = {"a.txt": SAMPLE, "esc\x1b[31mred.txt": SAMPLE[1:], "tab\there.txt": SAMPLE[2:],
                 os.fsdecode(b"\xff\xfe.txt"): SAMPLE[3:], "sub/b.txt": SAMPLE[4:]}
        write_tree(corpus, files)
        os.symlink("loop", os.path.join(corpus, "loop"))
        os.symlink("nowhere", os.path.join(corpus, "new\nline.txt"))
        prefix = without_privilege()
        if prefix is not None:
            write(os.path.join(corpus, "locked", "inside.txt"), SAMPLE)
            os.chmod(os.path.join(corpus, "locked"), 0)
            self.addCleanup(os.chmod, os.path.join(corpus, "locked"), 0o755)
        done = self.command("transform", "--output-dir", out, "--summary-json", self.path("summary.json"), corpus,
                            prefix=prefix or [])
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        found = {os.path.relpath(entry["source"], corpus): (entry["status"], entry["message"])
                 for entry in load_json(self.path("summary.json"))["files"]}
        wanted = {"loop": "Too many levels of symbolic links", "new\nline.txt": "No such file or directory"}
        if prefix is not None:
            wanted["locked"] = "cannot read the directory: Permission denied"
        self.assertEqual({name: status for name, (status, _) in found.items() if status == "failed"},
                         dict.fromkeys(wanted, "failed"))
        for name, reason in wanted.items():
            self.assertIn(reason, found[name][1], name)
        self.assertEqual(contents(os.path.join(out, "corpus")), expected_mirror(files))

        text = done.stdout.decode("utf-8", "surrogateescape")
        for shown in ("$'%s/esc\\x1b[31mred.txt' -> $'%s/corpus/esc\\x1b[31mred.txt.nvx'" % (corpus, out),
                      "$'%s/tab\\there.txt'" % corpus, "$'%s/\\xff\\xfe.txt'" % corpus,
                      "  $'%s/new\\nline.txt': cannot open: No such file or directory" % corpus):
            self.assertIn(shown, text)
        for raw in (b"\x1b", b"\t", b"\xff", b"new\nline"):
            self.assertNotIn(raw, done.stdout)
        if prefix is None:
            self.skipTest("as root without setpriv a directory of mode 000 is read all the same")

    def test_summary_json_quiet_and_progress(self):
        corpus = self.path("corpus")
        files = {"a.txt": SAMPLE, "b.txt": SAMPLE[1:], "c.bin": BINARY}
        write_tree(corpus, files)
        os.symlink("nowhere", os.path.join(corpus, "d.txt"))
        summary_json = self.path("summary.json")
        done = self.command("transform", "--output-dir", self.path("OUT1"), "--summary-json", summary_json, corpus)
        self.assertEqual(done.returncode, 1, done.stderr)
        summary = load_json(summary_json)
        self.assertEqual(summary["counts"], {"converted": 2, "copied": 1, "left alone": 0, "skipped": 0, "failed": 1})
        self.assertEqual((summary["direction"], summary["ok"], summary["retried_tasks"]), ("transform", False, 0))
        self.assertEqual(summary["bytes_in"], len(SAMPLE) * 2 - 1)
        self.assertEqual(summary["bytes_out"], len(reference(SAMPLE)) + len(reference(SAMPLE[1:])))
        self.assertEqual({os.path.basename(entry["source"]): entry["status"] for entry in summary["files"]},
                         {"a.txt": "converted", "b.txt": "converted", "c.bin": "copied", "d.txt": "failed"})
        self.assertIn(b"novrek.dask transform: 2 converted, 1 copied, 0 left alone, 0 skipped, 1 failed", done.stdout)
        self.assertNotIn(b"\r", done.stderr)  # standard error is a pipe: no progress line
        self.assertNotIn(b"files,", done.stderr)

        quiet = self.command("transform", "--quiet", "--output-dir", self.path("OUT2"), corpus)
        self.assertEqual(quiet.returncode, 1)
        self.assertEqual(quiet.stdout, b"")
        self.assertEqual(quiet.stderr.decode().splitlines(), [
            "failed:", "  %s: cannot open: No such file or directory (0 bytes)" % os.path.join(corpus, "d.txt")])

        shown = self.command("transform", "--progress", "--output-dir", self.path("OUT3"), corpus)
        self.assertRegex(shown.stderr, rb"\rnovrek\.dask transform: 3/3 files, ")

        to_stdout = self.command("transform", "--summary-json", "-", "--output-dir", self.path("OUT4"), corpus)
        self.assertEqual(json.loads(to_stdout.stdout)["counts"], summary["counts"])
        for out in ("OUT2", "OUT3", "OUT4"):
            self.assertEqual(contents(self.path(out, "corpus")), expected_mirror(files))


@unittest.skipIf(distributed is None, WHY)
class WorkerLossTest(_Scratch):
    def test_a_worker_killed_in_a_large_file_costs_a_retry_not_a_file(self):
        corpus, out = self.path("corpus"), self.path("OUT")
        big = os.path.join(corpus, "big.txt")
        large = SAMPLE * (48 * 2**20 // len(SAMPLE))
        write(big, large)
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                      env={"NOVREK_THREADS": "1"}) as cluster, distributed.Client(cluster) as client:
            self.assertTrue(novrek.dask.convert([corpus], output_dir=out, client=client).ok)
            # The rerun replaces big.txt.nvx (from a changed input) beside new files of its own: nothing to skip.
            files = {"big.txt": large + b"One line more.\n"}
            files.update({"small %d.txt" % i: SAMPLE[i * 40:] for i in range(6)})
            write_tree(corpus, files)
            marker = self.path("killed")

            def kill_in_the_large_file(marker, victim):
                # Runs in each worker process: the first conversion of `victim`, across all of them, has its
                # worker killed some tens of ms in, noting what the output's directory held then.
                import os
                import signal
                import threading
                import novrek
                real = novrek.transform_file

                def transform_file(src, dst, *arguments):
                    if os.fsdecode(src) != victim:
                        return real(src, dst, *arguments)
                    try:
                        os.close(os.open(marker, os.O_WRONLY | os.O_CREAT | os.O_EXCL))
                    except FileExistsError:  # a worker was killed in it already
                        return real(src, dst, *arguments)

                    def kill():
                        with open(marker, "w") as note:
                            note.write("\n".join(os.listdir(os.path.dirname(dst))))
                        os.kill(os.getpid(), signal.SIGKILL)
                    timer = threading.Timer(0.03, kill)
                    timer.start()
                    try:
                        return real(src, dst, *arguments)
                    finally:
                        timer.join()  # the worker dies here, if not inside the conversion

                novrek.transform_file = transform_file

            client.run(kill_in_the_large_file, marker, big)
            summary = novrek.dask.convert([corpus], output_dir=out, client=client, files_per_task=3)
        self.assertTrue(os.path.exists(marker), "no worker was killed")
        self.assertGreaterEqual(summary.retried_tasks, 1)
        self.assertEqual(statuses(summary, corpus), dict.fromkeys(files, "converted"))
        self.assertEqual(contents(os.path.join(out, "corpus")), expected_mirror(files))
        self.assertEqual(temporaries(self.directory), [])
        with open(marker) as note:
            if any(TEMPORARY.match(name) for name in note.read().split("\n")):  # killed amid the replacement
                self.assertGreaterEqual(summary.removed_temporaries, 1)


@unittest.skipIf(distributed is None, WHY)
class UnusableWorkerTest(_Scratch):
    def test_a_worker_that_cannot_import_novrek_stops_the_run_before_any_work(self):
        corpus, out = self.path("corpus"), self.path("OUT")
        write_tree(corpus, {"a.txt": SAMPLE})
        os.makedirs(self.path("worker"))
        log = open(self.path("worker", "log"), "wb")
        self.addCleanup(log.close)
        with distributed.LocalCluster(n_workers=0, processes=True, dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            worker = subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address, "--nthreads", "1",
                 "--no-nanny", "--no-dashboard"], env=dict(os.environ, NOVREK_LIBRARY="/nonexistent/libnovrek.so.1"),
                cwd=self.path("worker"), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            try:
                client.wait_for_workers(1, timeout=60)
                address, = client.scheduler_info()["workers"]
                done = command(["transform", "--scheduler", cluster.scheduler_address, "--output-dir", out, corpus],
                               cwd=self.directory, timeout=60)
            finally:
                worker.terminate()
                try:
                    worker.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    worker.kill()
                    worker.wait()
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn(("%s cannot import novrek" % address).encode(), done.stderr)
        self.assertEqual(done.stdout, b"")
        self.assertFalse(os.path.exists(out))
        self.assertEqual(sorted(os.listdir(self.directory)), ["corpus", "worker"])  # no manifest either
        self.assertEqual(walk_files(corpus), ["a.txt"])


if __name__ == "__main__":
    unittest.main()
