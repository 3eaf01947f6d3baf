"""The novrek transform from Python: English text to the transformed form that a general-purpose compressor
packs tighter, and back, byte for byte as the novrek, novrekf and unnovrek programs write it.

In memory, with a forced type, or with the programs' decision (English text converted, anything else given
back unchanged):

    >>> import novrek
    >>> packed = novrek.transform(b"The cat sat on the mat.\\n", type=2)
    >>> novrek.restore(packed)
    b'The cat sat on the mat.\\n'
    >>> novrek.transform(b"\\x00\\xff\\x00\\xff", types="123")
    b'\\x00\\xff\\x00\\xff'
    >>> novrek.restore(b"plain data", passthrough=True)
    b'plain data'

File to file, with the programs' decisions (the English test, the type chosen from "123") and their file
handling (the output appears whole or not at all, with the input's mode and times):

    >>> outcome = novrek.transform_file("book.txt", "book.nvx")
    >>> outcome.result, outcome.message
    (<Result.CONVERTED: 'converted'>, '')

Files and streams in fixed memory, compressed or not, as gzip.open and lzma.open give them:

    >>> with novrek.open("book.nvx.xz", "wt", encoding="utf-8") as out:
    ...     out.write("The cat sat on the mat.\\n")
    24
    >>> with novrek.open("book.nvx.xz", "rt", encoding="utf-8") as text:
    ...     text.read()
    'The cat sat on the mat.\\n'

Piece by piece, as zlib's and bz2's incremental objects:

    >>> transformer = novrek.Transformer(type=2)
    >>> packed = transformer.transform(b"The cat ") + transformer.transform(b"sat.\\n") + transformer.flush()
    >>> packed == novrek.transform(b"The cat sat.\\n", type=2)
    True

The module is pure Python over the C interface of libnovrek.so.1, through ctypes; see novrek._library for
where it finds the library. Every call into the library releases the GIL, so threads convert in parallel.
Objects of the module may be used from any thread; one object is not meant for two threads at once (its
calls are serialised by a lock). novrek.dask converts a corpus on a Dask cluster.
"""

from __future__ import annotations

import builtins
import ctypes
import dataclasses
import enum
import importlib
import io
import mmap
import os
import sys
import threading
from typing import (IO, TYPE_CHECKING, Any, Callable, List, Literal, NamedTuple, Optional, Protocol, Sequence,
                    Tuple, Type, TypeVar, Union, cast, overload)

from novrek import _library
from novrek._library import lib

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, StrOrBytesPath, WriteableBuffer

__all__ = [
    "__version__", "Error", "NotTransformedError", "Spacing", "Pipeline", "transform", "restore", "Decision",
    "transform_decided", "is_transformed", "Analysis", "analyse", "Result", "Outcome", "transform_file",
    "restore_file", "Transformer", "Restorer", "TransformWriter", "RestoreReader", "open", "COMPRESSIONS",
    "set_threads",
]

__version__: str = lib.novrek_version().decode("ascii")
"""The version of the library the module runs on, "1.2.3"; the module is that version's binding."""

# The output buffer of every streamed conversion: the calls per chunk stay few, the memory fixed.
OUTPUT_SIZE = 128 * 1024
# How much a RestoreReader reads from its file at a time.
INPUT_SIZE = 64 * 1024
# The longest message of a file call that is kept; the library cuts longer ones.
MESSAGE_SIZE = 1024

_EMPTY = b""


def _bytes_address(data: bytes) -> int:
    """Where the bytes of a bytes object are (it holds them until it is freed)."""
    return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0


_EMPTY_ADDRESS = _bytes_address(_EMPTY)  # a valid pointer for empty inputs
_HEADER_MAGIC = b"NV"


class Error(ValueError):
    """Data or an argument that the library refuses (an unknown type, types or pipeline, a broken stream)."""


class NotTransformedError(Error):
    """Data given to restore that does not begin with the three bytes of a transformed header."""


_Member = TypeVar("_Member", bound="_StrEnum")


class _StrEnum(str, enum.Enum):
    """An enumeration whose members are their str values: equal to them, hashed as them, printed as them and
    written to JSON as them, so that a member can stand wherever its string stood."""

    @classmethod
    def _member(cls: Type[_Member], value: object) -> Optional[_Member]:
        """The member that the str (or member) `value` is, or None for anything else."""
        if isinstance(value, str):
            try:
                return cls(value)
            except ValueError:
                pass
        return None

    def __str__(self) -> str:
        return str.__str__(self)

    def __format__(self, style: str) -> str:
        return str.__format__(str.__str__(self), style)

    def __hash__(self) -> int:
        return str.__hash__(self)


class Spacing(enum.IntEnum):
    """The type of a transformed stream, its first byte: which spaces the transform inserts. Wherever a type
    is asked, the int 1, 2 or 3 does as well."""

    NONE = 1
    """Type 1: no spaces inserted."""
    LINE_AND_PUNCTUATION = 2
    """Type 2: a space after line feeds and one before ! , . : ; ?"""
    LINE = 3
    """Type 3: a space after line feeds only."""


class Pipeline(_StrEnum):
    """Whose pipeline converts. Their outputs differ only in which bytes after a capital count as lower-case
    letters; both restore to the same text. Wherever a pipeline is asked, its str ("layered", "fast") does as
    well."""

    LAYERED = "layered"
    """novrek's bytes."""
    FAST = "fast"
    """novrekf's bytes."""


def _check(status: int) -> int:
    """Raises the exception for an error status; returns a success status as it is."""
    if status >= 0:
        return status
    if status == _library.ERROR_NOT_TRANSFORMED:
        raise NotTransformedError("not a transformed stream: the data does not begin with a header")
    if status == _library.ERROR_OUT_OF_MEMORY:
        raise MemoryError("novrek: " + _library.status_name(status))
    raise Error("novrek: " + _library.status_name(status))


