"""How alike two files are, with exactly the digits of the korvella program.

The module calls libkorvella through ctypes: the one its wheel carries beside it,
else the one that the KORVELLA_LIBRARY environment variable names, else the
library installed on the system. It is loaded by the first call that needs it
(ImportError there when none can be).
"""

from __future__ import annotations

import _thread
import ctypes
import errno
import os
import stat
import sys
import types
from collections.abc import Callable

# typing itself is not imported: it would cost an import more than loading the
# library does. Type checkers take this for typing.TYPE_CHECKING.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import NoReturn

    from _typeshed import ReadableBuffer, StrOrBytesPath
    _Handler = Callable[[int, types.FrameType | None], object]
else:
    # The same names at run time, so that the annotations resolve there too
    # (typing.get_type_hints, documentation tools, run-time checkers; with
    # Python 3.10 or later, which reads X | Y).
    StrOrBytesPath = "str | bytes | os.PathLike[str] | os.PathLike[bytes]"
    NoReturn = "NoReturn"
    ReadableBuffer = "bytes | bytearray | memoryview"
    _Handler = "Callable[[int, types.FrameType | None], object]"

# map is korvella.map alone: a star import would hide the built-in.
__all__ = ["Comparison", "MapRange", "MapWindow", "Scan", "ScanRow", "Scores", "compare_files",
           "library_version", "scan", "scan_all", "scan_pairs"]
__version__ = "1.3.0"

_ERRORS = {
    1: "nothing was fed",
    8: "out of memory",
    87: "invalid argument",
    200: "division by zero",
    205: "overflow",
    207: "invalid operation",
}


class _Buffer(ctypes.Structure):
    """Python's Py_buffer: what an object lends through the buffer protocol."""
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.c_void_p),
        ("strides", ctypes.c_void_p),
        ("suboffsets", ctypes.c_void_p),
        ("internal", ctypes.c_void_p),
    ]


_GetBuffer = ctypes.pythonapi.PyObject_GetBuffer
_GetBuffer.argtypes = [ctypes.py_object, ctypes.POINTER(_Buffer), ctypes.c_int]
_GetBuffer.restype = ctypes.c_int
_ReleaseBuffer = ctypes.pythonapi.PyBuffer_Release
_ReleaseBuffer.argtypes = [ctypes.POINTER(_Buffer)]
_ReleaseBuffer.restype = None
_PYBUF_SIMPLE = 0


class _Borrowed:
    """The bytes of a contiguous buffer, borrowed without a copy while in use:
    bytes, bytearray, memoryview, mmap, array. Anything else is a TypeError."""

    def __init__(self, piece: ReadableBuffer) -> None:
        self.piece = piece
        self.view = _Buffer()

    def __enter__(self) -> _Buffer:
        try:
            _GetBuffer(self.piece, ctypes.byref(self.view), _PYBUF_SIMPLE)
        except BufferError as error:  # a buffer, but not in one piece
            raise TypeError(f"a contiguous bytes-like object is required: {error}") from None
        return self.view

    def __exit__(self, *exception: object) -> None:
        _ReleaseBuffer(ctypes.byref(self.view))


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


# Since 1.3: how a file comparison tells its progress, and what watches it.
_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)


class _Watch(ctypes.Structure):
    _fields_ = [("progress", _PROGRESS), ("context", ctypes.c_void_p), ("stop", ctypes.c_void_p)]


_STOPPED = 1223

# The library's file names: in a wheel, and on the system.
_OWN_NAMES = ("libkorvella.so.1", "korvella.dll")
_SYSTEM_NAME = "korvella.dll" if os.name == "nt" else "libkorvella.so.1"


