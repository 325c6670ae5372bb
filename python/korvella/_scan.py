"""One file against every file under some paths, or two trees side by side: the
rows of the korvella-scan program, as objects, with the same rules.
"""

from __future__ import annotations

import ctypes
import dataclasses
import os
import queue
import stat
import threading
from concurrent.futures import Executor, Future, ThreadPoolExecutor
from typing import Callable, Iterable, Literal, Optional, Sequence, TypeVar, Union

from . import (Scores, _FILE_EMPTY, _IN_FILE1, _library, _Scores, _scores_of, _STOPPED,
               _Watch)

Name = Union[str, bytes]
# A path as the functions take it.
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# What rows are sorted by (korvella-scan's --sort).
SortKey = Literal["average", "precise", "statistical", "name", "none"]

__all__ = ["Scan", "ScanRow", "scan", "scan_pairs"]

# The keys rows are sorted by, as korvella-scan's --sort takes them.
_SORT_KEYS = ("average", "precise", "statistical", "name", "none")
_SIZES_DIFFER = 1
# Comparisons handed to the executor together: small files go in groups, so that
# handing them over costs little beside comparing them; large ones alone.
_GROUP_FILES = 256
_GROUP_BYTES = 64 << 20


@dataclasses.dataclass(frozen=True)
class ScanRow:
    """One comparison of a scan, a pair with an empty file, or a file that only one
    of two trees holds.

    name: the file compared with the reference, as its path leads to it ('/'
    between directories), or the path under both roots; str or bytes, as the
    paths given were. scores: the comparison's, or None. sizes_differ: only the
    leading bytes both files hold were compared. only_in: 1 or 2 for a file that
    only that tree holds. error: why the comparison could not be made (the
    library's words and code, or the system's words when a file could not be
    opened), with `failed_file` the file it concerns and `code` the library's code
    (None for a file not opened). empty: 1 or 2 for a pair whose first (the
    reference, or DIR1's) or second file holds nothing: no scores, and no failure.
    share: the part of the larger file that was compared, in percent, 15
    decimals cut (only a file compared whole shows 100), as the program's share
    column. name2: for every pair of a set (scan_all), the pair's second file,
    after `name` in byte order."""

    name: Name
    scores: Optional[Scores] = None
    sizes_differ: bool = False
    only_in: Optional[int] = None
    error: Optional[str] = None
    failed_file: Optional[Name] = None
    code: Optional[int] = None
    empty: Optional[int] = None
    share: Optional[str] = None
    name2: Optional[Name] = None


@dataclasses.dataclass(frozen=True)
class Scan:
    """What a scan found. rows: the comparisons kept, in korvella-scan's order,
    then the pairs with an empty file and the files of one tree only, each by
    name; failures: the comparisons that could not be made, by name; problems:
    (path, the system's words) for what could not be walked (a directory not
    read, a loop of links). all_compared is korvella-scan's exit status 0. For
    scan_all with groups: groups, the files joined by pairs of at least the
    minimum, the largest group first, each in byte order of the names; and
    ungrouped, the files in none."""

    rows: list[ScanRow]
    failures: list[ScanRow]
    problems: list[tuple[Name, str]]
    groups: Optional[list[list[Name]]] = None
    ungrouped: Optional[list[Name]] = None

    @property
    def all_compared(self) -> bool:
        return not self.failures and not self.problems


def _words(error: OSError) -> str:
    """The system's words for a failure, as korvella-scan gives them."""
    return error.strerror or str(error)


def _bytes_of(name: Name) -> bytes:
    return name if isinstance(name, bytes) else os.fsencode(name)


def _joined(directory: Name, name: Name) -> Name:
    if isinstance(directory, bytes):
        assert isinstance(name, bytes)
        return directory + name if directory.endswith(b"/") else directory + b"/" + name
    assert isinstance(name, str)
    return directory + name if directory.endswith("/") else directory + "/" + name