def _described(value: object) -> str:
    """A value as an error message names what it got: its repr and its class."""
    return "%r (%s)" % (value, builtins.type(value).__name__)


def _spacing(type: object) -> Spacing:
    """The type argument as a Spacing; Error naming what is allowed for anything else."""
    if isinstance(type, int) and not isinstance(type, bool) and type in (1, 2, 3):
        return Spacing(type)
    raise Error("novrek: type must be 1, 2 or 3 (an int, or a novrek.Spacing), not %s" % _described(type))


def _pipeline(pipeline: object) -> Pipeline:
    """The pipeline argument as a Pipeline; Error naming what is allowed for anything else."""
    chosen = Pipeline._member(pipeline)
    if chosen is not None:
        return chosen
    raise Error("novrek: pipeline must be novrek.Pipeline.LAYERED or novrek.Pipeline.FAST (or the str 'layered' "
                "or 'fast'), not %s" % _described(pipeline))


def _pipeline_number(pipeline: object) -> int:
    """The library's number of the pipeline argument; Error as _pipeline gives it for anything else."""
    return _library.PIPELINES[_pipeline(pipeline)]


def _types_argument(types: object) -> bytes:
    """The types as the library takes them: a str of the digits 1, 2 and 3 ("123", "13", "2"); an int such as
    123, which older versions took as its digits, still is."""
    text = str(types) if isinstance(types, int) and not isinstance(types, bool) else types
    if isinstance(text, str) and text and all(digit in "123" for digit in text):
        return text.encode("ascii")
    raise Error('novrek: types must be a str of the digits 1, 2 and 3, such as "123" (one digit forces that '
                'type, several name the types to choose from), not %s' % _described(types))


def _no_null(argument: bytes, what: str) -> bytes:
    # A C string ends at its first NUL: "out\0.nvx" would name the file "out".
    if b"\0" in argument:
        raise Error("novrek: embedded null byte in the %s" % what)
    return argument


def _path_argument(path: StrOrBytesPath) -> bytes:
    """A str, bytes or path-like path as the library takes it."""
    return _no_null(os.fsencode(path), "path")


def _input_view(data: ReadableBuffer) -> Tuple[int, int, object]:
    """(address, size, holder) of the bytes of a bytes-like object; keep `holder` alive while the address is
    used. bytes and writable buffers are read where they are; other read-only buffers are copied once."""
    if isinstance(data, bytes):
        return (_bytes_address(data) if data else _EMPTY_ADDRESS), len(data), data
    view = memoryview(data)
    if view.nbytes == 0:
        return _EMPTY_ADDRESS, 0, None
    if view.format != "B" or view.ndim != 1:
        view = view.cast("B")
    if view.readonly:
        copy = bytes(view)
        return _bytes_address(copy), len(copy), copy
    holder = (ctypes.c_char * view.nbytes).from_buffer(view)
    return ctypes.addressof(holder), view.nbytes, holder


def _as_bytes(data: ReadableBuffer) -> bytes:
    """The bytes of a bytes-like object: bytes themselves, anything else copied."""
    return data if isinstance(data, bytes) else memoryview(data).tobytes()


def is_transformed(data: ReadableBuffer) -> bool:
    """Whether the bytes-like `data` begins with the three bytes of a transformed header (the type 1-3, 'N',
    'V'): what restore takes, and what a restore with passthrough=True gives back unchanged when absent."""
    head = data[:3] if isinstance(data, bytes) else memoryview(data).cast("B")[:3].tobytes()
    return len(head) == 3 and head[0] in (1, 2, 3) and head[1:] == _HEADER_MAGIC


class _Buffer:
    """A fixed output buffer and its address."""

    def __init__(self, size: int = OUTPUT_SIZE) -> None:
        self.size = size
        self.data = bytearray(size)
        self._holder = (ctypes.c_char * size).from_buffer(self.data)
        self.address = ctypes.addressof(self._holder)
        self.view = memoryview(self.data)


class _BytesCalls(NamedTuple):
    """CPython's calls for a bytes object written in place, as C extensions make one: made at a size without
    zeroing it, filled, then shrunk to the length written."""

    make: Any     # PyBytes_FromStringAndSize(NULL, size): a new reference
    data: Any     # PyBytes_AsString
    resize: Any   # _PyBytes_Resize(&object, size), of the only reference; the object may move
    release: Any  # Py_DecRef


def _bytes_calls() -> Optional[_BytesCalls]:
    """The calls, or None where the interpreter gives them to no ctypes caller (another implementation, or one
    embedded without its symbols)."""
    api = getattr(ctypes, "pythonapi", None)
    if api is None:
        return None
    pointer, size = ctypes.c_void_p, ctypes.c_ssize_t
    try:  # functions of their own: the shared ones of ctypes.pythonapi keep the types that others give them
        return _BytesCalls(ctypes.PYFUNCTYPE(pointer, pointer, size)(("PyBytes_FromStringAndSize", api)),
                           ctypes.PYFUNCTYPE(pointer, pointer)(("PyBytes_AsString", api)),
                           ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.POINTER(pointer), size)(("_PyBytes_Resize", api)),
                           ctypes.PYFUNCTYPE(None, pointer)(("Py_DecRef", api)))
    except AttributeError:
        return None


_BYTES_CALLS = _bytes_calls()


class _BytesArea:
    """The output of a one-shot conversion, `size` bytes at `address`, in the bytes object it is returned as:
    made without zeroing (its pages are taken only as they are written, where a transform's bound is three
    times its text), then shrunk in place, so that the output is neither joined nor copied."""

    def __init__(self, size: int, calls: _BytesCalls) -> None:
        self._calls = calls
        # The only reference, held outside Python's view of it: the resize takes the only reference, and may
        # move the object.
        self._object = ctypes.c_void_p(calls.make(None, size))
        self.address: int = calls.data(self._object)

    def take(self, size: int) -> bytes:
        """The first `size` bytes, as bytes: the object itself, shrunk (close gives up this area's reference)."""
        self._calls.resize(ctypes.byref(self._object), size)
        taken: bytes = ctypes.cast(self._object, ctypes.py_object).value
        return taken

    def close(self) -> None:
        if self._object.value is not None:  # None where a failed resize freed it
            self._calls.release(self._object)
            self._object.value = None


