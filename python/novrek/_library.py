"""Finds libnovrek.so.1 and declares its C functions for ctypes.

The library is looked for, in this order: the file that NOVREK_LIBRARY names; the one beside this module (a
pip install builds it into the package); the library directory of the prefix this module was installed under
(cmake --install writes its place into _install.py); and the system's loader (LD_LIBRARY_PATH, then the
loader's cache). An explicit NOVREK_LIBRARY that cannot be loaded is an error rather than a reason to look
elsewhere, so that a test never runs on another copy than the one it names.
"""

import ctypes
import importlib
import os
from typing import Dict, List, Optional, Sequence, Tuple, Type

SONAME = "libnovrek.so.1"

# Status values of the C interface.
OK = 0
MORE_OUTPUT = 1
NOT_ENGLISH = 2
ERROR_NOT_TRANSFORMED = -1
ERROR_INVALID_ARGUMENT = -2
ERROR_OUT_OF_MEMORY = -3
ERROR_STREAM_FINISHED = -4
ERROR_FILE = -5

PIPELINES: Dict[str, int] = {"layered": 0, "fast": 1}


class CAnalysis(ctypes.Structure):
    """The C struct novrek_analysis."""

    _fields_ = [("english", ctypes.c_int), ("entropy", ctypes.c_double), ("type", ctypes.c_int)]


_HERE = os.path.dirname(os.path.abspath(__file__))


def _bundled_candidate() -> Optional[str]:
    """The library in this module's own directory, or None where it holds none (all but a pip install)."""
    bundled = os.path.join(_HERE, SONAME)
    return bundled if os.path.exists(bundled) else None


def _installed_candidate() -> Optional[str]:
    """The library beside this module's install prefix, or None when cmake --install did not put it there."""
    try:
        _install = importlib.import_module("novrek._install")  # written by cmake --install only
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_HERE, str(_install.LIBRARY_DIRECTORY), SONAME))


def _load() -> ctypes.CDLL:
    """Opens the library, or raises ImportError saying where it looked."""
    explicit = os.environ.get("NOVREK_LIBRARY")
    if explicit:
        try:
            return ctypes.CDLL(explicit)
        except OSError as error:
            raise ImportError("novrek: cannot load NOVREK_LIBRARY=%s: %s" % (explicit, error)) from None
    tried = []
    for candidate in (_bundled_candidate(), _installed_candidate()):
        if candidate is None:
            continue
        if not os.path.exists(candidate):
            tried.append("%s: no such file" % candidate)
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append("%s: %s" % (candidate, error))
    try:
        return ctypes.CDLL(SONAME)
    except OSError as error:
        tried.append("%s through the system's loader: %s" % (SONAME, error))
    raise ImportError("novrek: cannot find the shared library (set NOVREK_LIBRARY to its path); tried "
                      + "; ".join(tried))


# A C type as ctypes names it: a simple type, a pointer type or a structure.
_CType = Type["ctypes._CData"]


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    """Gives every function the module calls its argument and result types."""
    size_p = ctypes.POINTER(ctypes.c_size_t)
    void_p, size, char_p, integer = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_int
    signatures: Dict[str, Tuple[Optional[_CType], Sequence[_CType]]] = {
        "novrek_version": (char_p, []),
        "novrek_status_name": (char_p, [integer]),
        "novrek_transform_bound": (size, [size]),
        "novrek_transform_create": (integer, [ctypes.POINTER(void_p), integer, integer]),
        "novrek_transform_free": (None, [void_p]),
        "novrek_transform_update": (integer, [void_p, void_p, size, size_p, void_p, size, size_p]),
        "novrek_transform_finish": (integer, [void_p, void_p, size, size_p]),
        "novrek_restore_create": (integer, [ctypes.POINTER(void_p)]),
        "novrek_restore_free": (None, [void_p]),
        "novrek_restore_update": (integer, [void_p, void_p, size, size_p, void_p, size, size_p]),
        "novrek_restore_finish": (integer, [void_p, void_p, size, size_p]),
        "novrek_analyse": (integer, [void_p, size, char_p, ctypes.POINTER(CAnalysis)]),
        "novrek_transform_file": (integer, [char_p, char_p, char_p, integer, char_p, size]),
        "novrek_restore_file": (integer, [char_p, char_p, char_p, size]),
        "novrek_transform_buffer": (integer, [void_p, size, integer, integer, void_p, size, size_p]),
        "novrek_restore_bound": (size, [size]),
        "novrek_restore_buffer": (integer, [void_p, size, void_p, size, size_p]),
        "novrek_set_threads": (integer, [integer]),
    }
    missing: List[str] = []
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name, None)
        if function is None:
            missing.append(name)
            continue
        function.restype = result
        function.argtypes = arguments
    if missing:
        raise ImportError("novrek: the shared library %s lacks %s" % (library._name, ", ".join(missing)))
    return library


lib = _declare(_load())


def status_name(status: int) -> str:
    """The library's text for a status value."""
    name: bytes = lib.novrek_status_name(status)
    return name.decode("ascii", "replace")
