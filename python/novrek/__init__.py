"""The novrek transform from Python: English text to the transformed form that a general-purpose compressor
packs tighter, and back, byte for byte as the novrek, novrekf and unnovrek programs write it.

In memory:

    >>> import novrek
    >>> packed = novrek.transform(b"The cat sat on the mat.\\n", type=2)
    >>> novrek.restore(packed)
    b'The cat sat on the mat.\\n'

File to file, with the programs' decisions (the English test, the type chosen from "123") and their file
handling (the output appears whole or not at all, with the input's mode and times):

    >>> outcome = novrek.transform_file("book.txt", "book.nvx")
    >>> outcome.result, outcome.message

Streams in fixed memory, as binary file objects:

    >>> with open("big.nvx", "wb") as raw, novrek.TransformWriter(raw, type=2) as out:
    ...     out.write(chunk)
    >>> with open("big.nvx", "rb") as raw, novrek.RestoreReader(raw) as text:
    ...     text.read(65536)

The module is pure Python over the C interface of libnovrek.so.1, through ctypes; see novrek._library for
where it finds the library. Every call into the library releases the GIL, so threads convert in parallel.
Objects of the module may be used from any thread; one file object is not meant for two threads at once
(its calls are serialised by a lock). novrek.dask converts a corpus on a Dask cluster.
"""

import ctypes
import dataclasses
import enum
import io
import os
import threading
from typing import NamedTuple

from novrek import _library
from novrek._library import lib

__all__ = [
    "__version__", "Error", "NotTransformedError", "transform", "restore", "Analysis", "analyse", "Result",
    "Outcome", "transform_file", "restore_file", "TransformWriter", "RestoreReader",
]

__version__ = lib.novrek_version().decode("ascii")
"""The version of the library the module runs on, "1.2.3"; the module is that version's binding."""

# The output buffer of every conversion: the calls per chunk stay few, the memory fixed.
OUTPUT_SIZE = 128 * 1024
# How much a RestoreReader reads from its file at a time.
INPUT_SIZE = 64 * 1024
# The longest message of a file call that is kept; the library cuts longer ones.
MESSAGE_SIZE = 1024

_EMPTY = b""
_EMPTY_ADDRESS = ctypes.cast(_EMPTY, ctypes.c_void_p).value  # a valid pointer for empty inputs


class Error(ValueError):
    """Data or an argument that the library refuses (an unknown type, types or pipeline, a broken stream)."""


class NotTransformedError(Error):
    """Data given to restore that does not begin with the three bytes of a transformed header."""


def _check(status):
    """Raises the exception for an error status; returns a success status as it is."""
    if status >= 0:
        return status
    if status == _library.ERROR_NOT_TRANSFORMED:
        raise NotTransformedError("not a transformed stream: the data does not begin with a header")
    if status == _library.ERROR_OUT_OF_MEMORY:
        raise MemoryError("novrek: " + _library.status_name(status))
    raise Error("novrek: " + _library.status_name(status))


def _input_view(data):
    """(address, size, holder) of the bytes of a bytes-like object; keep `holder` alive while the address is
    used. bytes and writable buffers are read where they are; other read-only buffers are copied once."""
    if isinstance(data, bytes):
        return (ctypes.cast(data, ctypes.c_void_p).value if data else _EMPTY_ADDRESS), len(data), data
    view = memoryview(data)
    if view.nbytes == 0:
        return _EMPTY_ADDRESS, 0, None
    if view.format != "B" or view.ndim != 1:
        view = view.cast("B")
    if view.readonly:
        copy = bytes(view)
        return ctypes.cast(copy, ctypes.c_void_p).value, len(copy), copy
    holder = (ctypes.c_char * view.nbytes).from_buffer(view)
    return ctypes.addressof(holder), view.nbytes, holder


def _pipeline_number(pipeline):
    try:
        return _library.PIPELINES[pipeline]
    except (KeyError, TypeError):
        raise Error("novrek: the pipeline must be 'layered' or 'fast', not %r" % (pipeline,)) from None


def _no_null(argument, what):
    # A C string ends at its first NUL: "out\0.nvx" would name the file "out".
    if b"\0" in argument:
        raise Error("novrek: embedded null byte in the %s" % what)
    return argument


def _types_argument(types):
    """The types as the library takes them: "123", "13", "2" (an int such as 123 is taken as its digits)."""
    return _no_null(str(types).encode("ascii", "replace"), "types")


def _path_argument(path):
    """A str, bytes or path-like path as the library takes it."""
    return _no_null(os.fsencode(path), "path")