# From this size on, a mapped area is an anonymous mapping; below it, a mapping's system calls cost more than
# zeroing a buffer.
_MAPPED_SIZE = 1 << 20
# Private (a shared anonymous mapping is backed by shared memory, whose pages come slower), and unreserved: a
# bound of three times a large text is mostly never touched, and must not count against the commit limit.
_MAPPING_FLAGS = mmap.MAP_PRIVATE | getattr(mmap, "MAP_NORESERVE", 0)


class _MappedArea:
    """The output of a one-shot conversion, `size` bytes at `address`, where there are no calls for a bytes
    object written in place: for a large one an anonymous mapping, whose pages are given only as they are
    written, copied out at the end."""

    def __init__(self, size: int) -> None:
        storage: Union[bytearray, mmap.mmap]
        self._mapping: Optional[mmap.mmap] = None
        if size >= _MAPPED_SIZE:
            storage = self._mapping = mmap.mmap(-1, size, flags=_MAPPING_FLAGS)
            if hasattr(mmap, "MADV_HUGEPAGE"):
                # Huge pages where the system gives them on request: fewer page faults on a large buffer.
                try:
                    self._mapping.madvise(mmap.MADV_HUGEPAGE)
                except OSError:
                    pass
        else:
            storage = bytearray(size)
        self._storage = storage
        self._holder: Optional[ctypes.Array[ctypes.c_char]] = (ctypes.c_char * size).from_buffer(storage)
        self.address = ctypes.addressof(self._holder)

    def take(self, size: int) -> bytes:
        """The first `size` bytes, as bytes."""
        with memoryview(self._storage) as view, view[:size] as written:
            return written.tobytes()

    def close(self) -> None:
        self._holder = None  # the mapping cannot close while ctypes holds it
        if self._mapping is not None:
            self._mapping.close()


def _output_area(size: int) -> Union[_BytesArea, _MappedArea]:
    """An area of `size` bytes for a one-shot conversion's output."""
    return _MappedArea(size) if _BYTES_CALLS is None else _BytesArea(size, _BYTES_CALLS)


class _Context:
    """One C context, a transform's or a restore's, and the calls on it. Freed by close, or when collected."""

    _handle: Optional[ctypes.c_void_p] = None

    def __init__(self, direction: str, *create_arguments: int) -> None:
        self._update = getattr(lib, "novrek_%s_update" % direction)
        self._finish = getattr(lib, "novrek_%s_finish" % direction)
        self._free = getattr(lib, "novrek_%s_free" % direction)
        self._used = ctypes.c_size_t()
        self._written = ctypes.c_size_t()
        handle = ctypes.c_void_p()
        _check(getattr(lib, "novrek_%s_create" % direction)(ctypes.byref(handle), *create_arguments))
        self._handle = handle

    @classmethod
    def transform(cls, type: object, pipeline: object) -> _Context:
        """A transform's context; Error for a type other than 1-3 or an unknown pipeline."""
        spacing = _spacing(type)
        return cls("transform", int(spacing), _pipeline_number(pipeline))

    @classmethod
    def restore(cls) -> _Context:
        """A restore's context."""
        return cls("restore")

    def update(self, address: int, size: int, output_address: int, output_size: int) -> Tuple[int, int]:
        """Takes input, gives output: (bytes taken, bytes written)."""
        _check(self._update(self._handle, address, size, ctypes.byref(self._used), output_address, output_size,
                            ctypes.byref(self._written)))
        return self._used.value, self._written.value

    def finish(self, output_address: int, output_size: int) -> Tuple[bool, int]:
        """Ends the input: (whether more output waits, bytes written)."""
        status = _check(self._finish(self._handle, output_address, output_size, ctypes.byref(self._written)))
        return status == _library.MORE_OUTPUT, self._written.value

    def pump(self, address: int, size: int, buffer: _Buffer, put: Callable[[memoryview], object]) -> None:
        """Gives all `size` bytes at `address` to the context through `buffer`, each piece of output to `put`."""
        offset = 0
        while offset < size:
            used, written = self.update(address + offset, size - offset, buffer.address, buffer.size)
            offset += used
            if written:
                put(buffer.view[:written])

    def drain(self, buffer: _Buffer, put: Callable[[memoryview], object]) -> None:
        """Ends the input and gives the rest of the output, piece by piece, to `put`."""
        more = True
        while more:
            more, written = self.finish(buffer.address, buffer.size)
            if written:
                put(buffer.view[:written])

    def close(self) -> None:
        if self._handle is not None:
            self._free(self._handle)
            self._handle = None

    def __del__(self) -> None:
        self.close()


def _pieces() -> Tuple[List[bytes], Callable[[memoryview], object]]:
    """A list of output pieces and the function that adds a copy of one."""
    pieces: List[bytes] = []
    return pieces, lambda piece: pieces.append(piece.tobytes())


def _one_shot(address: int, size: int, bound: int, convert: Callable[..., int]) -> bytes:
    """The output of one call of the library, convert(address, size, out, capacity, &written), written into one
    area of `bound` bytes."""
    written = ctypes.c_size_t()
    if bound == 0:  # a restore of a header alone, or of too few bytes for one: nothing to write
        _check(convert(address, size, None, 0, ctypes.byref(written)))
        return b""
    area = _output_area(bound)
    try:
        _check(convert(address, size, area.address, bound, ctypes.byref(written)))
        return area.take(written.value)
    finally:
        area.close()


