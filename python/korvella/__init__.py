"""How alike two files are, with exactly the digits of the korvella program.

The module calls libkorvella through ctypes: the library installed on the system,
or the one that the KORVELLA_LIBRARY environment variable names.
"""

import ctypes
import ctypes.util
import dataclasses
import os

__all__ = ["Comparison", "Scores", "compare_files", "library_version"]
__version__ = "1.0.0"

# Pairs handed to the library at a time when comparing files.
_PIECE = 8 << 20

_ERRORS = {
    1: "nothing was fed",
    87: "invalid argument",
    200: "division by zero",
    205: "overflow",
    207: "invalid operation",
}


class _Scores(ctypes.Structure):
    _fields_ = [
        ("compared_length", ctypes.c_uint64),
        ("precise", ctypes.c_char * 32),
        ("statistical", ctypes.c_char * 32),
        ("average", ctypes.c_char * 32),
        ("precise_value", ctypes.c_double),
        ("statistical_value", ctypes.c_double),
        ("average_value", ctypes.c_double),
    ]


def _load():
    named = os.environ.get("KORVELLA_LIBRARY")
    candidates = [named] if named else [
        ctypes.util.find_library("korvella"), "libkorvella.so.1", "korvella.dll"]
    failures = []
    for candidate in filter(None, candidates):
        try:
            library = ctypes.CDLL(candidate)
            break
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    else:
        raise ImportError("libkorvella not found; install it or set KORVELLA_LIBRARY to its "
                          "path (" + "; ".join(failures or ["no candidate"]) + ")")
    library.korvella_create.argtypes = []
    library.korvella_create.restype = ctypes.c_void_p
    library.korvella_feed.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                      ctypes.c_size_t]
    library.korvella_feed.restype = None
    library.korvella_finish.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Scores)]
    library.korvella_finish.restype = ctypes.c_int
    library.korvella_destroy.argtypes = [ctypes.c_void_p]
    library.korvella_destroy.restype = None
    library.korvella_version.argtypes = []
    library.korvella_version.restype = ctypes.c_char_p
    return library


_library = _load()


def library_version():
    """The version of the libkorvella in use, "MAJOR.MINOR.PATCH"."""
    return _library.korvella_version().decode("ascii")


@dataclasses.dataclass(frozen=True)
class Scores:
    """A comparison's result: the report's numbers as text, and the nearest floats."""

    size: int
    precise: str
    statistical: str
    average: str
    precise_value: float
    statistical_value: float
    average_value: float


class Comparison:
    """Pairs of bytes fed in order, in pieces of any size, then finished."""

    def __init__(self):
        self._handle = _library.korvella_create()
        if not self._handle:
            raise MemoryError("libkorvella could not make a comparison")

    def feed(self, bytes1, bytes2):
        """Adds the pairs (bytes1[i], bytes2[i]); both must have the same length."""
        first, second = bytes(bytes1), bytes(bytes2)
        if len(first) != len(second):
            raise ValueError(f"pieces of {len(first)} and {len(second)} bytes: "
                             "the pairs need equal lengths")
        self._check_open()
        _library.korvella_feed(self._handle, first, second, len(first))

    def finish(self):
        """The scores of every pair fed since the start or the last finish; then
        the comparison starts anew. ValueError when nothing was fed."""
        self._check_open()
        result = _Scores()
        code = _library.korvella_finish(self._handle, ctypes.byref(result))
        if code == 1:
            raise ValueError("nothing was fed")
        if code != 0:
            raise ArithmeticError(f"korvella error {code}: {_ERRORS.get(code, 'unknown')}")
        return Scores(result.compared_length, result.precise.decode("ascii"),
                      result.statistical.decode("ascii"), result.average.decode("ascii"),
                      result.precise_value, result.statistical_value, result.average_value)

    def close(self):
        if self._handle:
            _library.korvella_destroy(self._handle)
            self._handle = None

    def _check_open(self):
        if not self._handle:
            raise ValueError("the comparison is closed")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()


def compare_files(path1, path2):
    """Compares the leading bytes both files share, as the korvella program does,
    and returns their Scores; no log is written. OSError when a file cannot be
    opened or read (or shrinks while it is), ValueError when one is empty."""
    with open(path1, "rb") as file1, open(path2, "rb") as file2:
        size1 = os.fstat(file1.fileno()).st_size
        size2 = os.fstat(file2.fileno()).st_size
        if size1 == 0 or size2 == 0:
            raise ValueError(f"can't compare an empty file: {path1 if size1 == 0 else path2}")
        remaining = min(size1, size2)
        with Comparison() as comparison:
            while remaining > 0:
                wanted = min(remaining, _PIECE)
                piece1, piece2 = file1.read(wanted), file2.read(wanted)
                for piece, path in ((piece1, path1), (piece2, path2)):
                    if len(piece) != wanted:
                        raise OSError(f"Error reading file {path}: it ended early")
                comparison.feed(piece1, piece2)
                remaining -= wanted
            return comparison.finish()
