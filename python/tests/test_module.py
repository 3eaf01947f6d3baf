"""The module novrek against the programs' bytes and decisions: in memory, file to file, and streamed."""

import ctypes.util
import io
import multiprocessing
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings

import novrek
import programs

SAMPLE = programs.sample()
# Tells the pipelines apart (a capital before 'z'), and holds what the case layer escapes, CR LF, the spaced
# punctuation and bytes above 127.
TRICKY = b"Zebra Zz, Quiz.\r\nIt's \x0b\x0c\x1f\x1e here; ok? Yes!\n\nEnd: caf\xe9 \x80\xff\n"
BINARY = bytes(range(256)) * 16
# 64 small letters: eight 4 times, sixteen twice: exactly 4.5 bits per byte by the estimate.
FOUR_AND_A_HALF_BITS = b"abcdefgh" * 4 + b"ijklmnopqrstuvwx" * 2


class InMemoryTest(unittest.TestCase):
    def test_transform_gives_the_programs_bytes_for_a_forced_type(self):
        for program, pipeline in ((programs.NOVREK, "layered"), (programs.NOVREKF, "fast")):
            for type in (1, 2, 3):
                for name, text in (("sample", SAMPLE), ("tricky", TRICKY)):
                    with self.subTest(pipeline=pipeline, type=type, text=name):
                        self.assertEqual(novrek.transform(text, type, pipeline),
                                         programs.transformed(text, str(type), program))
        self.assertNotEqual(novrek.transform(TRICKY, 2, "layered"), novrek.transform(TRICKY, 2, "fast"))

    def test_any_bytes_like_input(self):
        expected = novrek.transform(TRICKY, 3)
        for data in (bytearray(TRICKY), memoryview(TRICKY), memoryview(TRICKY)[0:], memoryview(bytearray(TRICKY))):
            with self.subTest(kind=type(data).__name__):
                self.assertEqual(novrek.transform(data, 3), expected)
                self.assertEqual(novrek.restore(expected if isinstance(data, bytes) else bytearray(expected)),
                                 TRICKY)
        self.assertEqual(novrek.transform(b"", 2), b"\x02NV")
        self.assertEqual(novrek.restore(b"\x02NV"), b"")

    def test_restore_gives_unnovreks_text(self):
        for pipeline in ("layered", "fast"):
            for type in (1, 2, 3):
                with self.subTest(pipeline=pipeline, type=type):
                    packed = novrek.transform(TRICKY + SAMPLE, type, pipeline)
                    self.assertEqual(novrek.restore(packed), TRICKY + SAMPLE)
                    self.assertEqual(novrek.restore(packed), programs.restored(packed))

    def test_restore_refuses_data_without_a_header(self):
        for data in (b"", b"\x02N", b"\x00NV", b"\x04NVtext", b"2NV", b"plain text"):
            with self.subTest(data=data):
                with self.assertRaises(novrek.NotTransformedError) as caught:
                    novrek.restore(data)
                self.assertIsInstance(caught.exception, novrek.Error)
                self.assertIsInstance(caught.exception, ValueError)

    def test_bad_arguments(self):
        calls = {
            "type 0": lambda: novrek.transform(b"x", 0),
            "type 4": lambda: novrek.transform(b"x", 4),
            "type as text": lambda: novrek.transform(b"x", "2"),
            "type as a real": lambda: novrek.transform(b"x", 2.0),
            "a huge type": lambda: novrek.transform(b"x", 2 ** 40),
            "unknown pipeline": lambda: novrek.transform(b"x", 2, "quick"),
            "empty types": lambda: novrek.analyse(b"x", ""),
            "type 4 among the types": lambda: novrek.analyse(b"x", "124"),
            "writer of type 5": lambda: novrek.TransformWriter(io.BytesIO(), 5),
        }
        for name, call in calls.items():
            with self.subTest(name):
                self.assertRaises(novrek.Error, call)
        self.assertRaises(TypeError, novrek.transform, "text", 2)