class _Buffer:
    """A fixed output buffer and its address."""

    def __init__(self, size=OUTPUT_SIZE):
        self.size = size
        self.data = bytearray(size)
        self._holder = (ctypes.c_char * size).from_buffer(self.data)
        self.address = ctypes.addressof(self._holder)
        self.view = memoryview(self.data)


class _Context:
    """One C context, a transform's or a restore's, and the calls on it. Freed by close, or when collected."""

    def __init__(self, direction, *create_arguments):
        self._update = getattr(lib, "novrek_%s_update" % direction)
        self._finish = getattr(lib, "novrek_%s_finish" % direction)
        self._free = getattr(lib, "novrek_%s_free" % direction)
        self._used = ctypes.c_size_t()
        self._written = ctypes.c_size_t()
        handle = ctypes.c_void_p()
        _check(getattr(lib, "novrek_%s_create" % direction)(ctypes.byref(handle), *create_arguments))
        self._handle = handle

    @classmethod
    def transform(cls, type, pipeline):
        """A transform's context; Error for a type other than 1-3 or an unknown pipeline."""
        if isinstance(type, bool) or not isinstance(type, int) or type not in (1, 2, 3):
            raise Error("novrek: the type must be 1, 2 or 3, not %r" % (type,))
        return cls("transform", type, _pipeline_number(pipeline))

    @classmethod
    def restore(cls):
        """A restore's context."""
        return cls("restore")

    def update(self, address, size, output_address, output_size):
        """Takes input, gives output: (bytes taken, bytes written)."""
        _check(self._update(self._handle, address, size, ctypes.byref(self._used), output_address, output_size,
                            ctypes.byref(self._written)))
        return self._used.value, self._written.value

    def finish(self, output_address, output_size):
        """Ends the input: (whether more output waits, bytes written)."""
        status = _check(self._finish(self._handle, output_address, output_size, ctypes.byref(self._written)))
        return status == _library.MORE_OUTPUT, self._written.value

    def close(self):
        if self._handle is not None:
            self._free(self._handle)
            self._handle = None

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self.close()


def _convert_whole(context, data):
    """All of `data` through the context, and its end: the output as bytes."""
    address, size, holder = _input_view(data)
    buffer = _Buffer()
    pieces = []
    offset = 0
    try:
        while offset < size:
            used, written = context.update(address + offset, size - offset, buffer.address, buffer.size)
            pieces.append(bytes(buffer.view[:written]))
            offset += used
        more = True
        while more:
            more, written = context.finish(buffer.address, buffer.size)
            pieces.append(bytes(buffer.view[:written]))
    finally:
        context.close()
        del holder
    return b"".join(pieces)


def transform(data, type=2, pipeline="layered"):
    """The whole transformed file for the text `data` (any bytes-like object): the header (the type, 'N', 'V')
    and the body, byte for byte what novrek writes for a file of that content with the type forced (its first
    argument "1", "2" or "3"); pipeline="fast" gives novrekf's bytes. No English test is made here: analyse
    says what the programs would decide. Raises Error for a type other than 1, 2, 3 or an unknown pipeline."""
    return _convert_whole(_Context.transform(type, pipeline), data)


def restore(data):
    """The text of a whole transformed file `data`, byte for byte what was transformed. Raises
    NotTransformedError when the data does not begin with a header; every body decodes."""
    return _convert_whole(_Context.restore(), data)


class Analysis(NamedTuple):
    """What the compressor decides about a file of some content."""

    english: bool
    """True when the text passes the English test; the programs leave other files alone."""
    entropy: float
    """The estimate in bits per byte that the compressor prints for a rejected file (0.0 for no bytes)."""
    type: int
    """The type, 1 to 3, that the compressor would write the text with for the types given."""


def analyse(data, types="123"):
    """Judges the bytes-like `data` as novrek judges a file of that content, for `types` as the programs' first
    argument: one digit forces that type, several ("123", "13") name the types to choose from. Returns an
    Analysis; raises Error for empty types or a character other than 1, 2, 3."""
    address, size, holder = _input_view(data)
    analysis = _library.CAnalysis()
    _check(lib.novrek_analyse(address, size, _types_argument(types), ctypes.byref(analysis)))
    del holder
    return Analysis(bool(analysis.english), analysis.entropy, analysis.type)


class Result(enum.Enum):
    """How a file conversion ended."""

    CONVERTED = "converted"
    """The output was written whole."""
    NOT_ENGLISH = "not English"
    """transform_file: the input was left alone (not English text, or transformed already); nothing written."""
    NOT_TRANSFORMED = "not transformed"
    """restore_file: the input has no transformed header; nothing written."""
    FAILED = "failed"
    """A file operation failed, as the message says; no output, and an older file of the output's name kept."""


