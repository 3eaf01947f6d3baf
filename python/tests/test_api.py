"""The module's calls beside gzip's, lzma's and zstandard's: novrek.open over modes, compressions, names and file
objects, the incremental objects, the programs' decision in one call, restore with passthrough, the enums
beside the old strings and ints, the error messages, and tell(); each against the programs' bytes."""

import bz2
import gzip
import io
import json
import lzma
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

import novrek
import programs

try:
    import zstandard
except ImportError:
    zstandard = None
NO_ZSTANDARD = "no module zstandard for zstd (apt-get install python3-zstandard)"

SAMPLE = programs.sample()
TRICKY = b"Zebra Zz, Quiz.\r\nIt's \x0b\x0c\x1f\x1e here; ok? Yes!\n\nEnd: caf\xe9 \x80\xff\n"
TEXT = SAMPLE * 40 + TRICKY  # 35 KB: more than one buffer of every layer
BINARY = bytes(range(256)) * 16
UNICODE_TEXT = SAMPLE.decode("ascii") * 8 + "Caf\u00e9 cr\u00e8me, na\u00efve \u2014 d\u00e9j\u00e0 vu.\n"


def _zstd_decompress(data):
    return zstandard.ZstdDecompressor().decompressobj().decompress(data)


def _zstd_compress(data):
    return zstandard.ZstdCompressor().compress(data)


# compression: (suffix, Python's own decompress, Python's own compress)
COMPRESSORS = {
    None: (".nvx", bytes, bytes),
    "gzip": (".nvx.gz", gzip.decompress, gzip.compress),
    "bz2": (".nvx.bz2", bz2.decompress, bz2.compress),
    "xz": (".nvx.xz", lzma.decompress, lzma.compress),
    "zstd": (".nvx.zst", _zstd_decompress, _zstd_compress),
}


def open_file_descriptors():
    return len(os.listdir("/proc/self/fd"))


class _Directory(unittest.TestCase):
    def setUp(self):
        self.directory = pathlib.Path(tempfile.mkdtemp(prefix="novrek-python-"))
        self.addCleanup(shutil.rmtree, self.directory)

    def skip_without(self, compression):
        if compression == "zstd" and zstandard is None:
            self.skipTest(NO_ZSTANDARD)