class AnalyseTest(unittest.TestCase):
    def test_decides_as_the_compressor(self):
        texts = {"sample": SAMPLE, "tricky": TRICKY, "binary": BINARY, "4.5 bits": FOUR_AND_A_HALF_BITS,
                 "large": SAMPLE * (160000 // len(SAMPLE) + 1)}
        for name, text in texts.items():
            for types in ("123", "12", "13", "23", "1", "2", "3"):
                with self.subTest(text=name, types=types):
                    analysis = novrek.analyse(text, types)
                    line, outputs = programs.convert(programs.NOVREK, [types], "t.txt", text)
                    self.assertEqual(analysis.english, "t.nvx" in outputs)
                    if analysis.english:
                        self.assertEqual(analysis.type, outputs["t.nvx"][0])
                    else:
                        self.assertTrue(line.startswith("Entropy="), line)
                        self.assertAlmostEqual(analysis.entropy, float(line[8:16]), delta=5.1e-6)

    def test_known_estimates(self):
        cases = [  # name, text, types, english, entropy, type
            ("one letter", b"e" * 5000, "123", True, 0.0, 3),
            ("exactly 4.5 bits", FOUR_AND_A_HALF_BITS, "123", True, 4.5, 1),
            ("two non-text bytes", b"\x00\xff" * 100, "123", False, 1.0, None),
            ("3 of 5 text bytes", b"ab\x00c\x01", "123", False, None, None),
            ("4 of 5 text bytes", b"ab\x00cd", "2", True, None, 2),
            ("nothing", b"", "123", False, 0.0, None),
        ]
        for name, text, types, english, entropy, type in cases:
            with self.subTest(name):
                analysis = novrek.analyse(text, types)
                self.assertEqual(analysis.english, english)
                if entropy is not None:
                    self.assertAlmostEqual(analysis.entropy, entropy, places=9)
                if type is not None:
                    self.assertEqual(analysis.type, type)


class FileTest(unittest.TestCase):
    def setUp(self):
        self.directory = pathlib.Path(tempfile.mkdtemp(prefix="novrek-python-"))
        self.addCleanup(shutil.rmtree, self.directory)

    def file(self, name, data, mode=0o644, mtime=None):
        path = self.directory / name
        path.write_bytes(data)
        os.chmod(path, mode)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path

    def test_converted_files_are_the_programs(self):
        source = self.file("book.txt", SAMPLE + TRICKY, 0o640, 1_000_000_000)
        for types, pipeline, program in (("123", "layered", programs.NOVREK), ("13", "fast", programs.NOVREKF)):
            with self.subTest(types=types, pipeline=pipeline):
                target = self.directory / "book.nvx"
                outcome = novrek.transform_file(source, target, types, pipeline)
                self.assertEqual((outcome.result, outcome.message, bool(outcome)), (novrek.Result.CONVERTED, "", True))
                self.assertEqual(target.read_bytes(), programs.transformed(SAMPLE + TRICKY, types, program))
                self.assertEqual(os.stat(target).st_mode & 0o7777, 0o640)
                self.assertEqual(os.stat(target).st_mtime, 1_000_000_000)
                back = self.directory / "back.txt"
                self.assertTrue(novrek.restore_file(str(target).encode(), back))
                self.assertEqual(back.read_bytes(), SAMPLE + TRICKY)

    def test_files_left_alone_or_failed_say_what_the_programs_say(self):
        packed = novrek.transform(SAMPLE, 2)
        cases = [  # name, call, the program and its arguments (or the message), the input's name and bytes, the result
            ("not English", novrek.transform_file, [programs.NOVREK, "123"], "in.txt", BINARY,
             novrek.Result.NOT_ENGLISH),
            ("transformed already", novrek.transform_file, [programs.NOVREK, "123"], "in.txt", packed,
             novrek.Result.NOT_ENGLISH),
            ("not transformed", novrek.restore_file, [programs.UNNOVREK], "in.nvx", SAMPLE,
             novrek.Result.NOT_TRANSFORMED),
            ("too short", novrek.restore_file, [programs.UNNOVREK], "in.nvx", b"\x02N", novrek.Result.NOT_TRANSFORMED),
            # A mask that matches nothing prints no line, so the programs cannot say this one.
            ("missing", novrek.transform_file, "cannot open: No such file or directory", "in.txt", None,
             novrek.Result.FAILED),
            ("missing", novrek.restore_file, "cannot open: No such file or directory", "in.nvx", None,
             novrek.Result.FAILED),
        ]
        for name, call, program, input_name, data, result in cases:
            with self.subTest(name, call=call.__name__):
                source = self.directory / input_name
                if data is not None:
                    source.write_bytes(data)
                target = self.directory / "kept"
                target.write_bytes(b"an older file of the output's name")
                outcome = call(source, target)
                self.assertEqual(outcome.result, result)
                self.assertFalse(outcome)
                if isinstance(program, str):
                    self.assertEqual(outcome.message, program)
                else:
                    line = programs.run(program[0], program[1:] + [input_name], self.directory)
                    self.assertEqual(outcome.message, programs.line_of(line, input_name))
                self.assertEqual(target.read_bytes(), b"an older file of the output's name")
                if source.exists():
                    source.unlink()
                for left in os.listdir(self.directory):  # the program's own outputs, if any
                    if left != "kept":
                        os.unlink(self.directory / left)

    def test_a_name_with_a_null_byte_is_refused_not_cut(self):
        source = self.file("in.txt", SAMPLE)
        for call, arguments in ((novrek.transform_file, (source, str(self.directory / "out\0.nvx"))),
                                (novrek.restore_file, (str(source) + "\0.nvx", self.directory / "out")),
                                (novrek.transform_file, (source, self.directory / "out", "1\0" "4"))):
            with self.subTest(call=call.__name__, arguments=arguments):
                self.assertRaises(novrek.Error, call, *arguments)
        self.assertEqual(sorted(os.listdir(self.directory)), ["in.txt"])

    def test_an_output_may_replace_its_input(self):
        source = self.file("same.txt", SAMPLE)
        self.assertTrue(novrek.transform_file(source, source, "2"))
        self.assertEqual(source.read_bytes(), novrek.transform(SAMPLE, 2))
        self.assertTrue(novrek.restore_file(source, source))
        self.assertEqual(source.read_bytes(), SAMPLE)

    def test_threads_at_once(self):
        texts = [SAMPLE[i * 97:] + TRICKY * i for i in range(16)]
        sources = [self.file("t%d.txt" % i, text) for i, text in enumerate(texts)]
        outcomes = [None] * len(texts)

        def convert(i):
            outcomes[i] = (novrek.transform_file(sources[i], self.directory / ("t%d.nvx" % i), "2"),
                           novrek.restore_file(self.directory / ("t%d.nvx" % i), self.directory / ("t%d.out" % i)))

        threads = [threading.Thread(target=convert, args=(i,)) for i in range(len(texts))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for i, text in enumerate(texts):
            self.assertTrue(all(outcomes[i]), outcomes[i])
            self.assertEqual((self.directory / ("t%d.nvx" % i)).read_bytes(), novrek.transform(text, 2))
            self.assertEqual((self.directory / ("t%d.out" % i)).read_bytes(), text)


class _Trickle(io.RawIOBase):
    """A raw file that gives at most `most` bytes a read and takes at most `most` a write."""

    def __init__(self, data=b"", most=3):
        super().__init__()
        self.data, self.offset, self.most, self.written = data, 0, most, bytearray()

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, target):
        got = self.data[self.offset:self.offset + min(self.most, len(target))]
        target[:len(got)] = got
        self.offset += len(got)
        return len(got)

    def write(self, data):
        taken = bytes(data[:self.most])
        self.written += taken
        return len(taken)


class StreamTest(unittest.TestCase):
    def test_writer_gives_transform_whatever_the_writes(self):
        text = (SAMPLE + TRICKY) * 3
        for pipeline in ("layered", "fast"):
            expected = novrek.transform(text, 3, pipeline)
            for size in (1, 7, 4096, 65536, len(text)):
                with self.subTest(pipeline=pipeline, size=size):
                    sink = io.BytesIO()
                    with novrek.TransformWriter(sink, 3, pipeline) as writer:
                        for at in range(0, len(text), size):
                            self.assertEqual(writer.write(memoryview(text)[at:at + size]), len(text[at:at + size]))
                    self.assertEqual(sink.getvalue(), expected)
                    self.assertFalse(sink.closed)
        trickle = _Trickle()
        with novrek.TransformWriter(trickle, 2) as writer:
            writer.write(TRICKY)
        self.assertEqual(bytes(trickle.written), novrek.transform(TRICKY, 2))

    def test_reader_gives_the_text_whatever_the_reads(self):
        text = (SAMPLE + TRICKY) * 3
        packed = novrek.transform(text, 2)
        reads = {
            "read(1)": lambda reader: iter(lambda: reader.read(1), b""),
            "read(4099)": lambda reader: iter(lambda: reader.read(4099), b""),
            "read1": lambda reader: iter(lambda: reader.read1(300), b""),
            "read()": lambda reader: [reader.read()],
            "lines": lambda reader: reader,
            "readinto": lambda reader: _read_into(reader, 1000),
        }
        for name, pieces in reads.items():
            for source in (io.BytesIO(packed), _Trickle(packed, 5)):
                with self.subTest(name, source=type(source).__name__):
                    with novrek.RestoreReader(source) as reader:
                        self.assertEqual(b"".join(pieces(reader)), text)
                        self.assertEqual(reader.read(), b"")

    def test_reader_refuses_a_stream_without_a_header(self):
        for data in (b"", b"\x02N", b"plain text that is long enough"):
            with self.subTest(data=data):
                with novrek.RestoreReader(io.BytesIO(data)) as reader:
                    self.assertRaises(novrek.NotTransformedError, reader.read)

    def test_closed_objects(self):
        sink = io.BytesIO()
        writer = novrek.TransformWriter(sink, 2)
        writer.write(b"Some text.\n")
        writer.close()
        writer.close()
        self.assertEqual(sink.getvalue(), novrek.transform(b"Some text.\n", 2))
        self.assertRaises(ValueError, writer.write, b"more")
        reader = novrek.RestoreReader(io.BytesIO(sink.getvalue()))
        reader.close()
        self.assertRaises(ValueError, reader.read)
        self.assertTrue(writer.writable() and reader.readable())

    def test_a_failed_write_breaks_the_stream(self):
        class Full(io.RawIOBase):
            def writable(self):
                return True

            def write(self, data):
                raise OSError(28, "No space left on device")

        writer = novrek.TransformWriter(Full(), 2)
        with self.assertRaises(OSError):
            writer.write(SAMPLE * 100)
        self.assertRaises(novrek.Error, writer.write, b"more")
        writer.close()  # writes no end into the file that failed
        self.assertTrue(writer.closed)

    @unittest.skipIf(os.environ.get("NOVREK_SANITIZED"), "the sanitizer holds freed memory back for a while")
    def test_memory_stays_fixed(self):
        # A fresh process, so that nothing before sets its peak: the peak after 8 MiB and after 72 MiB more.
        script = r"""
import io, os, resource, sys, tempfile, novrek
text = open(sys.argv[1], "rb").read()
chunk = (text * (65536 // len(text) + 1))[:65536]
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
with tempfile.TemporaryFile() as packed:
    marks = []
    with novrek.TransformWriter(packed, 2) as writer:
        for i in range(1280):
            writer.write(chunk)
            if i == 128: marks.append(peak())
    marks.append(peak())
    packed.seek(0)
    with novrek.RestoreReader(packed) as reader:
        read = 0
        while True:
            got = reader.read(65536)
            if not got: break
            read += len(got)
    marks.append(peak())
assert read == 1280 * 65536, read
print(marks[0], marks[1], marks[2])
"""
        done = subprocess.run([sys.executable, "-c", script, programs.SAMPLE_TEXT], stdout=subprocess.PIPE,
                              check=True)
        early, written, read = (int(kb) for kb in done.stdout.split())
        self.assertLess(written - early, 8 * 1024, "the writer's peak grew with the data")
        self.assertLess(read - early, 8 * 1024, "the reader's peak grew with the data")


def _read_into(reader, size):
    buffer = bytearray(size)
    while True:
        got = reader.readinto(buffer)
        if not got:
            return
        yield bytes(buffer[:got])


def _large_text(size):
    """`size` bytes or a little more of the sample, each copy under a numbered line and begun at another place."""
    copies, length = [], 0
    while length < size:
        start = len(copies) * 97 % len(SAMPLE)
        copy = b"Copy %d of the sample.\n" % len(copies) + SAMPLE[start:] + SAMPLE[:start]
        copies.append(copy)
        length += len(copy)
    return b"".join(copies)


def _convert_and_restore(paths):
    """In a pool's process: a file converted and its output restored; whether each call said so."""
    source, packed, back = paths
    return bool(novrek.transform_file(source, packed, "2")), bool(novrek.restore_file(packed, back))


class ForkTest(unittest.TestCase):
    def test_processes_forked_after_a_large_conversion_convert_large_files(self):
        directory = pathlib.Path(tempfile.mkdtemp(prefix="novrek-python-"))
        self.addCleanup(shutil.rmtree, directory)
        text = _large_text(16 << 20)
        source = directory / "large.txt"
        source.write_bytes(text)
        expected = programs.transformed(text, "2")
        # The parent's own large file starts the library's threads, which its children do not have.
        self.assertTrue(novrek.transform_file(source, directory / "parent.nvx", "2"))
        self.assertEqual((directory / "parent.nvx").read_bytes(), expected)
        jobs = [(str(source), str(directory / ("c%d.nvx" % i)), str(directory / ("c%d.txt" % i))) for i in range(4)]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # of a fork in a process with threads
            with multiprocessing.get_context("fork").Pool(3) as pool:
                # A pool's process that hangs fails the test here; leaving the block ends the pool's processes.
                outcomes = pool.map_async(_convert_and_restore, jobs).get(timeout=120)
        self.assertEqual(outcomes, [(True, True)] * len(jobs))
        for _, packed, back in jobs:
            self.assertEqual(pathlib.Path(packed).read_bytes(), expected)
            self.assertEqual(pathlib.Path(back).read_bytes(), text)


class ModuleTest(unittest.TestCase):
    def test_version_is_the_programs(self):
        done = subprocess.run([programs.NOVREK, "--version"], stdout=subprocess.PIPE, check=True)
        self.assertEqual(done.stdout.decode().split()[-1], novrek.__version__)

    def test_every_public_name_says_what_it_does(self):
        names = [novrek, novrek.Error, novrek.NotTransformedError]
        for name in novrek.__all__:
            value = getattr(novrek, name)
            if not callable(value):
                continue
            names.append(value)
            if isinstance(value, type):
                names.extend(member for key, member in vars(value).items()
                             if callable(member) and not key.startswith("_"))
        undocumented = [getattr(value, "__qualname__", value) for value in names if not (value.__doc__ or "").strip()]
        self.assertEqual(undocumented, [])

    def test_where_the_library_is_found(self):
        library = os.environ["NOVREK_LIBRARY"]
        probe = "import novrek, novrek._library as l; print(l.lib._name)"
        cases = {  # name: environment changes, whether the import works, what shows
            "NOVREK_LIBRARY": ({}, True, library),
            "NOVREK_LIBRARY naming nothing": ({"NOVREK_LIBRARY": "/nonexistent/libnovrek.so.1"}, False,
                                              "NOVREK_LIBRARY=/nonexistent/libnovrek.so.1"),
            "the system's loader": ({"NOVREK_LIBRARY": None, "LD_LIBRARY_PATH": os.path.dirname(library)}, True,
                                    "libnovrek.so.1"),
            "nowhere": ({"NOVREK_LIBRARY": None, "LD_LIBRARY_PATH": None}, False, "set NOVREK_LIBRARY"),
        }
        if ctypes.util.find_library("novrek"):
            del cases["nowhere"]  # this machine has one installed
        for name, (changes, works, shows) in cases.items():
            with self.subTest(name):
                environment = dict(os.environ)
                for key, value in changes.items():
                    environment.pop(key, None)
                    if value is not None:
                        environment[key] = value
                done = subprocess.run([sys.executable, "-c", probe], env=environment, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, check=False)
                self.assertEqual(done.returncode == 0, works, done.stderr)
                self.assertIn(shows, (done.stdout if works else done.stderr).decode())


if __name__ == "__main__":
    unittest.main()