def _transformed(address: int, size: int, spacing: int, number: int) -> bytes:
    """The whole transformed stream of the `size` bytes at `address` in one call, with the type and the pipeline
    as the library numbers them."""
    def convert(text: int, text_size: int, out: Optional[int], capacity: int, written: Any) -> int:
        return int(lib.novrek_transform_buffer(text, text_size, spacing, number, out, capacity, written))

    return _one_shot(address, size, lib.novrek_transform_bound(size), convert)


def _analysis_at(address: int, size: int, types_argument: bytes) -> Analysis:
    """The Analysis of the `size` bytes at `address` for the types as the library takes them."""
    analysis = _library.CAnalysis()
    _check(lib.novrek_analyse(address, size, types_argument, ctypes.byref(analysis)))
    return Analysis(bool(analysis.english), analysis.entropy, Spacing(analysis.type))


class Analysis(NamedTuple):
    """What the compressor decides about a file of some content."""

    english: bool
    """True when the text passes the English test; the programs leave other files alone."""
    entropy: float
    """The estimate in bits per byte that the compressor prints for a rejected file (0.0 for no bytes)."""
    type: Spacing
    """The type, 1 to 3, that the compressor would write the text with for the types given."""


class Decision(NamedTuple):
    """What transform_decided did with its data, and why."""

    data: bytes
    """The output: the transformed stream, or the data itself where it was passed through."""
    transformed: bool
    """True when `data` is a transformed stream; False when the input was given back unchanged."""
    type: Optional[Spacing]
    """The type the stream was written with; None where the input was passed through."""
    analysis: Analysis
    """The input as the programs judge it. A transformed result of a text that is not English is an input
    that began as a transformed stream does: written with type 1, so that a restore gives it back."""


def transform(data: ReadableBuffer, type: Optional[int] = None, pipeline: Union[Pipeline, str] = Pipeline.LAYERED,
              *, types: Optional[str] = None) -> bytes:
    """The transformed stream of the text `data` (any bytes-like object).

    With `type` (1, 2, 3 or a Spacing; 2 when neither it nor `types` is given), the type is forced and no test
    is made: the header (the type, 'N', 'V') and the body, byte for byte what novrek writes for a file of that
    content with its first argument "1", "2" or "3". With `types` ("123", "13", "2"), the programs' decision,
    byte for byte what `novrek 123 -` writes from standard input: English text is converted with the type they
    choose from the types, anything else is returned unchanged (transform_decided says which). Pipeline.FAST
    gives novrekf's bytes. Raises Error for a bad type, types or pipeline, or for both type and types."""
    if types is None:
        spacing = Spacing.LINE_AND_PUNCTUATION if type is None else _spacing(type)
        number = _pipeline_number(pipeline)
        address, size, holder = _input_view(data)
        try:
            return _transformed(address, size, int(spacing), number)
        finally:
            del holder
    if type is not None:
        raise Error("novrek: give type (forced, without a test) or types (the programs' decision), not both")
    return transform_decided(data, types, pipeline).data


def transform_decided(data: ReadableBuffer, types: str = "123",
                      pipeline: Union[Pipeline, str] = Pipeline.LAYERED) -> Decision:
    """transform(data, types=types, pipeline=pipeline) with what was decided: a Decision of the output bytes,
    whether they are transformed, the type written and the input's Analysis. As novrek from standard input,
    English text is converted with the type chosen from `types`; anything else is given back unchanged, unless
    it begins as a transformed stream does, which is converted with type 1 instead so that no reader takes its
    first bytes for a header."""
    number = _pipeline_number(pipeline)
    types_argument = _types_argument(types)
    # One view of the data for the analysis and the transform: a read-only buffer is copied once.
    address, size, holder = _input_view(data)
    try:
        analysis = _analysis_at(address, size, types_argument)
        if analysis.english:
            type = analysis.type
        elif is_transformed(data):
            type = Spacing.NONE
        else:
            return Decision(_as_bytes(data), False, None, analysis)
        return Decision(_transformed(address, size, int(type), number), True, type, analysis)
    finally:
        del holder


def restore(data: ReadableBuffer, *, passthrough: bool = False) -> bytes:
    """The text of a whole transformed stream `data`, byte for byte what was transformed. Data that does not
    begin with a header raises NotTransformedError, or with `passthrough` is returned unchanged, as
    `unnovrek -` writes it from standard input. Every body decodes."""
    if passthrough and not is_transformed(data):
        return _as_bytes(data)
    return _restore_whole(data)


def _restore_whole(data: ReadableBuffer) -> bytes:
    """The whole text in one call, written into one area of novrek_restore_bound's size."""
    address, size, holder = _input_view(data)
    try:
        return _one_shot(address, size, lib.novrek_restore_bound(size), lib.novrek_restore_buffer)
    finally:
        del holder


def set_threads(threads: int) -> None:
    """How many threads the file calls (transform_file, restore_file) use for a file of 4 MiB or more, from
    now on, in place of the NOVREK_THREADS environment variable; 0 goes back to the default (NOVREK_THREADS,
    else one per core). The conversions in memory run on their caller's thread: threads of the caller's own
    convert several at once. Raises Error for a negative count."""
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 0:
        raise Error("novrek: threads must be an int, 0 or more (0: the default), not %r" % (threads,))
    _check(lib.novrek_set_threads(min(threads, 1 << 30)))


def analyse(data: ReadableBuffer, types: str = "123") -> Analysis:
    """Judges the bytes-like `data` as novrek judges a file of that content, for `types` as the programs' first
    argument: one digit forces that type, several ("123", "13") name the types to choose from. Returns an
    Analysis; raises Error for types other than a str of the digits 1, 2 and 3."""
    types_argument = _types_argument(types)
    address, size, holder = _input_view(data)
    try:
        return _analysis_at(address, size, types_argument)
    finally:
        del holder