class _Found:
    """The files under some roots, as korvella-scan finds them."""

    def __init__(self, follow: bool) -> None:
        self.follow = follow
        # (path, path under the root, size, (device, inode))
        self.files: list[tuple[Name, Name, int, tuple[int, int]]] = []
        self.problems: list[tuple[Name, str]] = []
        self._way: list[tuple[int, int]] = []

    def walk(self, root: Name) -> None:
        self._entry(root, root[:0], True)

    def _entry(self, path: Name, relative: Name, root: bool) -> None:
        try:
            info = os.stat(path) if root or self.follow else os.lstat(path)
        except OSError as error:
            if not self.follow or root:
                self.problems.append((path, _words(error)))
                return
            # A link that leads nowhere, or round in a loop: opening it says which.
            try:
                info = os.lstat(path)
            except OSError as again:
                self.problems.append((path, _words(again)))
                return
            self.files.append((path, relative, 0, (info.st_dev, info.st_ino)))
            return
        if stat.S_ISDIR(info.st_mode):
            self._directory(path, relative, (info.st_dev, info.st_ino))
        elif not stat.S_ISLNK(info.st_mode):
            size = info.st_size if stat.S_ISREG(info.st_mode) else 0
            self.files.append((path, relative, size, (info.st_dev, info.st_ino)))

    def _directory(self, path: Name, relative: Name, identity: tuple[int, int]) -> None:
        if identity in self._way:
            self.problems.append((path, "a loop of links leads back to this directory"))
            return
        try:
            names = os.listdir(path)
        except OSError as error:
            self.problems.append((path, _words(error)))
            return
        self._way.append(identity)
        for name in sorted(names, key=_bytes_of):
            self._entry(_joined(path, name), _joined(relative, name) if relative else name, False)
        self._way.pop()


def _open(path: Name) -> int:
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0) | \
        getattr(os, "O_BINARY", 0)
    return os.open(path, flags)


def _native(descriptor: int) -> int:
    """What the library takes for an open file: the descriptor, or its HANDLE."""
    if os.name == "nt":
        import msvcrt  # pylint: disable=import-outside-toplevel
        return msvcrt.get_osfhandle(descriptor)  # type: ignore[attr-defined,no-any-return]
    return descriptor


class _LocalStop:
    """What stops the comparisons of a scan on threads of this process: the
    library's stop, freed with the last task that holds it (a task handed over as
    Ctrl+C came may run after the scan has ended), and a count of the groups under
    way, which the scan waits for so that nothing is left open."""

    def __init__(self, address: int) -> None:
        self.address = address
        # Held here: the stop may outlive the scan until the interpreter ends.
        self._destroy = _library().korvella_stop_destroy
        self._turns = threading.Condition()
        self._raised = False
        self._active = 0

    def __del__(self) -> None:
        self._destroy(self.address)

    def enter(self) -> bool:
        """Whether a group may begin (the stop not raised); it is then counted."""
        with self._turns:
            if self._raised:
                return False
            self._active += 1
            return True

    def raised(self) -> bool:
        """Whether the stop has been raised: a group checks between two pairs."""
        return self._raised

    def leave(self) -> None:
        with self._turns:
            self._active -= 1
            self._turns.notify_all()

    def raise_and_wait(self) -> None:
        """Stops the groups under way, and waits for them: within a read."""
        with self._turns:
            self._raised = True
            _library().korvella_stop_raise(self.address)
            while self._active:
                self._turns.wait()


def _compare(file1: Name, file2: Name, name: Name,
             stop: Optional[int] = None) -> Optional[ScanRow]:
    """One comparison, as korvella-scan makes it: the files opened here, compared by
    the library from their start; None when `stop` (a korvella_stop's address, in
    this process) stopped it."""
    try:
        first = _open(file1)
    except OSError as error:
        return ScanRow(name, error=_words(error), failed_file=file1)
    try:
        try:
            second = _open(file2)
        except OSError as error:
            return ScanRow(name, error=_words(error), failed_file=file2)
        try:
            result = _Scores()
            details = ctypes.c_int()
            code: int
            if stop is None:
                code = _library().korvella_compare_open_files(
                    _native(first), _native(second), ctypes.byref(result), ctypes.byref(details))
            else:
                watch = _Watch(stop=stop)
                code = _library().korvella_compare_open_files_watched(
                    _native(first), _native(second), ctypes.byref(watch), ctypes.byref(result),
                    ctypes.byref(details), None)
            # The share's measure: files of one size were compared whole.
            larger = result.compared_length
            if code == 0 and details.value & _SIZES_DIFFER:
                larger = max(larger, os.fstat(first).st_size, os.fstat(second).st_size)
        finally:
            os.close(second)
    finally:
        os.close(first)
    if code == _STOPPED:
        return None
    if code == 1 and details.value & _FILE_EMPTY:
        return ScanRow(name, empty=1 if details.value & _IN_FILE1 else 2)
    if code != 0:
        words = _library().korvella_strerror(code).decode("ascii")
        failed = file1 if details.value & _IN_FILE1 else file2
        return ScanRow(name, error=f"{words} (code {code})", failed_file=failed, code=code)
    return ScanRow(name, _scores_of(result), bool(details.value & _SIZES_DIFFER),
                   share=_share(result.compared_length, larger))