@dataclasses.dataclass(frozen=True)
class Outcome:
    """The outcome of transform_file or restore_file. True when converted."""

    result: Result
    """Which of the four ways the conversion ended."""
    message: str
    """Empty when converted; else what the program prints after the file's name, such as
    "cannot open: No such file or directory", "Entropy= 6.77000seems to be not english text" or
    "is not NOVREK-file"."""

    @property
    def converted(self):
        """Whether the output was written."""
        return self.result is Result.CONVERTED

    def __bool__(self):
        return self.converted


_FILE_RESULTS = {
    _library.OK: Result.CONVERTED,
    _library.NOT_ENGLISH: Result.NOT_ENGLISH,
    _library.ERROR_NOT_TRANSFORMED: Result.NOT_TRANSFORMED,
    _library.ERROR_FILE: Result.FAILED,
}


def _file_outcome(call, *arguments):
    """Runs a file call with a message buffer and turns its status into an Outcome."""
    message = ctypes.create_string_buffer(MESSAGE_SIZE)
    status = call(*arguments, message, MESSAGE_SIZE)
    result = _FILE_RESULTS.get(status)
    if result is None:
        _check(status)
        raise Error("novrek: unexpected status %d from the library" % status)
    return Outcome(result, os.fsdecode(message.value))


def transform_file(src, dst, types="123", pipeline="layered"):
    """Transforms the file `src` into `dst` (str, bytes or path-like) as novrek does with `types` as its first
    argument: the English test, the type chosen from the types ("123") or forced ("2"), and the programs' file
    handling (the input opened read-only; the output written aside and given its name only when complete, so
    that a failure leaves no output and an older file of that name intact; the input's mode and times; `dst`
    may be `src`). Returns an Outcome: converted, not English (also for a transformed input), or failed with
    the reason. Raises Error for bad types or an unknown pipeline."""
    return _file_outcome(lib.novrek_transform_file, _path_argument(src), _path_argument(dst),
                         _types_argument(types), _pipeline_number(pipeline))


def restore_file(src, dst):
    """Restores the transformed file `src` into `dst` as unnovrek does, with the same file handling as
    transform_file. Returns an Outcome: converted, not transformed (the input has no header), or failed."""
    return _file_outcome(lib.novrek_restore_file, _path_argument(src), _path_argument(dst))


def _write_all(fileobj, view):
    """Writes the whole view, also to a raw file that takes part of it."""
    while len(view):
        written = fileobj.write(view)
        if written is None:
            raise BlockingIOError("novrek: the file takes no bytes now (non-blocking files are not supported)")
        if written >= len(view):
            return
        view = view[written:]