def _load() -> ctypes.CDLL:
    """Loads libkorvella, the first of: the library this module's wheel carries
    beside it; the one the KORVELLA_LIBRARY environment variable names; the
    system's, by its name, as the system's loader finds it. Nothing is searched
    for otherwise, and no other program is run."""
    here = os.path.dirname(os.path.abspath(__file__))
    candidates: list[str] = [path for path in (os.path.join(here, name) for name in _OWN_NAMES)
                  if os.path.exists(path)]
    named = os.environ.get("KORVELLA_LIBRARY")
    if named:
        candidates.append(named)
    candidates.append(_SYSTEM_NAME)
    failures = []
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
            break
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    else:
        raise ImportError("libkorvella not found; install it or set KORVELLA_LIBRARY to its "
                          "path (" + "; ".join(failures) + ")")
    library.korvella_create.argtypes = []
    library.korvella_create.restype = ctypes.c_void_p
    library.korvella_feed.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                      ctypes.c_size_t]
    library.korvella_feed.restype = None
    library.korvella_finish.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Scores)]
    library.korvella_finish.restype = ctypes.c_int
    library.korvella_destroy.argtypes = [ctypes.c_void_p]
    library.korvella_destroy.restype = None
    # Since 1.1: a 1.0 library still serves Comparison.
    if hasattr(library, "korvella_compare_files"):
        library.korvella_compare_files.argtypes = [ctypes.c_char_p, ctypes.c_char_p,
                                                   ctypes.POINTER(_Scores),
                                                   ctypes.POINTER(ctypes.c_int)]
        library.korvella_compare_files.restype = ctypes.c_int
    if hasattr(library, "korvella_compare_open_files"):
        library.korvella_compare_open_files.argtypes = [ctypes.c_ssize_t, ctypes.c_ssize_t,
                                                        ctypes.POINTER(_Scores),
                                                        ctypes.POINTER(ctypes.c_int)]
        library.korvella_compare_open_files.restype = ctypes.c_int
        library.korvella_strerror.argtypes = [ctypes.c_int]
        library.korvella_strerror.restype = ctypes.c_char_p
    # Since 1.2: the system's own error too.
    if hasattr(library, "korvella_compare_files_ex"):
        library.korvella_compare_files_ex.argtypes = [ctypes.c_char_p, ctypes.c_char_p,
                                                      ctypes.POINTER(_Scores),
                                                      ctypes.POINTER(ctypes.c_int),
                                                      ctypes.POINTER(ctypes.c_int)]
        library.korvella_compare_files_ex.restype = ctypes.c_int
    # Since 1.3: progress, and a stop.
    if hasattr(library, "korvella_compare_files_watched"):
        library.korvella_compare_files_watched.argtypes = [
            ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(_Watch), ctypes.POINTER(_Scores),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        library.korvella_compare_files_watched.restype = ctypes.c_int
        library.korvella_compare_open_files_watched.argtypes = [
            ctypes.c_ssize_t, ctypes.c_ssize_t, ctypes.POINTER(_Watch), ctypes.POINTER(_Scores),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        library.korvella_compare_open_files_watched.restype = ctypes.c_int
        library.korvella_stop_create.argtypes = []
        library.korvella_stop_create.restype = ctypes.c_void_p
        for name in ("korvella_stop_raise", "korvella_stop_destroy"):
            getattr(library, name).argtypes = [ctypes.c_void_p]
            getattr(library, name).restype = None
        library.korvella_stop_raised.argtypes = [ctypes.c_void_p]
        library.korvella_stop_raised.restype = ctypes.c_int
    if hasattr(library, "korvella_compare_buffers"):
        library.korvella_compare_buffers.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                                     ctypes.c_size_t, ctypes.POINTER(_Scores)]
        library.korvella_compare_buffers.restype = ctypes.c_int
    # Since 1.3: the most a pair can score, from its byte counts.
    if hasattr(library, "korvella_bound_histograms"):
        library.korvella_count_bytes.argtypes = [ctypes.c_void_p, ctypes.c_size_t,
                                                 ctypes.POINTER(ctypes.c_uint64)]
        library.korvella_count_bytes.restype = None
        library.korvella_bound_histograms.argtypes = [ctypes.POINTER(ctypes.c_uint64),
                                                      ctypes.POINTER(ctypes.c_uint64),
                                                      ctypes.POINTER(_Scores)]
        library.korvella_bound_histograms.restype = ctypes.c_int
    # Since 1.3: a pair compared with both sides' byte counts known.
    if hasattr(library, "korvella_compare_counted"):
        library.korvella_compare_counted.argtypes = [
            ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_uint64),
            ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(_Scores)]
        library.korvella_compare_counted.restype = ctypes.c_int
    # Since 1.3: the map of two files (its options' structure in _map).
    if hasattr(library, "korvella_map_files"):
        library.korvella_map_files.argtypes = [
            ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.POINTER(_Watch),
            ctypes.POINTER(_Scores), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        library.korvella_map_files.restype = ctypes.c_int
    library.korvella_version.argtypes = []
    library.korvella_version.restype = ctypes.c_char_p
    return library


_loaded: ctypes.CDLL | None = None
_loading = _thread.allocate_lock()


def _library() -> ctypes.CDLL:
    """libkorvella, loaded by the first call that needs it: an import stays cheap."""
    global _loaded  # pylint: disable=global-statement
    if _loaded is None:
        with _loading:
            if _loaded is None:
                _loaded = _load()
    return _loaded


def library_version() -> str:
    """The version of the libkorvella in use, "MAJOR.MINOR.PATCH"."""
    version: bytes = _library().korvella_version()
    return version.decode("ascii")


class Scores:
    """A comparison's result: the report's numbers as text, and the nearest floats.

    Immutable, equal to another when every field is, hashable and picklable. (A
    plain class: dataclasses would cost an import more than the library's load.)"""

    __slots__ = ("size", "precise", "statistical", "average", "precise_value",
                 "statistical_value", "average_value", "__weakref__")
    __match_args__ = ("size", "precise", "statistical", "average", "precise_value",
                      "statistical_value", "average_value")

    size: int
    precise: str
    statistical: str
    average: str
    precise_value: float
    statistical_value: float
    average_value: float

    def __init__(self, size: int, precise: str, statistical: str, average: str,
                 precise_value: float, statistical_value: float, average_value: float) -> None:
        self.__setstate__(dict(zip(self.__match_args__, (size, precise, statistical, average,
                                                    precise_value, statistical_value,
                                                    average_value))))

    def _values(self) -> tuple[object, ...]:
        return tuple(getattr(self, name) for name in self.__match_args__)

    def __eq__(self, other: object) -> bool:
        if other.__class__ is not self.__class__:
            return NotImplemented
        assert isinstance(other, Scores)
        return self._values() == other._values()

    def __hash__(self) -> int:
        return hash(self._values())

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__match_args__)
        return f"{type(self).__name__}({fields})"

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"cannot assign to field {name!r}: Scores are immutable")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"cannot delete field {name!r}: Scores are immutable")

    def __reduce__(self) -> tuple[type[Scores], tuple[object, ...]]:
        return (type(self), self._values())

    def __setstate__(self, state: dict[str, object]) -> None:
        # Also what unpickles a Scores pickled by an earlier version.
        for name in self.__match_args__:
            object.__setattr__(self, name, state[name])