class OpenTest(_Directory):
    # How the file is named: a name whose suffix says the compression, the same name with the compression
    # given, the name as bytes, as a path-like object, and a caller's file object with the compression given.
    NAMINGS = ("str with its suffix", "str and compression", "bytes", "path-like", "file object")

    def opened(self, naming, compression, mode, **arguments):
        """(novrek.open's object, the path of its file, the caller's file object or None)."""
        path = self.directory / ("book" + COMPRESSORS[compression][0])
        if naming == "file object":
            fileobj = open(path, "rb" if mode.startswith("r") else "wb")
            self.addCleanup(fileobj.close)
            return novrek.open(fileobj, mode, compression=compression, **arguments), path, fileobj
        file = {"str with its suffix": str(path), "str and compression": str(path), "bytes": os.fsencode(path),
                "path-like": path}[naming]
        if naming == "str and compression":
            arguments["compression"] = compression
        return novrek.open(file, mode, **arguments), path, None

    def test_writes_the_programs_bytes_compressed(self):
        expected = programs.transformed(TEXT, "2")
        for compression, (_, decompress, _) in COMPRESSORS.items():
            for naming in self.NAMINGS:
                for mode in ("wb", "xb", "w"):
                    with self.subTest(compression=compression, naming=naming, mode=mode):
                        self.skip_without(compression)
                        before = open_file_descriptors()
                        writer, path, fileobj = self.opened(naming, compression, mode)
                        with writer:
                            for at in range(0, len(TEXT), 5000):
                                writer.write(TEXT[at:at + 5000])
                            self.assertEqual(writer.tell(), len(TEXT))
                        if fileobj is None:
                            self.assertEqual(open_file_descriptors(), before, "a file open left open")
                        else:
                            self.assertFalse(fileobj.closed, "a caller's file closed")
                            fileobj.close()
                        self.assertEqual(decompress(path.read_bytes()), expected)
                        path.unlink()

    def test_reads_the_programs_bytes_compressed(self):
        transformed = programs.transformed(TEXT, "2")
        for compression, (suffix, _, compress) in COMPRESSORS.items():
            for naming in self.NAMINGS:
                for mode in ("rb", "r"):
                    with self.subTest(compression=compression, naming=naming, mode=mode):
                        self.skip_without(compression)
                        (self.directory / ("book" + suffix)).write_bytes(compress(transformed))
                        before = open_file_descriptors()
                        reader, _, fileobj = self.opened(naming, compression, mode)
                        with reader:
                            self.assertEqual(reader.read(1000), TEXT[:1000])
                            self.assertEqual(reader.tell(), 1000)
                            self.assertEqual(reader.read(), TEXT[1000:])
                            self.assertEqual(reader.tell(), len(TEXT))
                        if fileobj is None:
                            self.assertEqual(open_file_descriptors(), before, "a file open left open")
                        else:
                            self.assertFalse(fileobj.closed, "a caller's file closed")

    def test_reads_across_members(self):
        # A compressed file of two members (two gzip members, two zstd frames, ...) holds one stream.
        transformed = programs.transformed(TEXT, "3")
        half = len(transformed) // 2
        for compression, (suffix, _, compress) in COMPRESSORS.items():
            if compression is None:
                continue
            with self.subTest(compression=compression):
                self.skip_without(compression)
                path = self.directory / ("two" + suffix)
                path.write_bytes(compress(transformed[:half]) + compress(transformed[half:]))
                with novrek.open(path) as reader:
                    self.assertEqual(reader.read(), TEXT)

    def test_text_modes(self):
        newline_cases = [(None, b"\n"), ("\r\n", b"\r\n"), ("", b"\n")]
        for compression in COMPRESSORS:
            for newline, written_end in newline_cases:
                for mode in ("wt", "xt"):
                    with self.subTest(compression=compression, newline=newline, mode=mode):
                        self.skip_without(compression)
                        path = self.directory / ("text" + COMPRESSORS[compression][0])
                        with novrek.open(path, mode, encoding="utf-8", newline=newline) as out:
                            out.write(UNICODE_TEXT)
                        encoded = UNICODE_TEXT.encode("utf-8").replace(b"\n", written_end)
                        self.assertEqual(COMPRESSORS[compression][1](path.read_bytes()),
                                         programs.transformed(encoded, "2"))
                        with novrek.open(path, "rt", encoding="utf-8") as text:
                            self.assertEqual(text.read(), UNICODE_TEXT)
                        with novrek.open(path, "rt", encoding="ascii", errors="replace") as text:
                            self.assertIn("Caf\ufffd\ufffd cr", text.read())
                        path.unlink()

    def test_levels_are_the_compressors(self):
        text = TEXT * 12  # transformed, more than one block of bzip2's smallest
        expected = programs.transformed(text, "2")
        for compression, level in (("gzip", 1), ("bz2", 1), ("xz", 0), ("zstd", 19)):
            with self.subTest(compression=compression, level=level):
                self.skip_without(compression)
                sizes = []
                for chosen in (level, None):
                    sink = io.BytesIO()
                    with novrek.open(sink, "wb", compression=compression, level=chosen) as writer:
                        writer.write(text)
                    self.assertEqual(COMPRESSORS[compression][1](sink.getvalue()), expected)
                    sizes.append(len(sink.getvalue()))
                self.assertNotEqual(sizes[0], sizes[1], "the level made no difference")

    def test_type_and_pipeline(self):
        cases = [(1, "layered", programs.NOVREK), (novrek.Spacing.LINE, novrek.Pipeline.FAST, programs.NOVREKF)]
        for type, pipeline, program in cases:
            with self.subTest(type=type, pipeline=pipeline):
                sink = io.BytesIO()
                with novrek.open(sink, "wb", type=type, pipeline=pipeline) as writer:
                    writer.write(TRICKY + TEXT)
                self.assertEqual(sink.getvalue(), programs.transformed(TRICKY + TEXT, str(int(type)), program))

    def test_refusals(self):
        existing = self.directory / "existing.nvx"
        existing.write_bytes(novrek.transform(b"Old.\n"))
        missing = self.directory / "missing.nvx"
        cases = [  # name, call, exception, words of its message
            ("mode a", lambda: novrek.open(missing, "ab"), novrek.Error, "mode must be 'rb', 'wb', 'xb'"),
            ("mode rw", lambda: novrek.open(missing, "rw"), novrek.Error, "not 'rw' (str)"),
            ("encoding in binary", lambda: novrek.open(missing, "wb", encoding="utf-8"), novrek.Error,
             "argument 'encoding' is for text modes"),
            ("newline in binary", lambda: novrek.open(existing, "rb", newline=""), novrek.Error,
             "argument 'newline' is for text modes"),
            ("unknown compression", lambda: novrek.open(missing, "wb", compression="lz4"), novrek.Error,
             "'gzip', 'bz2', 'xz' or 'zstd', not 'lz4' (str)"),
            ("level without compression", lambda: novrek.open(missing, "wb", level=5), novrek.Error,
             "level is the compressor's, for writing with a compression"),
            ("level in reading", lambda: novrek.open(existing, "rb", compression="gzip", level=5), novrek.Error,
             "for writing with a compression"),
            ("bad type", lambda: novrek.open(missing, "wb", type=4), novrek.Error, "not 4 (int)"),
            ("bad pipeline", lambda: novrek.open(missing, "wt", pipeline="quick"), novrek.Error, "not 'quick'"),
            ("not a file", lambda: novrek.open(42, "wb"), TypeError, "binary file object with write, not 42 (int)"),
            ("nothing to read", lambda: novrek.open(missing, "rb"), FileNotFoundError, "missing.nvx"),
            ("x on an existing file", lambda: novrek.open(existing, "xb"), FileExistsError, "existing.nvx"),
        ]
        for name, call, exception, words in cases:
            with self.subTest(name):
                with self.assertRaises(exception) as caught:
                    call()
                self.assertIn(words, str(caught.exception))
                self.assertFalse(missing.exists(), "a refused open made its file")
        self.assertEqual(novrek.restore(existing.read_bytes()), b"Old.\n")

    def test_zstd_without_zstandard_names_the_package(self):
        saved = sys.modules.get("zstandard")
        sys.modules["zstandard"] = None  # an import of it fails as where it is not installed
        try:
            with self.assertRaises(ImportError) as caught:
                novrek.open(self.directory / "book.nvx.zst", "wb")
        finally:
            if saved is None:
                del sys.modules["zstandard"]
            else:
                sys.modules["zstandard"] = saved
        self.assertIn("apt-get install python3-zstandard", str(caught.exception))
        self.assertFalse((self.directory / "book.nvx.zst").exists())

    @unittest.skipIf(not os.path.exists("/dev/full"), "no /dev/full, whose writes fail as on a full disk")
    def test_a_failed_write_still_closes_what_open_opened(self):
        for compression in (None, "gzip", "xz"):
            with self.subTest(compression=compression):
                before = open_file_descriptors()
                writer = novrek.open("/dev/full", "wb", compression=compression)
                with self.assertRaises(OSError):
                    try:
                        writer.write(TEXT * 30)
                    finally:
                        writer.close()
                self.assertTrue(writer.closed)
                self.assertEqual(open_file_descriptors(), before)