class Result(_StrEnum):
    """How a file conversion ended. Each member equals its str value ("converted", ...)."""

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
    def converted(self) -> bool:
        """Whether the output was written."""
        return self.result is Result.CONVERTED

    def __bool__(self) -> bool:
        return self.converted


_FILE_RESULTS = {
    _library.OK: Result.CONVERTED,
    _library.NOT_ENGLISH: Result.NOT_ENGLISH,
    _library.ERROR_NOT_TRANSFORMED: Result.NOT_TRANSFORMED,
    _library.ERROR_FILE: Result.FAILED,
}


def _file_outcome(call: Callable[..., int], *arguments: object) -> Outcome:
    """Runs a file call with a message buffer and turns its status into an Outcome."""
    message = ctypes.create_string_buffer(MESSAGE_SIZE)
    status = call(*arguments, message, MESSAGE_SIZE)
    result = _FILE_RESULTS.get(status)
    if result is None:
        _check(status)
        raise Error("novrek: unexpected status %d from the library" % status)
    return Outcome(result, os.fsdecode(message.value))


def transform_file(src: StrOrBytesPath, dst: StrOrBytesPath, types: str = "123",
                   pipeline: Union[Pipeline, str] = Pipeline.LAYERED) -> Outcome:
    """Transforms the file `src` into `dst` (str, bytes or path-like) as novrek does with `types` as its first
    argument: the English test, the type chosen from the types ("123") or forced ("2"), and the programs' file
    handling (the input opened read-only; the output written aside and given its name only when complete, so
    that a failure leaves no output and an older file of that name intact; the input's mode and times; `dst`
    may be `src`). Returns an Outcome: converted, not English (also for a transformed input), or failed with
    the reason. Raises Error for bad types or an unknown pipeline."""
    types_argument, number = _types_argument(types), _pipeline_number(pipeline)
    return _file_outcome(lib.novrek_transform_file, _path_argument(src), _path_argument(dst), types_argument,
                         number)


def restore_file(src: StrOrBytesPath, dst: StrOrBytesPath) -> Outcome:
    """Restores the transformed file `src` into `dst` as unnovrek does, with the same file handling as
    transform_file. Returns an Outcome: converted, not transformed (the input has no header), or failed."""
    return _file_outcome(lib.novrek_restore_file, _path_argument(src), _path_argument(dst))


class Transformer:
    """Transforms a stream given piece by piece, as zlib's compressobj or bz2.BZ2Compressor compress: what
    transform() returns, joined with flush(), is transform(all the pieces, type, pipeline), whatever the
    pieces. The library may hold the last few bytes of a piece until the next piece or the flush decides them.

        >>> transformer = novrek.Transformer(type=2)
        >>> packed = transformer.transform(b"One piece, ") + transformer.transform(b"and the next.\\n")
        >>> packed += transformer.flush()
        >>> novrek.restore(packed)
        b'One piece, and the next.\\n'
    """

    def __init__(self, type: int = 2,
                 pipeline: Union[Pipeline, str] = Pipeline.LAYERED) -> None:
        self._context = _Context.transform(type, pipeline)
        self._buffer = _Buffer()
        self._lock = threading.Lock()
        self._flushed = False

    def _check_open(self) -> None:
        if self._flushed:
            raise Error("novrek: the Transformer was flushed: its stream has ended")

    def transform(self, data: ReadableBuffer) -> bytes:
        """Transforms the bytes-like `data`: the output that it decides, possibly b""."""
        with self._lock:
            self._check_open()
            address, size, holder = _input_view(data)
            pieces, put = _pieces()
            self._context.pump(address, size, self._buffer, put)
            del holder
            return b"".join(pieces)

    def flush(self) -> bytes:
        """Ends the stream: the rest of its output. Afterwards, transform and flush raise Error."""
        with self._lock:
            self._check_open()
            self._flushed = True
            pieces, put = _pieces()
            try:
                self._context.drain(self._buffer, put)
            finally:
                self._context.close()
            return b"".join(pieces)


class Restorer:
    """Restores a transformed stream given piece by piece, as bz2.BZ2Decompressor decompresses: what restore()
    returns, joined with flush(), is restore(all the pieces), whatever the pieces.

    A transformed stream has no end marker: its end is where its data ends, so only flush(), which says so, ends
    it, and `eof` becomes True there. Where the stream's first bytes cannot be a header, restore (or flush,
    for a stream shorter than a header) raises NotTransformedError, as does every later call.

        >>> restorer = novrek.Restorer()
        >>> packed = novrek.transform(b"Piece by piece.\\n")
        >>> restorer.restore(packed[:5]) + restorer.restore(packed[5:]) + restorer.flush()
        b'Piece by piece.\\n'
        >>> restorer.eof
        True
    """

    def __init__(self) -> None:
        self._context = _Context.restore()
        self._buffer = _Buffer()
        self._lock = threading.Lock()
        self._held = _EMPTY  # input not yet taken, when max_length stopped a call
        self._needs_input = True
        self._eof = False

    @property
    def eof(self) -> bool:
        """True once flush() has ended the stream."""
        return self._eof

    @property
    def needs_input(self) -> bool:
        """False when restore(b"", max_length) may give more text without more data: a call stopped at its
        max_length, holding input or text for the next call. True otherwise, also at the end."""
        return self._needs_input and not self._eof

    def _check_open(self) -> None:
        if self._eof:
            raise EOFError("novrek: the Restorer was flushed: its stream has ended")

    def restore(self, data: ReadableBuffer, max_length: int = -1) -> bytes:
        """Restores the bytes-like `data` after any input held from earlier: the text it decides, at most
        `max_length` bytes of it when `max_length` is 0 or more (the input beyond is held for the next call,
        see needs_input)."""
        with self._lock:
            self._check_open()
            if self._held:
                data = self._held + _as_bytes(data)
            address, size, holder = _input_view(data)
            pieces, put = _pieces()
            room = sys.maxsize if max_length < 0 else max_length
            offset, filled = 0, False
            while True:
                wanted = min(self._buffer.size, room)
                if wanted == 0:
                    filled = True
                    break
                used, written = self._context.update(address + offset, size - offset, self._buffer.address, wanted)
                offset += used
                room -= written
                if written:
                    put(self._buffer.view[:written])
                if offset == size and written < wanted:
                    break  # every byte taken, and the library holds no more text than it gave
            self._held = ctypes.string_at(address + offset, size - offset) if offset < size else _EMPTY
            self._needs_input = offset == size and not filled
            del holder
            return b"".join(pieces)

    def flush(self) -> bytes:
        """Ends the stream: the rest of its text, whatever input is held. Afterwards, restore and flush raise
        EOFError."""
        with self._lock:
            self._check_open()
            address, size, holder = _input_view(self._held)
            pieces, put = _pieces()
            try:
                self._context.pump(address, size, self._buffer, put)
                self._context.drain(self._buffer, put)
            finally:
                self._eof = True
                self._held = _EMPTY
                self._context.close()
                del holder
            return b"".join(pieces)