def _scores_of(result: _Scores) -> Scores:
    return Scores(result.compared_length, result.precise.decode("ascii"),
                  result.statistical.decode("ascii"), result.average.decode("ascii"),
                  result.precise_value, result.statistical_value, result.average_value)


class Comparison:
    """Pairs of bytes fed in order, in pieces of any size, then finished.

    One object may be shared by threads: its calls take turns. The library runs
    without the interpreter's lock while it counts, so other threads go on. After
    os.fork() a comparison goes on in both processes, unless a call of another
    thread's was under way on it at that moment. While it is fed, the library
    keeps a thread of its own (until finish() or close()), at which Python 3.12
    and later warn on os.fork()."""

    def __init__(self) -> None:
        self._lock = _thread.allocate_lock()
        # Set first: loading the library may fail, and close() reads it.
        self._handle: int | None = None
        self._handle = _library().korvella_create()
        if not self._handle:
            raise MemoryError("libkorvella could not make a comparison")

    def feed(self, bytes1: ReadableBuffer, bytes2: ReadableBuffer) -> None:
        """Adds the pairs (bytes1[i], bytes2[i]); both are bytes-like objects (bytes,
        bytearray, memoryview, mmap, array...), read in place, of the same length
        in bytes. TypeError for anything else."""
        with _Borrowed(bytes1) as first, _Borrowed(bytes2) as second:
            if first.len != second.len:
                raise ValueError(f"pieces of {first.len} and {second.len} bytes: "
                                 "the pairs need equal lengths")
            with self._lock:
                self._check_open()
                if first.len:
                    _library().korvella_feed(self._handle, first.buf, second.buf, first.len)

    def finish(self) -> Scores:
        """The scores of every pair fed since the start or the last finish; then
        the comparison starts anew. ValueError when nothing was fed, MemoryError
        when the library runs out of memory."""
        result = _Scores()
        with self._lock:
            self._check_open()
            code: int = _library().korvella_finish(self._handle, ctypes.byref(result))
        if code == 1:
            raise ValueError("nothing was fed")
        if code == 8:
            raise MemoryError("libkorvella ran out of memory")
        if code != 0:
            raise ArithmeticError(f"korvella error {code}: {_ERRORS.get(code, 'unknown')}")
        return _scores_of(result)

    def close(self) -> None:
        """Frees the comparison; later calls raise ValueError. Waits for a call of
        another thread's to end first."""
        lock: _thread.LockType | None = getattr(self, "_lock", None)
        if lock is None:  # __init__ never ran
            return
        with lock:
            if self._handle:
                _library().korvella_destroy(self._handle)
                self._handle = None

    def _check_open(self) -> None:
        if not self._handle:
            raise ValueError("the comparison is closed")

    def __enter__(self) -> Comparison:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