class TellTest(unittest.TestCase):
    def test_writer_counts_the_text_taken(self):
        sink = io.BytesIO()
        writer = novrek.TransformWriter(sink, 2)
        counts = []
        for piece in (b"", b"One line.\n", memoryview(TEXT)[:777], bytearray(b"x" * 5)):
            writer.write(piece)
            counts.append(writer.tell())
        self.assertEqual(counts, [0, 10, 787, 792])
        self.assertFalse(writer.seekable())
        self.assertRaises(io.UnsupportedOperation, writer.seek, 0)
        writer.close()
        self.assertRaises(ValueError, writer.tell)

    def test_reader_counts_the_text_given(self):
        reader = novrek.RestoreReader(io.BytesIO(novrek.transform(TEXT, 2)), buffer_size=1000)
        steps = [  # each reading, and the bytes of text it takes
            lambda: len(reader.read(0)),
            lambda: len(reader.read(5)),
            lambda: 0 * len(reader.peek(100)),
            lambda: len(reader.readline()),
            lambda: len(next(reader)),
            lambda: reader.readinto(bytearray(3000)),
            lambda: len(reader.read1(50)),
        ]
        taken = 0
        for step in steps:
            taken += step()
            self.assertEqual(reader.tell(), taken)
        reader.read()
        self.assertEqual(reader.tell(), len(TEXT))
        self.assertRaises(io.UnsupportedOperation, reader.seek, 0)
        reader.close()
        self.assertRaises(ValueError, reader.tell)

    def test_text_files_give_their_bytes_through_buffer(self):
        sink = io.BytesIO()
        with novrek.open(sink, "wt", encoding="utf-8") as out:
            out.write("d\u00e9j\u00e0\n")
            out.flush()
            self.assertEqual(out.buffer.tell(), 7)