if TYPE_CHECKING:
    class _BinaryWritable(Protocol):
        """What a TransformWriter writes into: a binary file object."""

        def write(self, __data: memoryview) -> Optional[int]: ...

    class _BinaryReadable(Protocol):
        """What a RestoreReader reads from: a binary file object with read (readinto is used where it has it)."""

        def read(self, __size: int) -> Optional[bytes]: ...

    class _Closable(Protocol):
        def close(self) -> None: ...

    class _ClosableWritable(_BinaryWritable, _Closable, Protocol):
        pass

    class _ClosableReadable(_BinaryReadable, _Closable, Protocol):
        pass


def _close_all(objects: Sequence[_Closable]) -> None:
    """Closes each object in turn, all of them even where one fails; raises the first failure."""
    failure: Optional[BaseException] = None
    for thing in objects:
        try:
            thing.close()
        except BaseException as error:  # the others still close
            failure = failure or error
    if failure is not None:
        raise failure


def _write_all(fileobj: _BinaryWritable, view: memoryview) -> None:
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
    the end of the stream, flushes `fileobj` and leaves it open (novrek.open's writer closes what open opened).
    After a failed write the stream is broken: later writes raise Error and close writes no end. tell() is the
    number of bytes of text taken; there is no seek."""

    _made = False  # until made: a writer whose making failed closes without an end
    _owned: Sequence[_Closable] = ()  # closed after the stream's end: what novrek.open opened for it

    def __init__(self, fileobj: _BinaryWritable, type: int = 2,
                 pipeline: Union[Pipeline, str] = Pipeline.LAYERED) -> None:
        super().__init__()
        self._context = _Context.transform(type, pipeline)
        self._fileobj = fileobj
        self._buffer = _Buffer()
        self._lock = threading.RLock()
        self._broken = False
        self._taken = 0
        self._made = True

    def writable(self) -> bool:
        """True."""
        return True

    def _check_usable(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")
        if self._broken:
            raise Error("novrek: the stream is broken by an earlier failed write")

    def _put(self, piece: memoryview) -> None:
        _write_all(self._fileobj, piece)

    def write(self, data: ReadableBuffer) -> int:
        """Transforms the bytes-like `data`; returns its length in bytes. Some of the output may wait in the
        library until more text, or the close, decides it."""
        with self._lock:
            self._check_usable()
            address, size, holder = _input_view(data)
            try:
                self._context.pump(address, size, self._buffer, self._put)
            except BaseException:
                self._broken = True
                raise
            del holder
            self._taken += size
            return size

    def tell(self) -> int:
        """The number of bytes of text written so far."""
        with self._lock:
            if self.closed:
                raise ValueError("I/O operation on closed file")
            return self._taken

    def flush(self) -> None:
        """Flushes `fileobj` (the library may still hold the last few bytes of output until close)."""
        with self._lock:
            if self.closed:
                raise ValueError("I/O operation on closed file")
            flush = getattr(self._fileobj, "flush", None)
            if not self._broken and flush is not None:
                flush()

    def close(self) -> None:
        """Writes the end of the stream into `fileobj` and flushes it; `fileobj` stays open unless novrek.open
        opened it."""
        if not self._made:
            return
        with self._lock:
            if self.closed:
                return
            try:
                if not self._broken:
                    try:
                        self._context.drain(self._buffer, self._put)
                    except BaseException:
                        self._broken = True
                        raise
            finally:
                self._context.close()
                try:
                    super().close()  # flushes fileobj unless the stream is broken
                finally:
                    _close_all(self._owned)

    def detach(self) -> io.RawIOBase:
        """Not supported: the library's context cannot be handed on."""
        raise io.UnsupportedOperation("detach")


class _RestoreSource(io.RawIOBase):
    """The raw side of RestoreReader: restores `fileobj`'s bytes straight into the buffers it is given."""

    _made = False

    def __init__(self, fileobj: _BinaryReadable) -> None:
        super().__init__()
        self._context = _Context.restore()
        self._fileobj = fileobj
        self._input = _Buffer(INPUT_SIZE)
        self._input_size = 0  # bytes of the input buffer that hold data
        self._offset = 0      # the first of them not yet taken by the library
        self._input_ended = False
        self._finished = False
        self._given = 0       # bytes of text given out
        self._lock = threading.Lock()
        self._made = True

    def readable(self) -> bool:
        return True

    def tell(self) -> int:
        """The number of bytes of text given out, which the buffered reader counts back from."""
        return self._given

    def _fill(self) -> None:
        """Reads the next bytes of `fileobj` into the input buffer; notes the end of its data."""
        readinto = getattr(self._fileobj, "readinto", None)
        got: Optional[int]
        if readinto is not None:
            got = readinto(self._input.view)
        else:
            chunk = self._fileobj.read(self._input.size)
            got = None if chunk is None else len(chunk)
            if chunk:
                self._input.view[:len(chunk)] = chunk
        if got is None:
            raise BlockingIOError("novrek: the file has no bytes now (non-blocking files are not supported)")
        self._input_size, self._offset = got, 0
        self._input_ended = got == 0

    def readinto(self, target: WriteableBuffer) -> int:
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
                    self._given += written
                    return written
            return 0

    def close(self) -> None:
        if not self._made:
            return
        with self._lock:
            self._context.close()
            super().close()


class RestoreReader(io.BufferedIOBase):
    """A binary file object that reads the text of the transformed stream in `fileobj` (any object with a
    binary read or readinto): read(n), read1, readinto, readline, peek, iteration over lines, and tell(), the
    number of bytes of text read so far (there is no seek). Memory stays fixed: the library's context, one
    input buffer and one read buffer of `buffer_size` bytes. Reading raises NotTransformedError when the
    stream does not begin with a header. close leaves `fileobj` open (novrek.open's reader closes what open
    opened)."""

    _made = False
    _owned: Sequence[_Closable] = ()  # closed after the reader: what novrek.open opened for it

    def __init__(self, fileobj: _BinaryReadable, buffer_size: int = OUTPUT_SIZE) -> None:
        super().__init__()
        self._source = _RestoreSource(fileobj)
        self._reader = io.BufferedReader(self._source, buffer_size)
        self._made = True

    def readable(self) -> bool:
        """True."""
        return True

    def _reader_open(self) -> io.BufferedReader:
        if self.closed:
            raise ValueError("I/O operation on closed file")
        return self._reader

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to `size` bytes of text (all the rest for -1 or None); b"" at the end."""
        return self._reader_open().read(size)

    def read1(self, size: int = -1) -> bytes:
        """Up to `size` bytes of text with at most one restore from the stream."""
        return self._reader_open().read1(size)

    def readinto(self, target: WriteableBuffer) -> int:
        """Fills the writable buffer `target` as far as the text goes; the number of bytes put."""
        return self._reader_open().readinto(target)

    def readinto1(self, target: WriteableBuffer) -> int:
        """As readinto, with at most one restore from the stream."""
        return self._reader_open().readinto1(target)

    def peek(self, size: int = 0) -> bytes:
        """Text ahead without consuming it, at least one byte unless at the end."""
        return self._reader_open().peek(size)

    def readline(self, size: Optional[int] = -1) -> bytes:
        """The next line of text, with its line feed."""
        return self._reader_open().readline(size)

    def tell(self) -> int:
        """The number of bytes of text read so far."""
        return self._reader_open().tell()

    def close(self) -> None:
        """Frees the library's context; `fileobj` stays open unless novrek.open opened it."""
        if not self._made or self.closed:
            return
        try:
            self._reader.close()
        finally:
            try:
                super().close()
            finally:
                _close_all(self._owned)

    def detach(self) -> io.RawIOBase:
        """Not supported: the library's context cannot be handed on."""
        raise io.UnsupportedOperation("detach")


COMPRESSIONS = ("gzip", "bz2", "xz", "zstd")
"""The compressions novrek.open writes and reads: gzip, bz2 and lzma's xz from Python's standard library, zstd
from python-zstandard (the module zstandard, Debian's python3-zstandard)."""

# The names whose suffix gives novrek.open its compression.
_SUFFIX_COMPRESSIONS = ((".nvx.gz", "gzip"), (".nvx.bz2", "bz2"), (".nvx.xz", "xz"), (".nvx.zst", "zstd"))
# novrek.open's modes: the mode of the file it opens, and whether it reads.
_MODES = {"r": "rb", "rb": "rb", "rt": "rb", "w": "wb", "wb": "wb", "wt": "wb", "x": "xb", "xb": "xb", "xt": "xb"}


def _is_name(file: object) -> bool:
    return isinstance(file, (str, bytes)) or hasattr(file, "__fspath__")


def _compression_of(file: object, compression: Optional[str]) -> Optional[str]:
    """The compression asked, else the one a name's suffix gives, else None."""
    if compression is not None:
        if compression not in COMPRESSIONS:
            raise Error("novrek.open: compression must be None (from a name's suffix: .nvx.gz, .nvx.bz2, .nvx.xz, "
                        ".nvx.zst), 'gzip', 'bz2', 'xz' or 'zstd', not %s" % _described(compression))
        return compression
    if _is_name(file):
        name = os.fsdecode(cast("StrOrBytesPath", file))
        for suffix, found in _SUFFIX_COMPRESSIONS:
            if name.endswith(suffix):
                return found
    return None


def _zstandard() -> Any:
    """The module zstandard, or ImportError saying which package brings it."""
    try:
        return importlib.import_module("zstandard")  # by name: the type check needs no zstandard either
    except ImportError as error:
        raise ImportError("novrek.open: compression 'zstd' needs the module zstandard, which is not installed "
                          "(on Debian: apt-get install python3-zstandard): %s" % error) from None


def _compressed_reader(raw: Any, compression: str) -> _ClosableReadable:
    """A reader of the decompressed bytes of `raw`, which its close leaves open."""
    if compression == "gzip":
        import gzip
        return gzip.GzipFile(fileobj=raw, mode="rb")
    if compression == "bz2":
        import bz2
        return bz2.BZ2File(raw, "rb")
    if compression == "xz":
        import lzma
        return lzma.LZMAFile(raw, "rb")
    reader: _ClosableReadable = _zstandard().ZstdDecompressor().stream_reader(raw, read_across_frames=True,
                                                                             closefd=False)
    return reader


def _compressed_writer(raw: Any, compression: str, level: Optional[int]) -> _ClosableWritable:
    """A writer that compresses into `raw` at `level` (None: the compressor's default), whose close ends the
    compressed stream and leaves `raw` open."""
    if compression == "gzip":
        import gzip
        return gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9 if level is None else level)
    if compression == "bz2":
        import bz2
        return bz2.BZ2File(raw, "wb", compresslevel=9 if level is None else level)
    if compression == "xz":
        import lzma
        return lzma.LZMAFile(raw, "wb", preset=level)
    zstandard = _zstandard()
    compressor = zstandard.ZstdCompressor() if level is None else zstandard.ZstdCompressor(level=level)
    writer: _ClosableWritable = compressor.stream_writer(raw, closefd=False, write_return_read=True)
    return writer