# The library's codes for what the system did, as errno values: OSError then
# picks its subclass (FileNotFoundError, NotADirectoryError...).
# Windows names a missing directory on the way with 3, POSIX systems a file
# taken for a directory (or a loop of links).
_ERRNO = {2: errno.ENOENT, 3: errno.ENOENT if os.name == "nt" else errno.ENOTDIR,
          4: errno.EMFILE, 5: errno.EACCES, 6: errno.EBADF, 8: errno.ENOMEM, 87: errno.EINVAL,
          154: errno.EIO, 156: errno.ESPIPE, 206: errno.ENAMETOOLONG}
_IN_FILE1, _IN_FILE2, _FILE_EMPTY = 2, 4, 8


def _native_name(path: StrOrBytesPath) -> bytes:
    """A path as the library takes it: bytes in the system's encoding for names
    (the ANSI code page on Windows, whose library opens names with it)."""
    name = os.fspath(path)
    if isinstance(name, str):
        try:
            name = name.encode("mbcs", "strict") if os.name == "nt" else os.fsencode(name)
        except UnicodeEncodeError as error:
            raise FileNotFoundError(errno.ENOENT, f"a name the system's code page lacks: "
                                    f"{error}", path) from None
    if b"\0" in name:
        raise ValueError("embedded null byte")
    return name




class _Watcher:
    """What one call of compare_files does when the library tells its progress:
    call the caller's function, and stop at its exception or at Ctrl+C."""

    def __init__(self, progress: Callable[[int, int], object] | None) -> None:
        self.progress = progress
        self.error: BaseException | None = None

    def tell(self, done: int, total: int) -> int:
        try:
            if self.error is None and self.progress is not None:
                self.progress(done, total)
        except BaseException as error:  # pylint: disable=broad-exception-caught
            self.error = error
        return 1 if self.error is not None else 0

    def interrupted(self, handler: _Handler, number: int,
                    frame: types.FrameType | None) -> None:
        """A signal's handler in place while the library runs: the one before it
        runs now, and what it raises (KeyboardInterrupt, most often) ends the
        comparison at its next word and is raised when the call returns. Raised
        in the progress function's own frame, it would be lost there."""
        try:
            handler(number, frame)
        except BaseException as error:  # pylint: disable=broad-exception-caught
            if self.error is None:
                self.error = error


