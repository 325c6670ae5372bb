"""Where two files differ: korvella-map's rows, the scores of each window along
the files or the ranges of bytes that differ, from one read of each file.
"""

from __future__ import annotations

import ctypes
import os
from collections.abc import Callable
from typing import Literal, Optional, Union, overload

from . import (_IN_FILE1, _IN_FILE2, Scores, StrOrBytesPath, _library, _native_name, _raise_for, _Scores,
               _scores_of, _watched, _Watch, library_version)

__all__ = ["MapRange", "MapWindow"]  # and map, named as korvella.map


class MapWindow:
    """A window of a map: its offset, counted from the first byte compared (after
    the skips), and the Scores of its bytes alone (scores.size is its length),
    the digits korvella prints for them. Immutable, comparable, picklable."""

    __slots__ = ("offset", "scores")
    __match_args__ = ("offset", "scores")
    offset: int
    scores: Scores

    def __init__(self, offset: int, scores: Scores) -> None:
        object.__setattr__(self, "offset", offset)
        object.__setattr__(self, "scores", scores)

    @property
    def length(self) -> int:
        return self.scores.size

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, MapWindow):
            return NotImplemented
        return (self.offset, self.scores) == (other.offset, other.scores)

    def __hash__(self) -> int:
        return hash((self.offset, self.scores))

    def __repr__(self) -> str:
        return f"MapWindow(offset={self.offset!r}, scores={self.scores!r})"

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"cannot assign to field {name!r}: a MapWindow is immutable")

    def __reduce__(self) -> tuple[type[MapWindow], tuple[int, Scores]]:
        return (MapWindow, (self.offset, self.scores))


class MapRange:
    """A range of bytes that differ: its offset (as a window's), its length from
    its first differing byte to its last, and how many bytes in it differ.
    Immutable, comparable, picklable."""

    __slots__ = ("offset", "length", "differing")
    __match_args__ = ("offset", "length", "differing")
    offset: int
    length: int
    differing: int

    def __init__(self, offset: int, length: int, differing: int) -> None:
        for name, value in zip(self.__match_args__, (offset, length, differing)):
            object.__setattr__(self, name, value)

    def _values(self) -> tuple[int, int, int]:
        return (self.offset, self.length, self.differing)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, MapRange):
            return NotImplemented
        return self._values() == other._values()

    def __hash__(self) -> int:
        return hash(self._values())

    def __repr__(self) -> str:
        return (f"MapRange(offset={self.offset!r}, length={self.length!r}, "
                f"differing={self.differing!r})")

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"cannot assign to field {name!r}: a MapRange is immutable")

    def __reduce__(self) -> tuple[type[MapRange], tuple[int, int, int]]:
        return (MapRange, self._values())


class _Window(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint64), ("scores", _Scores)]


class _Range(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint64), ("length", ctypes.c_uint64),
                ("differing", ctypes.c_uint64)]


_WINDOW_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_Window))
_RANGE_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_Range))
_NO_LIMIT = (1 << 64) - 1


class _MapOptions(ctypes.Structure):
    _fields_ = [("skip1", ctypes.c_uint64), ("skip2", ctypes.c_uint64),
                ("limit", ctypes.c_uint64), ("window", ctypes.c_uint64),
                ("join", ctypes.c_uint64), ("on_window", _WINDOW_FUNCTION),
                ("on_range", _RANGE_FUNCTION), ("context", ctypes.c_void_p)]


class _Collector:
    """The rows of one call of map, and what stopped it."""

    def __init__(self) -> None:
        self.rows: list[Union[MapWindow, MapRange]] = []
        self.error: Optional[BaseException] = None


# The calls under way, by the context the library gives back: a call's own
# object, so that threads mapping at once never meet.
_collectors: dict[int, _Collector] = {}


def _take(context: Optional[int], make: Callable[[], Union[MapWindow, MapRange]]) -> int:
    """Adds what `make` makes to the rows of the call that `context` names; 1, to
    stop the map, when that raises (the exception is raised when the call ends)."""
    collector = _collectors[context or 0]
    try:
        collector.rows.append(make())
    except BaseException as error:  # pylint: disable=broad-exception-caught
        collector.error = error
        return 1
    return 0


def _take_window(context: Optional[int], window: ctypes._Pointer[_Window]) -> int:
    def make() -> MapWindow:
        taken = window.contents
        return MapWindow(taken.offset, _scores_of(taken.scores))
    return _take(context, make)