def _chunks(data, rng):
    """`data` in pieces of random sizes, empty pieces among them."""
    at = 0
    while at < len(data):
        size = rng.choice((0, 1, 2, 3, rng.randrange(1, 64), rng.randrange(1, 9000)))
        yield data[at:at + size]
        at += size


class IncrementalTest(unittest.TestCase):
    def test_transformer_gives_transform_whatever_the_pieces(self):
        rng = random.Random(7)
        for pipeline in novrek.Pipeline:
            for type in novrek.Spacing:
                expected = novrek.transform(TEXT, type, pipeline)
                for round in range(4):
                    with self.subTest(pipeline=pipeline, type=type, round=round):
                        transformer = novrek.Transformer(type, pipeline)
                        packed = b"".join(transformer.transform(piece) for piece in _chunks(TEXT, rng))
                        self.assertEqual(packed + transformer.flush(), expected)
        transformer = novrek.Transformer()
        self.assertEqual(transformer.flush(), b"\x02NV")

    def test_restorer_gives_restore_whatever_the_pieces_and_limits(self):
        rng = random.Random(11)
        for type in novrek.Spacing:
            packed = novrek.transform(TEXT, type)
            for round in range(6):
                limited = round >= 2
                with self.subTest(type=type, round=round, limited=limited):
                    restorer = novrek.Restorer()
                    text = []
                    for piece in _chunks(packed, rng):
                        limit = rng.choice((0, 1, 100, 5000)) if limited else -1
                        got = restorer.restore(piece, limit)
                        if limit >= 0:
                            self.assertLessEqual(len(got), limit)
                        text.append(got)
                        while not restorer.needs_input:  # the rest that the limit held back
                            got = restorer.restore(b"", 1000)
                            self.assertLessEqual(len(got), 1000)
                            text.append(got)
                    self.assertFalse(restorer.eof)
                    text.append(restorer.flush())
                    self.assertTrue(restorer.eof)
                    self.assertEqual(b"".join(text), TEXT)

    def test_a_limited_call_holds_the_rest(self):
        packed = novrek.transform(SAMPLE)
        restorer = novrek.Restorer()
        self.assertEqual(restorer.restore(packed, 10), SAMPLE[:10])
        self.assertFalse(restorer.needs_input)
        self.assertEqual(restorer.restore(b"", 20), SAMPLE[10:30])
        self.assertEqual(restorer.restore(b""), SAMPLE[30:])
        self.assertTrue(restorer.needs_input)
        self.assertEqual(restorer.flush(), b"")

    def test_flush_ends_the_stream(self):
        transformer = novrek.Transformer(2)
        transformer.transform(b"Some text")
        transformer.flush()
        self.assertRaises(novrek.Error, transformer.transform, b"more")
        self.assertRaises(novrek.Error, transformer.flush)
        restorer = novrek.Restorer()
        restorer.restore(novrek.transform(b"Some text"))
        restorer.flush()
        self.assertRaises(EOFError, restorer.restore, b"more")
        self.assertRaises(EOFError, restorer.flush)
        self.assertTrue(restorer.needs_input is False and restorer.eof)

    def test_restorer_refuses_a_stream_without_a_header(self):
        for data, where in ((b"plain text", "restore"), (b"\x02N", "flush"), (b"", "flush")):
            with self.subTest(data=data):
                restorer = novrek.Restorer()
                if where == "restore":
                    self.assertRaises(novrek.NotTransformedError, restorer.restore, data)
                    self.assertRaises(novrek.NotTransformedError, restorer.restore, b"\x02NV")
                else:
                    self.assertEqual(restorer.restore(data), b"")
                    self.assertRaises(novrek.NotTransformedError, restorer.flush)