# The calls under way, by the context the library gives back.
_watchers: dict[int, _Watcher] = {}


def _tell(context: int | None, done: int, total: int) -> int:
    watcher = _watchers.get(context or 0)
    return watcher.tell(done, total) if watcher is not None else 0


_TELL = _PROGRESS(_tell)


# Pairs the library reads whole and counts at once, never telling their progress.
_READ_WHOLE = 256 << 10


def _told(path1: StrOrBytesPath, path2: StrOrBytesPath) -> bool:
    """Whether comparing the two may last long enough to be told of and stopped:
    not when both are regular files and the shorter holds at most 256 KiB, nor
    when one cannot be found (the library says so at once)."""
    try:
        infos = (os.stat(path1), os.stat(path2))
    except (OSError, ValueError):
        return False
    if all(stat.S_ISREG(info.st_mode) for info in infos):
        return min(info.st_size for info in infos) > _READ_WHOLE
    return True  # a device tells no size here


def _on_the_main_thread() -> bool:
    import threading  # pylint: disable=import-outside-toplevel  # (when first needed)
    return threading.current_thread() is threading.main_thread()


def _watched(call: Callable[[_Watch | None], int],
             progress: Callable[[int, int], object] | None) -> int:
    """Makes `call` with a watch: for `progress`, and on the main thread for the
    signals, whose handlers the interpreter runs inside the library's calls back,
    where what they raise would be lost. Each Python handler is wrapped for the
    call: what it raises (KeyboardInterrupt, most often) stops the comparison
    within a tenth of a second, its files closed, and is raised here."""
    import signal  # pylint: disable=import-outside-toplevel  # (its enums cost an import)
    handlers: list[tuple[int, _Handler]] = []
    if _on_the_main_thread():
        for signum in signal.valid_signals():
            current = signal.getsignal(signum)
            if callable(current):  # not ignored, nor the system's default
                handlers.append((signum, current))
    if progress is None and not handlers:
        return call(None)
    watcher = _Watcher(progress)
    token = id(watcher)
    _watchers[token] = watcher
    try:
        for number, handler in handlers:
            def interrupted(signum: int, frame: types.FrameType | None,
                            handler: _Handler = handler) -> None:
                watcher.interrupted(handler, signum, frame)

            signal.signal(number, interrupted)
        try:
            code = call(_Watch(_TELL, token, None))
        finally:
            for number, handler in handlers:
                signal.signal(number, handler)
    finally:
        del _watchers[token]
    if watcher.error is not None:
        raise watcher.error
    return code


def compare_files(path1: StrOrBytesPath, path2: StrOrBytesPath, *,
                  progress: Callable[[int, int], object] | None = None) -> Scores:
    """Compares the leading bytes both files share, as the korvella program does
    (the library reads them, with the program's threads, and without the
    interpreter's lock), and returns their Scores; no log is written.
    A file that cannot be opened, sized or read raises what open() or read()
    raises for it: the OSError subclass of the system's error, with its errno and
    the file's name (FileNotFoundError, PermissionError, IsADirectoryError...; a
    FIFO or pipe, which has no size, ESPIPE; a name of 256 bytes or more,
    ENAMETOOLONG; on Windows, a name not in the ANSI code page, ENOENT). A file
    that shrinks while it is read is an OSError with EIO and its name; a /proc file,
    which cannot be sized, EINVAL. ValueError when a file is empty or tells a size
    of 0 (as /dev/zero), or both paths are the same name; MemoryError.

    progress, when given, is called as progress(done, total) on the calling thread
    at most ten times a second while files of more than 256 KiB are read: the
    pairs read so far and the total (the compared length, which grows where the
    files start alike and file 1's start is read again). What it raises stops the
    comparison and is raised here. On the main thread, Ctrl+C stops a comparison
    of such files (with libkorvella 1.3 or later), and its KeyboardInterrupt is
    raised here: within a tenth of a second, but where the files start alike the
    stop also waits for a thread of the lowest priority, which a busy machine may
    keep waiting longer. Any other signal handler of Python's that raises is
    raised here the same way."""
    if not hasattr(_library(), "korvella_compare_files"):
        raise NotImplementedError("compare_files needs libkorvella 1.1 or later; "
                                  f"the one loaded is {library_version()}")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable, not {type(progress).__name__}")
    result = _Scores()
    details = ctypes.c_int()
    system = ctypes.c_int()
    names = (_native_name(path1), _native_name(path2))
    code: int
    if hasattr(_library(), "korvella_compare_files_watched"):
        def watched(watch: _Watch | None) -> int:
            answer: int = _library().korvella_compare_files_watched(
                *names, watch, ctypes.byref(result), ctypes.byref(details), ctypes.byref(system))
            return answer

        # Watched for progress, or for the signals on the main thread; not a pair
        # read whole, done before any signal could wait for it.
        watching = progress is not None or _on_the_main_thread()
        code = _watched(watched, progress) if watching and _told(path1, path2) else watched(None)
    elif progress is not None:
        raise NotImplementedError("progress needs libkorvella 1.3 or later; "
                                  f"the one loaded is {library_version()}")
    elif hasattr(_library(), "korvella_compare_files_ex"):
        code = _library().korvella_compare_files_ex(*names, ctypes.byref(result),
                                                  ctypes.byref(details), ctypes.byref(system))
    else:
        code = _library().korvella_compare_files(*names, ctypes.byref(result),
                                               ctypes.byref(details))
    if code == 0:
        return _scores_of(result)
    _raise_for(code, details.value, system.value, path1, path2)