class TransformWriter(io.BufferedIOBase):
    """A binary file object that transforms what is written to it into `fileobj` (any object with a binary
    write): the bytes are those of transform(all the data, type, pipeline). Memory stays fixed, whatever the
    amount written: the library's context and one output buffer. close (or the end of a with block) writes
    the end of the stream, flushes `fileobj` and leaves it open. After a failed write the stream is broken:
    later writes raise Error and close writes no end."""

    _context = None  # until made: a writer whose making failed closes without an end

    def __init__(self, fileobj, type=2, pipeline="layered"):
        super().__init__()
        self._context = _Context.transform(type, pipeline)
        self._fileobj = fileobj
        self._buffer = _Buffer()
        self._lock = threading.RLock()
        self._broken = False

    def writable(self):
        """True."""
        return True

    def _check_usable(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        if self._broken:
            raise Error("novrek: the stream is broken by an earlier failed write")

    def _put(self, written):
        if written:
            _write_all(self._fileobj, self._buffer.view[:written])

    def write(self, data):
        """Transforms the bytes-like `data`; returns its length in bytes. Some of the output may wait in the
        library until more text, or the close, decides it."""
        with self._lock:
            self._check_usable()
            address, size, holder = _input_view(data)
            offset = 0
            try:
                while offset < size:
                    used, written = self._context.update(address + offset, size - offset, self._buffer.address,
                                                         self._buffer.size)
                    offset += used
                    self._put(written)
            except BaseException:
                self._broken = True
                raise
            del holder
            return size

    def flush(self):
        """Flushes `fileobj` (the library may still hold the last few bytes of output until close)."""
        with self._lock:
            if self.closed:
                raise ValueError("I/O operation on closed file")
            if not self._broken and hasattr(self._fileobj, "flush"):
                self._fileobj.flush()

    def close(self):
        """Writes the end of the stream into `fileobj` and flushes it; `fileobj` stays open."""
        if self._context is None:
            return
        with self._lock:
            if self.closed:
                return
            try:
                if not self._broken:
                    try:
                        more = True
                        while more:
                            more, written = self._context.finish(self._buffer.address, self._buffer.size)
                            self._put(written)
                    except BaseException:
                        self._broken = True
                        raise
            finally:
                self._context.close()
                super().close()  # flushes fileobj unless the stream is broken

    def detach(self):
        """Not supported: the library's context cannot be handed on."""
        raise io.UnsupportedOperation("detach")


class _RestoreSource(io.RawIOBase):
    """The raw side of RestoreReader: restores `fileobj`'s bytes straight into the buffers it is given."""

    _context = None

    def __init__(self, fileobj):
        super().__init__()
        self._context = _Context.restore()
        self._fileobj = fileobj
        self._input = _Buffer(INPUT_SIZE)
        self._input_size = 0  # bytes of the input buffer that hold data
        self._offset = 0      # the first of them not yet taken by the library
        self._input_ended = False
        self._finished = False
        self._lock = threading.Lock()

    def readable(self):
        return True

    def _fill(self):
        """Reads the next bytes of `fileobj` into the input buffer; notes the end of its data."""
        if hasattr(self._fileobj, "readinto"):
            got = self._fileobj.readinto(self._input.view)
        else:
            chunk = self._fileobj.read(self._input.size)
            got = None if chunk is None else len(chunk)
            if got:
                self._input.view[:got] = chunk
        if got is None:
            raise BlockingIOError("novrek: the file has no bytes now (non-blocking files are not supported)")
        self._input_size, self._offset = got, 0
        self._input_ended = got == 0

    def readinto(self, target):
        """Restores into the writable buffer `target`: the number of bytes put (at least 1), 0 at the end."""
        with self._lock:
            if self.closed:
                raise ValueError("I/O operation on closed file")
            view = memoryview(target).cast("B")
            if not len(view):
                return 0
            holder = (ctypes.c_char * len(view)).from_buffer(view)
            address = ctypes.addressof(holder)
            while not self._finished:
                if self._offset < self._input_size:
                    used, written = self._context.update(self._input.address + self._offset,
                                                         self._input_size - self._offset, address, len(view))
                    self._offset += used
                elif not self._input_ended:
                    self._fill()
                    continue
                else:
                    more, written = self._context.finish(address, len(view))
                    self._finished = not more
                if written:
                    return written
            return 0

    def close(self):
        if self._context is None:
            return
        with self._lock:
            self._context.close()
            super().close()


class RestoreReader(io.BufferedIOBase):
    """A binary file object that reads the text of the transformed stream in `fileobj` (any object with a
    binary read or readinto): read(n), read1, readinto, readline, peek, iteration over lines. Memory stays
    fixed: the library's context, one input buffer and one read buffer of `buffer_size` bytes. Reading raises
    NotTransformedError when the stream does not begin with a header. close leaves `fileobj` open."""

    def __init__(self, fileobj, buffer_size=OUTPUT_SIZE):
        super().__init__()
        self._source = _RestoreSource(fileobj)
        self._reader = io.BufferedReader(self._source, buffer_size)

    def readable(self):
        """True."""
        return True

    def _reader_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        return self._reader

    def read(self, size=-1):
        """Up to `size` bytes of text (all the rest for -1 or None); b"" at the end."""
        return self._reader_open().read(size)

    def read1(self, size=-1):
        """Up to `size` bytes of text with at most one restore from the stream."""
        return self._reader_open().read1(size)

    def readinto(self, target):
        """Fills the writable buffer `target` as far as the text goes; the number of bytes put."""
        return self._reader_open().readinto(target)

    def readinto1(self, target):
        """As readinto, with at most one restore from the stream."""
        return self._reader_open().readinto1(target)

    def peek(self, size=0):
        """Text ahead without consuming it, at least one byte unless at the end."""
        return self._reader_open().peek(size)

    def readline(self, size=-1):
        """The next line of text, with its line feed."""
        return self._reader_open().readline(size)

    def close(self):
        """Frees the library's context; `fileobj` stays open."""
        if not self.closed:
            try:
                self._reader.close()
            finally:
                super().close()

    def detach(self):
        """Not supported: the library's context cannot be handed on."""
        raise io.UnsupportedOperation("detach")