_OpenFile = Union["StrOrBytesPath", "_BinaryReadable", "_BinaryWritable"]


@overload
def open(file: Union[StrOrBytesPath, _BinaryReadable], mode: Literal["r", "rb"] = ..., *, type: int = ...,
         pipeline: Union[Pipeline, str] = ..., compression: Optional[str] = ..., level: Optional[int] = ...,
         encoding: None = ..., errors: None = ..., newline: None = ...) -> RestoreReader: ...


@overload
def open(file: Union[StrOrBytesPath, _BinaryWritable], mode: Literal["w", "wb", "x", "xb"], *, type: int = ...,
         pipeline: Union[Pipeline, str] = ..., compression: Optional[str] = ..., level: Optional[int] = ...,
         encoding: None = ..., errors: None = ..., newline: None = ...) -> TransformWriter: ...


@overload
def open(file: _OpenFile, mode: Literal["rt", "wt", "xt"], *, type: int = ...,
         pipeline: Union[Pipeline, str] = ..., compression: Optional[str] = ..., level: Optional[int] = ...,
         encoding: Optional[str] = ..., errors: Optional[str] = ..., newline: Optional[str] = ...
         ) -> io.TextIOWrapper: ...


@overload
def open(file: _OpenFile, mode: str, *, type: int = ..., pipeline: Union[Pipeline, str] = ...,
         compression: Optional[str] = ..., level: Optional[int] = ..., encoding: Optional[str] = ...,
         errors: Optional[str] = ..., newline: Optional[str] = ...
         ) -> Union[RestoreReader, TransformWriter, io.TextIOWrapper]: ...