def _raise_for(code: int, details: int, system: int, path1: StrOrBytesPath,
               path2: StrOrBytesPath) -> NoReturn:
    """Raises what a file comparison's failure `code` (not 0) is in Python: the
    OSError subclass of the system's error with the file's name, ValueError for
    an empty file, MemoryError."""
    path = path1 if details & _IN_FILE1 else path2 if details & _IN_FILE2 else None
    if path is None:  # the library's own codes
        if code == 8:
            raise MemoryError("libkorvella ran out of memory")
        if code == 87:
            raise ValueError(f"cannot compare {path1!r} with {path2!r}: the same name, or none")
        raise ArithmeticError(f"korvella error {code}: {_ERRORS.get(code, 'unknown')}")
    if details & _FILE_EMPTY:
        raise ValueError(f"can't compare an empty file: {os.fsdecode(path)}")
    if code == 38:
        raise OSError(errno.EIO, "the file ended before its size said (it shrank while read)",
                      os.fspath(path))
    if system != 0:
        # The system's own error: OSError picks its subclass from it.
        if sys.platform == "win32":
            raise OSError(None, ctypes.FormatError(system), os.fspath(path), system)
        raise OSError(system, os.strerror(system), os.fspath(path))
    # A library before 1.2 gives only its code.
    if code == 5 and os.path.isdir(path):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), os.fspath(path))
    number = _ERRNO.get(code, errno.EIO)
    raise OSError(number, f"{os.strerror(number)} (korvella error {code})", os.fspath(path))


# One file against many, and two trees side by side (korvella-scan's rows):
# imported when first asked for, so that an import of the module stays cheap.
if TYPE_CHECKING:
    from ._scan import Scan, ScanRow, scan, scan_pairs
    from ._set import scan_all
    from ._map import MapRange, MapWindow
    from ._map import map as map  # pylint: disable=redefined-builtin,useless-import-alias
_SCAN_NAMES = ("Scan", "ScanRow", "scan", "scan_pairs")
_MAP_NAMES = ("MapRange", "MapWindow", "map")


def __getattr__(name: str) -> object:
    if name in _SCAN_NAMES:
        from . import _scan  # pylint: disable=import-outside-toplevel
        return getattr(_scan, name)
    if name == "scan_all":
        from . import _set  # pylint: disable=import-outside-toplevel
        return _set.scan_all
    if name in _MAP_NAMES:
        from . import _map  # pylint: disable=import-outside-toplevel
        return getattr(_map, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_SCAN_NAMES) | set(_MAP_NAMES) | {"scan_all"})