def _share(compared: int, larger: int) -> str:
    """100 x compared / larger with 15 decimals, cut: only a whole file shows 100."""
    whole, rest = divmod(compared * 100, larger)
    digits = (rest * 10 ** 15) // larger
    return f"{whole}.{digits:015d}"


def _compare_group(group: list[tuple[Name, Name, Name]],
                   stop: Optional[_LocalStop] = None) -> list[ScanRow]:
    """The comparisons of one group, on whatever worker the executor runs it; with a
    stop, those made until it is raised."""
    if stop is None:
        return [row for row in (_compare(*task) for task in group) if row is not None]
    rows: list[ScanRow] = []
    if not stop.enter():
        return rows
    try:
        for task in group:
            row = _compare(*task, stop=stop.address)
            if row is None:  # stopped
                break
            rows.append(row)
    finally:
        stop.leave()
    return rows


def _groups(tasks: list[tuple[Name, Name, Name, int]]) -> list[list[tuple[Name, Name, Name]]]:
    groups: list[list[tuple[Name, Name, Name]]] = []
    group: list[tuple[Name, Name, Name]] = []
    size = 0
    for file1, file2, name, bytes_ in tasks:
        group.append((file1, file2, name))
        size += bytes_
        if len(group) == _GROUP_FILES or size >= _GROUP_BYTES:
            groups.append(group)
            group, size = [], 0
    if group:
        groups.append(group)
    return groups


Done = TypeVar("Done")


def _compare_all(executor: Executor, groups: Sequence[object], stop: Optional[_LocalStop],
                 task: Callable[..., Done]) -> list[Done]:
    """What `task` makes of each group, each as soon as it is done (korvella-scan's
    order for --sort none). An exception here (KeyboardInterrupt, most often)
    cancels the groups not begun and, on threads of this process, raises `stop`,
    which ends the comparisons under way within a read: the scan ends at once,
    nothing left running or open."""
    futures: list[Future[Done]] = []
    # Each group as it ends, in that order: its future's callback puts it here.
    finished: queue.SimpleQueue[Future[Done]] = queue.SimpleQueue()
    results: list[Done] = []
    try:
        # Inside: the first groups are under way while the others are handed over.
        for group in groups:
            future = (executor.submit(task, group) if stop is None else
                      executor.submit(task, group, stop))
            futures.append(future)
            future.add_done_callback(finished.put)
        while len(results) < len(futures):
            # Woken a few times a second: a signal the system gives to another
            # thread does not end this wait, and the main thread runs Python's
            # handlers (Ctrl+C's KeyboardInterrupt) only once awake.
            try:
                results.append(finished.get(timeout=0.05).result())
            except queue.Empty:
                continue
        return results
    except BaseException:
        for future in futures:
            future.cancel()
        if stop is not None:
            stop.raise_and_wait()
        raise


def _decimal_key(text: str) -> tuple[int, str]:
    """Orders decimal texts ("99.5", "100.000000000000000") exactly."""
    whole, _, fraction = text.partition(".")
    return int(whole), fraction.rstrip("0")


def _ranked(row: ScanRow, key: str) -> str:
    assert row.scores is not None
    return getattr(row.scores, key if key in ("precise", "statistical") else "average")  # type: ignore[no-any-return]