def open(file: _OpenFile, mode: str = "rb", *, type: int = 2,
         pipeline: Union[Pipeline, str] = Pipeline.LAYERED, compression: Optional[str] = None,
         level: Optional[int] = None, encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> Union[RestoreReader, TransformWriter, io.TextIOWrapper]:
    """Opens a transformed file, compressed or not, as gzip.open and lzma.open open theirs.

    `file` is a name (str, bytes or path-like) or a binary file object. `mode` is "rb" (or "r") to read the
    text of a transformed stream (a RestoreReader), "wb" or "xb" ("w", "x") to write text as a transformed
    stream of `type` through `pipeline` (a TransformWriter), or "rt", "wt", "xt" for the same as text, through
    io.TextIOWrapper with `encoding`, `errors` and `newline` (which binary modes refuse). `compression` is
    one of COMPRESSIONS; None takes it from a name's suffix (.nvx.gz, .nvx.bz2, .nvx.xz, .nvx.zst) and is no
    compression for any other name or a file object. `level` is the compressor's level (gzip's and bz2's
    compresslevel, 9 by default; xz's preset, 6; zstd's level, 3), for writing with a compression only.

    Writing transforms, then compresses, in fixed memory; reading decompresses, then restores. Closing the
    object returned closes what open opened, not a file object given. Raises Error for a bad mode, argument
    or compression, ImportError for zstd where zstandard is missing, and OSError as builtins.open does."""
    opened_mode = _MODES.get(mode) if isinstance(mode, str) else None
    if opened_mode is None:
        raise Error("novrek.open: mode must be 'rb', 'wb', 'xb' (or 'r', 'w', 'x') or, for text, 'rt', 'wt', "
                    "'xt', not %s" % _described(mode))
    text = mode.endswith("t")
    for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
        if value is not None and not text:
            raise Error("novrek.open: argument %r is for text modes ('rt', 'wt', 'xt'), not %r" % (name, mode))
    reading = opened_mode == "rb"
    compression = _compression_of(file, compression)
    if level is not None and (reading or compression is None):
        raise Error("novrek.open: level is the compressor's, for writing with a compression")
    if not reading:
        type, pipeline = _spacing(type), _pipeline(pipeline)  # refused before any file is made
    if compression == "zstd":
        _zstandard()  # so is a missing module
    if not _is_name(file) and not hasattr(file, "read" if reading else "write"):
        raise TypeError("novrek.open: file must be a name (str, bytes or os.PathLike) or a binary file object "
                        "with %s, not %s" % ("read" if reading else "write", _described(file)))
    opened: List[_Closable] = []  # closed by the object returned, or here if making it fails
    try:
        raw: Any = file
        if _is_name(file):
            raw = builtins.open(cast("StrOrBytesPath", file), opened_mode)
            opened.append(raw)
        binary: Union[RestoreReader, TransformWriter]
        if reading:
            source = raw if compression is None else _compressed_reader(raw, compression)
            if source is not raw:
                opened.insert(0, source)
            binary = RestoreReader(source)
        else:
            sink = raw if compression is None else _compressed_writer(raw, compression, level)
            if sink is not raw:
                opened.insert(0, sink)
            binary = TransformWriter(sink, type, pipeline)
        binary._owned = opened
    except BaseException:
        try:
            _close_all(opened)
        except Exception:
            pass  # the failure that stopped the making is the one to raise
        raise
    if not text:
        return binary
    text_encoding = getattr(io, "text_encoding", None)  # from 3.10: the caller warned of a default encoding
    if text_encoding is not None:
        encoding = text_encoding(encoding)
    return io.TextIOWrapper(cast(IO[bytes], binary), encoding, errors, newline)