class DecisionTest(unittest.TestCase):
    INPUTS = {
        "English": SAMPLE,
        "tricky English": TRICKY,
        "large English": TEXT,
        "binary": BINARY,
        "empty": b"",
        "two bytes": b"ab",
        "transformed": novrek.transform(SAMPLE, 2),
        "transformed binary": novrek.transform(BINARY, 1),
        "a header and binary": b"\x03NV" + BINARY,
        "a header and English": b"\x02NV" + SAMPLE,
        "half a header": b"\x02N",
    }

    def test_transform_decides_as_novrek_from_standard_input(self):
        for name, data in self.INPUTS.items():
            for types in ("123", "2", "13"):
                for pipeline, program in ((novrek.Pipeline.LAYERED, programs.NOVREK),
                                          (novrek.Pipeline.FAST, programs.NOVREKF)):
                    with self.subTest(name, types=types, pipeline=pipeline):
                        expected = programs.filtered(program, [types, "-"], data)
                        self.assertEqual(novrek.transform(data, types=types, pipeline=pipeline), expected)
                        decision = novrek.transform_decided(bytearray(data), types, pipeline)
                        self.assertEqual(decision.data, expected)
                        self.assertEqual(decision.analysis, novrek.analyse(data, types))
                        if decision.transformed:
                            self.assertEqual(decision.type, expected[0])
                            self.assertEqual(novrek.restore(expected), data)
                        else:
                            self.assertEqual((decision.type, expected), (None, data))

    def test_restore_with_passthrough_is_unnovrek_from_standard_input(self):
        inputs = dict(self.INPUTS, **{"transformed fast": novrek.transform(TRICKY, 3, "fast")})
        for name, data in inputs.items():
            with self.subTest(name):
                expected = programs.filtered(programs.UNNOVREK, ["-"], data)
                self.assertEqual(novrek.restore(data, passthrough=True), expected)
                self.assertEqual(novrek.restore(memoryview(data), passthrough=True), expected)
                if novrek.is_transformed(data):
                    self.assertEqual(novrek.restore(data), expected)
                else:
                    self.assertEqual(expected, data)
                    self.assertRaises(novrek.NotTransformedError, novrek.restore, data)

    def test_a_forced_type_makes_no_test(self):
        self.assertIsNone(programs.transformed(BINARY, "2"))  # novrek refuses the file
        for packed in (novrek.transform(BINARY, 2), novrek.transform(BINARY)):
            self.assertEqual(packed[:3], b"\x02NV")
            self.assertEqual(novrek.restore(packed), BINARY)