def _take_range(context: Optional[int], found: ctypes._Pointer[_Range]) -> int:
    def make() -> MapRange:
        taken = found.contents
        return MapRange(taken.offset, taken.length, taken.differing)
    return _take(context, make)


_TAKE_WINDOW = _WINDOW_FUNCTION(_take_window)
_TAKE_RANGE = _RANGE_FUNCTION(_take_range)


def _bytes(value: Optional[int], name: str, least: int = 0) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not least <= value <= _NO_LIMIT:
        raise ValueError(f"{name} must be from {least} to 2**64 - 1, not {value}")
    return value


@overload
def map(path1: StrOrBytesPath, path2: StrOrBytesPath, *,  # pylint: disable=redefined-builtin
        window: Optional[int] = None, ranges: Literal[False] = False, join: int = 0,
        skip: Union[int, tuple[int, int]] = 0, limit: Optional[int] = None,
        progress: Optional[Callable[[int, int], object]] = None) -> list[MapWindow]: ...


@overload
def map(path1: StrOrBytesPath, path2: StrOrBytesPath, *,  # pylint: disable=redefined-builtin
        window: Optional[int] = None, ranges: Literal[True], join: int = 0,
        skip: Union[int, tuple[int, int]] = 0, limit: Optional[int] = None,
        progress: Optional[Callable[[int, int], object]] = None) -> list[MapRange]: ...


def map(path1: StrOrBytesPath, path2: StrOrBytesPath, *,  # pylint: disable=redefined-builtin
        window: Optional[int] = None, ranges: bool = False, join: int = 0,
        skip: Union[int, tuple[int, int]] = 0, limit: Optional[int] = None,
        progress: Optional[Callable[[int, int], object]] = None
        ) -> Union[list[MapWindow], list[MapRange]]:
    """The rows korvella-map prints for two files: a MapWindow for each window of
    `window` bytes (by default a hundredth of the bytes compared, rounded up) with
    the digits korvella prints for its bytes; with ranges=True, a MapRange for
    each run of bytes that differ instead, runs at most `join` equal bytes apart
    taken as one. `skip` passes over the first bytes of both files, or (skip1,
    skip2) of each; `limit` compares at most that many bytes. Offsets count from
    the first byte compared. The files are read once, by the library, without
    the interpreter's lock.

    Failures raise as compare_files's do (OSError with the file's name, ValueError
    for an empty file or one with nothing after its skip, or a limit of 0).
    progress and Ctrl+C on the main thread work as for compare_files."""
    library = _library()
    if not hasattr(library, "korvella_map_files"):
        raise NotImplementedError("map needs libkorvella 1.3 or later with the map; "
                                  f"the one loaded is {library_version()}")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable, not {type(progress).__name__}")
    skips = skip if isinstance(skip, tuple) else (skip, skip)
    if len(skips) != 2:
        raise ValueError("skip must be an int or a pair of ints")
    options = _MapOptions(
        _bytes(skips[0], "skip"), _bytes(skips[1], "skip"),
        _NO_LIMIT if limit is None else _bytes(limit, "limit"),
        0 if window is None else _bytes(window, "window", 1), _bytes(join, "join"),
        _WINDOW_FUNCTION() if ranges else _TAKE_WINDOW,
        _TAKE_RANGE if ranges else _RANGE_FUNCTION(), None)
    names = (_native_name(path1), _native_name(path2))
    collector = _Collector()
    token = id(collector)
    options.context = token
    details = ctypes.c_int()
    system = ctypes.c_int()
    _collectors[token] = collector
    try:
        def mapped(watch: Optional[_Watch]) -> int:
            answer: int = library.korvella_map_files(
                *names, ctypes.byref(options), watch, None, ctypes.byref(details),
                ctypes.byref(system))
            return answer

        code = _watched(mapped, progress)
    finally:
        del _collectors[token]
    if collector.error is not None:
        raise collector.error
    in_file = details.value & (_IN_FILE1 | _IN_FILE2)
    if code == 1 and not in_file:
        raise ValueError("nothing to compare: a limit of 0")
    if code == 1 and skips != (0, 0):
        path = path1 if in_file & _IN_FILE1 else path2
        raise ValueError(f"nothing to compare after the skip: {os.fsdecode(path)}")
    if code != 0:
        _raise_for(code, details.value, system.value, path1, path2)
    rows = collector.rows
    return rows  # type: ignore[return-value]