def _check_count(name: str, value: int) -> None:
    """A float would be cut and a bool taken for a number: neither is a count."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{name} must be 0 or more")


def _percentage(name: str, value: Optional[Union[str, int, float]]) -> Optional[tuple[int, str]]:
    """A bound such as 99.5, as _decimal_key orders it; ValueError for anything else."""
    if value is None:
        return None
    text = str(value)
    whole, point, fraction = text.partition(".")
    if not whole.isdigit() or (point and not fraction.isdigit()):
        raise ValueError(f"{name} must be a percentage such as 99.5, not {value!r}")
    return _decimal_key(text)


def _run(tasks: list[tuple[Name, Name, Name, int]], one_sided: list[ScanRow],
         found: list[_Found], sort: str, top: Optional[int], min: Optional[Union[str, int, float]],
         min_share: Optional[Union[str, int, float]], skip_empty: bool,
         executor: Optional[Executor]) -> Scan:
    if sort not in _SORT_KEYS:
        raise ValueError(f"sort must be one of {', '.join(_SORT_KEYS)}, not {sort!r}")
    if top is not None:
        _check_count("top", top)
    bound = _percentage("min", min)
    share_bound = _percentage("min_share", min_share)
    results = _run_on(executor, _groups(tasks), _compare_group)
    rows = [row for group in results for row in group]
    compared = [row for row in rows if row.error is None and row.empty is None]
    empties = [] if skip_empty else sorted((row for row in rows if row.empty is not None),
                                           key=lambda row: _bytes_of(row.name))
    failures = sorted((row for row in rows if row.error is not None),
                      key=lambda row: _bytes_of(row.name))
    if bound is not None:
        compared = [row for row in compared if _decimal_key(_ranked(row, sort)) >= bound]
    if share_bound is not None:
        compared = [row for row in compared
                    if _decimal_key(row.share or "0") >= share_bound]
    problems = [problem for tree in found for problem in tree.problems]
    return Scan(_ordered(compared, sort, top) + empties + one_sided, failures, problems)


def _names_key(row: ScanRow) -> tuple[bytes, bytes]:
    """A row's place in byte order of its name (a pair's first, then its second)."""
    return _bytes_of(row.name), _bytes_of(row.name2 or b"")


def _ordered(compared: list[ScanRow], sort: str, top: Optional[int]) -> list[ScanRow]:
    """The compared rows in korvella-scan's order for `sort`, the `top` first kept."""
    if sort == "none":
        return compared if top is None else compared[:top]
    rank = "average" if sort == "name" else sort
    compared = sorted(compared, key=_names_key)
    compared.sort(key=lambda row: _decimal_key(_ranked(row, rank)), reverse=True)
    if top is not None:
        compared = compared[:top]
    if sort == "name":
        compared.sort(key=_names_key)
    return compared


def _run_on(executor: Optional[Executor], groups: Sequence[object],
            task: Callable[..., Done]) -> list[Done]:
    """What `task` makes of each group, on `executor` (a pool of threads, one a
    processor, by default). On threads of this process the comparisons can be
    stopped at once; a process pool's or a cluster's end with their workers."""
    local = executor is None or isinstance(executor, ThreadPoolExecutor)
    address = (_library().korvella_stop_create()
               if local and hasattr(_library(), "korvella_stop_create") else None)
    stop = _LocalStop(address) if address else None
    if executor is None:
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as own:
            return _compare_all(own, groups, stop, task)
    return _compare_all(executor, groups, stop, task)


def _walked(roots: list[Name], follow: bool) -> list[_Found]:
    """Each root walked, once however often it is given (the first time)."""
    found: list[_Found] = []
    walked: list[tuple[int, int]] = []
    for root in roots:
        root_info = os.stat(root)
        if (root_info.st_dev, root_info.st_ino) in walked:
            continue
        walked.append((root_info.st_dev, root_info.st_ino))
        tree = _Found(follow)
        tree.walk(root)
        found.append(tree)
    return found


def _checked_root(path: Name, directory: bool) -> os.stat_result:
    """The root's status; FileNotFoundError, NotADirectoryError or
    IsADirectoryError where korvella-scan ends with status 2."""
    info = os.stat(path)
    if directory and not stat.S_ISDIR(info.st_mode):
        raise NotADirectoryError(20, "not a directory", path)
    if not directory and stat.S_ISDIR(info.st_mode):
        raise IsADirectoryError(21, "a directory, not a file", path)
    return info


def _checked_reference(path: Name) -> None:
    """Raises, once before a scan, what comparing the reference would raise for
    every file: what opening it, telling its size (ESPIPE for a FIFO, EINVAL for a
    /proc file) or reading its first byte raise, or ValueError when it is empty."""
    file = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    try:
        size = os.lseek(file, 0, os.SEEK_END)
        if size == 0:
            raise ValueError(f"can't compare an empty file: {os.fsdecode(path)}")
        os.lseek(file, 0, os.SEEK_SET)
        os.read(file, 1)
    except OSError as error:
        if error.filename is None:
            error.filename = path
        raise
    finally:
        os.close(file)