class BufferTest(unittest.TestCase):
    def test_one_buffer_gives_the_stream_bytes(self):
        # The output is a bytes object written in place and shrunk (its small sizes move as they shrink), or,
        # where the interpreter has no calls for that, a buffer or, from 1 MiB of bound on, a mapping.
        sizes = list(range(0, 300)) + [5000, 349_524, 349_525, 3 << 20]
        for area in ("bytes in place", "mapped"):
            with self.subTest(area=area), unittest.mock.patch.object(
                    novrek, "_BYTES_CALLS", novrek._BYTES_CALLS if area == "bytes in place" else None):
                for size in sizes:
                    text = (TEXT * (size // len(TEXT) + 1))[:size]
                    sink = io.BytesIO()
                    with novrek.TransformWriter(sink, 3) as writer:
                        writer.write(text)
                    packed = novrek.transform(text, 3)
                    self.assertEqual(packed, sink.getvalue(), size)
                    self.assertEqual(sys.getrefcount(packed), 2, "a reference too many or too few")
                    self.assertEqual(hash(packed), hash(sink.getvalue()))
                    # And back, in one area of the restore's bound (four times the body).
                    restored = novrek.restore(packed)
                    self.assertEqual(restored, text, size)
                    if len(restored) > 1:  # Python shares its bytes objects of no byte and of one
                        self.assertEqual(sys.getrefcount(restored), 2, "a reference too many or too few")
                for short in (b"", b"\x02", b"\x02N"):
                    self.assertRaises(novrek.NotTransformedError, novrek.restore, short)
                self.assertEqual(novrek.restore(b"\x02NV"), b"")

    @unittest.skipIf(os.environ.get("NOVREK_SANITIZED"), "the sanitizer holds freed memory back for a while")
    def test_the_bound_is_not_all_touched(self):
        # The bound is three times the text: a buffer of it, zero-filled, would take four times the text.
        script = r"""
import sys, novrek
def kilobytes(field):  # of the process's memory now (VmRSS) or at its peak (VmHWM)
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))
text = open(sys.argv[1], "rb").read() * (48 * 1024 * 1024 // 873)
before = kilobytes("VmRSS")
packed = novrek.transform(text, 2)
print(len(text), len(packed), (kilobytes("VmHWM") - before) * 1024)
"""
        done = subprocess.run([sys.executable, "-c", script, programs.SAMPLE_TEXT], stdout=subprocess.PIPE,
                              check=True)
        text, packed, grown = (int(number) for number in done.stdout.split())
        self.assertLess(grown, 3 * text, "the peak grew by the bound (%d) or more: %d" % (3 * text, grown))
        self.assertGreater(grown, packed // 2, "the peak held less than the output: the measure is wrong")


class ThreadsTest(unittest.TestCase):
    def test_set_threads_takes_counts_and_refuses_the_rest(self):
        try:
            for threads in (1, 4, 1000, 0):
                novrek.set_threads(threads)
            for wrong in (-1, True, 2.0, "4"):
                with self.subTest(threads=wrong):
                    self.assertRaisesRegex(novrek.Error, "threads must be an int, 0 or more", novrek.set_threads,
                                           wrong)
        finally:
            novrek.set_threads(0)


class ArgumentTest(unittest.TestCase):
    def test_enums_and_the_old_strings_and_ints_give_the_same(self):
        cases = [((novrek.Spacing.NONE, novrek.Pipeline.LAYERED), (1, "layered")),
                 ((novrek.Spacing.LINE, novrek.Pipeline.FAST), (3, "fast"))]
        for (type, pipeline), (old_type, old_pipeline) in cases:
            with self.subTest(type=type, pipeline=pipeline):
                expected = novrek.transform(TRICKY, old_type, old_pipeline)
                self.assertEqual(novrek.transform(TRICKY, type, pipeline), expected)
                transformer = novrek.Transformer(type, pipeline)
                self.assertEqual(transformer.transform(TRICKY) + transformer.flush(), expected)
                sink = io.BytesIO()
                with novrek.TransformWriter(sink, type, pipeline) as writer:
                    writer.write(TRICKY)
                self.assertEqual(sink.getvalue(), expected)
                self.assertEqual(novrek.transform(TRICKY, types="13", pipeline=pipeline),
                                 novrek.transform(TRICKY, types="13", pipeline=old_pipeline))
        self.assertEqual(novrek.analyse(SAMPLE, 123), novrek.analyse(SAMPLE, "123"))  # an int is accepted too

    def test_members_stand_for_their_strings(self):
        cases = [(novrek.Pipeline.FAST, "fast"), (novrek.Result.CONVERTED, "converted"),
                 (novrek.Result.NOT_ENGLISH, "not English")]
        for member, text in cases:
            with self.subTest(member=member):
                self.assertEqual(member, text)
                self.assertEqual((str(member), "%s" % member, "{}".format(member), json.dumps(member)),
                                 (text, text, text, json.dumps(text)))
                self.assertEqual({member: 1}.get(text), 1)
                self.assertIs(type(member)(text), member)
        self.assertEqual(novrek.analyse(SAMPLE).type, 3)
        self.assertIs(novrek.analyse(SAMPLE).type, novrek.Spacing.LINE)

    def test_file_calls_take_both(self):
        directory = pathlib.Path(tempfile.mkdtemp(prefix="novrek-python-"))
        self.addCleanup(shutil.rmtree, directory)
        (directory / "a.txt").write_bytes(TRICKY + SAMPLE)
        for pipeline in (novrek.Pipeline.FAST, "fast"):
            with self.subTest(pipeline=pipeline):
                outcome = novrek.transform_file(directory / "a.txt", directory / "a.nvx", "2", pipeline)
                self.assertEqual(outcome.result, "converted")
                self.assertEqual((directory / "a.nvx").read_bytes(),
                                 programs.transformed(TRICKY + SAMPLE, "2", programs.NOVREKF))

    def test_errors_say_what_was_given_and_what_is_allowed(self):
        allowed_types = 'types must be a str of the digits 1, 2 and 3, such as "123"'
        allowed_type = "type must be 1, 2 or 3 (an int, or a novrek.Spacing)"
        allowed_pipeline = "pipeline must be novrek.Pipeline.LAYERED or novrek.Pipeline.FAST (or the str " \
                           "'layered' or 'fast')"
        cases = [  # name, call, the words the message holds
            ("types as bytes", lambda: novrek.analyse(SAMPLE, types=b"12"), [allowed_types, "not b'12' (bytes)"]),
            ("empty types", lambda: novrek.analyse(SAMPLE, ""), [allowed_types, "not '' (str)"]),
            ("a 4 among the types", lambda: novrek.transform(SAMPLE, types="124"), [allowed_types, "not '124'"]),
            ("types as a list", lambda: novrek.transform_file("a", "b", ["1"]), [allowed_types, "(list)"]),
            ("types with a null", lambda: novrek.transform_decided(SAMPLE, "1\0"), [allowed_types]),
            ("type as text", lambda: novrek.transform(SAMPLE, "2"), [allowed_type, "not '2' (str)"]),
            ("type True", lambda: novrek.Transformer(True), [allowed_type, "not True (bool)"]),
            ("type 0", lambda: novrek.TransformWriter(io.BytesIO(), 0), [allowed_type, "not 0 (int)"]),
            ("unknown pipeline", lambda: novrek.transform(SAMPLE, 2, "quick"), [allowed_pipeline, "not 'quick'"]),
            ("pipeline as a number", lambda: novrek.transform_file("a", "b", "2", 1), [allowed_pipeline, "1 (int)"]),
            ("type and types", lambda: novrek.transform(SAMPLE, 2, types="123"), ["give type", "not both"]),
        ]
        for name, call, words in cases:
            with self.subTest(name):
                with self.assertRaises(novrek.Error) as caught:
                    call()
                for word in words:
                    self.assertIn(word, str(caught.exception))


try:
    import novrek.dask
    from novrek.dask import _manifest
except ImportError as error:
    WHY_NO_DASK = "no Dask: %s (apt-get install python3-dask python3-distributed)" % error
else:
    WHY_NO_DASK = ""


@unittest.skipIf(WHY_NO_DASK, WHY_NO_DASK)
class DaskEnumTest(unittest.TestCase):
    def summary(self):
        reports = [novrek.dask.FileReport("/a", "/a.nvx", novrek.dask.Status.CONVERTED, "", 10, 12, 2),
                   novrek.dask.FileReport("/b", "/b.nvx", novrek.dask.FAILED, "cannot open", 0, 0)]
        return novrek.dask.Summary(novrek.dask.Direction.TRANSFORM, reports)

    def test_statuses_are_their_strings_on_disk(self):
        summary = self.summary()
        self.assertEqual(summary.with_status("failed"), summary.with_status(novrek.dask.Status.FAILED))
        self.assertEqual(json.loads(json.dumps(summary.as_json()))["counts"],
                         {"converted": 1, "copied": 0, "left alone": 0, "skipped": 0, "failed": 1})
        self.assertIn("novrek.dask transform: 1 converted, 0 copied", summary.headline())
        record = json.loads(_manifest.line({"result": summary.files[0].status, "pipeline": novrek.Pipeline.FAST}))
        self.assertEqual(record, {"result": "converted", "pipeline": "fast"})
        self.assertEqual(novrek.dask.output_name("a.txt", novrek.dask.Direction.TRANSFORM), "a.txt.nvx")
        self.assertEqual(novrek.dask.output_name("a.txt.nvx", "restore"), "a.txt")

    def test_refusals_name_what_is_allowed(self):
        cases = [
            ("status", lambda: self.summary().with_status("lost"), "'converted', 'copied'"),
            ("direction", lambda: novrek.dask.convert(["x"], "sideways"), "Direction.TRANSFORM or RESTORE"),
            ("pipeline", lambda: novrek.dask.convert(["x"], pipeline="quick"), "novrek.Pipeline.LAYERED"),
            ("types", lambda: novrek.dask.convert(["x"], types="4"), "digits 1, 2 and 3"),
        ]
        for name, call, words in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError) as caught:
                    call()
                self.assertIn(words, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