def scan(reference: Path, paths: Union[Path, Iterable[Path]], *,
         follow: bool = False, sort: SortKey = "average", top: Optional[int] = None,
         min: Optional[Union[str, int, float]] = None,  # pylint: disable=redefined-builtin
         min_share: Optional[Union[str, int, float]] = None, min_size: int = 0,
         skip_empty: bool = False, executor: Optional[Executor] = None) -> Scan:
    """Compares `reference` with every file under each of `paths`, as
    korvella-scan REFERENCE PATH... does (`paths` one path, or several):
    directories walked all the way down, in
    byte order of the names; links under a path left out unless `follow`; the
    reference itself skipped. The rows come sorted by `sort` (average, precise,
    statistical: best first; name; none: as the comparisons are done), the `top`
    best kept (with none, the first done), and those of at least `min` percent (a
    decimal, compared exactly with the digits), and of at least `min_share`
    percent of the larger file compared (the rows' share). Files under
    `min_size` bytes are not compared. A file found empty gets a row of its own
    (empty=2, after the others; none with `skip_empty`): not a failure.

    The comparisons run on `executor` (any concurrent.futures.Executor: a
    process pool, or a cluster's, such as a Dask distributed Client's
    get_executor()), in groups; by default on a pool of threads, one a
    processor. Every worker must reach the files by the same names. The Scan and
    its rows pickle.

    FileNotFoundError (or the OSError of the system) when the reference or a path
    cannot be reached, IsADirectoryError when the reference is a directory; what
    opening, sizing or reading the reference raises (ESPIPE for a FIFO, EINVAL
    for a /proc file), or ValueError when it is empty, before anything is walked;
    ValueError for a wrong sort, top, min, min_share or min_size; TypeError for a
    top or min_size that is not an int."""
    reference_name: Name = os.fspath(reference)
    # A str or bytes is one path, never the characters of one.
    given = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else paths
    _check_count("min_size", min_size)
    roots: list[Name] = [os.fspath(path) for path in given]
    if not roots:
        raise ValueError("no path to scan")
    info = _checked_root(reference_name, False)
    _checked_reference(reference_name)
    for root in roots:
        os.stat(root)
    tasks: list[tuple[Name, Name, Name, int]] = []
    # A file is compared once: a path given again is not walked again, and a file
    # an earlier path found is left to it; within one path, each name is compared.
    found = _walked(roots, follow)
    taken: set[tuple[int, int]] = set()
    for tree in found:
        here: set[tuple[int, int]] = set()
        for path, _, size, identity in tree.files:
            if size < min_size:
                continue
            if identity != (info.st_dev, info.st_ino) and identity not in taken:
                here.add(identity)
                tasks.append((reference_name, path, path, size))
        taken |= here
    return _run(tasks, [], found, sort, top, min, min_share, skip_empty, executor)


def scan_pairs(dir1: Path, dir2: Path, *,
               follow: bool = False, sort: SortKey = "average", top: Optional[int] = None,
               min: Optional[Union[str, int, float]] = None,  # pylint: disable=redefined-builtin
               min_share: Optional[Union[str, int, float]] = None, min_size: int = 0,
               skip_empty: bool = False, executor: Optional[Executor] = None) -> Scan:
    """Compares dir1/X with dir2/X for every path X that both trees hold, as
    korvella-scan --pairs DIR1 DIR2 does, and lists the files only one of them
    holds (rows with only_in 1 or 2, after the others, by name); a pair with an
    empty file has a row with empty 1 or 2; with `min_size`, a pair is compared
    when both files have at least that. The rest as scan(); NotADirectoryError
    when a root is not a directory."""
    _check_count("min_size", min_size)
    first_root: Name = os.fspath(dir1)
    second_root: Name = os.fspath(dir2)
    _checked_root(first_root, True)
    _checked_root(second_root, True)
    trees = [_Found(follow), _Found(follow)]
    trees[0].walk(first_root)
    trees[1].walk(second_root)
    ones = {_bytes_of(relative): (path, relative, size) for path, relative, size, _ in
            trees[0].files}
    twos = {_bytes_of(relative): (path, relative, size) for path, relative, size, _ in
            trees[1].files}
    tasks: list[tuple[Name, Name, Name, int]] = []
    one_sided: list[ScanRow] = []
    for key in sorted(ones.keys() | twos.keys()):
        if key in ones and key in twos:
            path1, relative, size1 = ones[key]
            path2, _, size2 = twos[key]
            if size1 < min_size or size2 < min_size:
                continue
            tasks.append((path1, path2, relative, max(size1, size2)))
        elif key in ones:
            one_sided.append(ScanRow(ones[key][1], only_in=1))
        else:
            one_sided.append(ScanRow(twos[key][1], only_in=2))
    return _run(tasks, one_sided, trees, sort, top, min, min_share, skip_empty, executor)
