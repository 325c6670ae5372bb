"""Every file of a set against every other: korvella-scan --all's rows and groups,
the pair matrix cut into tiles that an executor's workers share.
"""

from __future__ import annotations

import ctypes
import dataclasses
import os
import stat
from concurrent.futures import Executor
from typing import Iterable, Optional, Union

from . import _library, _Scores, _scores_of
from ._scan import (Name, Path, Scan, ScanRow, SortKey, _bytes_of, _check_count, _compare,
                    _decimal_key, _LocalStop, _names_key, _ordered, _percentage, _run_on,
                    _share, _SORT_KEYS, _walked, _words)

__all__ = ["scan_all"]

# A block of files read together by a task: at most this many bytes, and the set
# cut into at least _BLOCKS blocks (when it has as many files), so that the tiles
# of two blocks are many enough to share among workers.
_BLOCK_BYTES = 32 << 20
_BLOCKS = 8
# Larger files are compared from storage, pair by pair, not read whole.
_HELD_MOST = 64 << 20
# Pairs the library counts at once: the byte counts of files up to this size are
# taken once (those of every file, with a minimum), and two files of one size
# whose counts are taken are compared with them.
_AT_ONCE = 256 << 10
_Counts = ctypes.c_uint64 * 256


@dataclasses.dataclass(frozen=True)
class _File:
    path: Name
    size: int
    regular: bool


@dataclasses.dataclass(frozen=True)
class _Tile:
    """The pairs of one block's files with another's (or among one block's)."""
    files: list[_File]
    first: list[int]  # indexes into the set
    second: list[int]
    same: bool
    key: str  # the score ranked and kept by
    min: Optional[tuple[int, str]]
    min_share: Optional[tuple[int, str]]


@dataclasses.dataclass
class _TileDone:
    rows: list[tuple[int, int, ScanRow]]  # the rows kept, by the pair's indexes
    refused: dict[int, str]  # files that could not be read, with the system's words
    passed: int  # pairs passed over by their bound


def _keeps(tile: _Tile, ranked: str, share: str) -> bool:
    """Whether a row of this score (the one ranked) and share is kept."""
    return ((tile.min is None or _decimal_key(ranked) >= tile.min) and
            (tile.min_share is None or _decimal_key(share) >= tile.min_share))


def _read(file: _File) -> bytes:
    with open(file.path, "rb") as whole:
        return whole.read()


def _counts(data: bytes, length: int) -> ctypes.Array[ctypes.c_uint64]:
    counts = _Counts()
    _library().korvella_count_bytes(data, length, counts)
    return counts


def _pair_in_memory(tile: _Tile, a: int, b: int, first: bytes, second: bytes,
                    whole: dict[int, ctypes.Array[ctypes.c_uint64]]) -> Optional[ScanRow]:
    """The row of two files held, as korvella-scan counts it; None when its bound
    rules it out."""
    name1, name2 = tile.files[a].path, tile.files[b].path
    if not first or not second:
        return ScanRow(name1, name2=name2, empty=1 if not first else 2)
    length = min(len(first), len(second))
    larger = max(len(first), len(second))
    share = _share(length, larger)
    if tile.min is not None or tile.min_share is not None:
        counts1 = whole[a] if len(first) == length else _counts(first, length)
        counts2 = whole[b] if len(second) == length else _counts(second, length)
        bound = _Scores()
        if _library().korvella_bound_histograms(counts1, counts2, ctypes.byref(bound)) == 0 and \
                not _keeps(tile, getattr(bound, tile.key).decode("ascii"), share):
            return None
    result = _Scores()
    if len(first) == len(second) and a in whole and b in whole:
        # Each file's counts, taken once, are those of the bytes compared.
        code = _library().korvella_compare_counted(first, second, length, whole[a], whole[b],
                                                   ctypes.byref(result))
    else:
        code = _library().korvella_compare_buffers(first, second, length, ctypes.byref(result))
    if code != 0:
        words = _library().korvella_strerror(code).decode("ascii")
        return ScanRow(name1, name2=name2, error=f"{words} (code {code})", code=code)
    return ScanRow(name1, _scores_of(result), len(first) != len(second), share=share,
                   name2=name2)


def _compare_tile(tile: _Tile, stop: Optional[_LocalStop] = None) -> _TileDone:
    """The pairs of a tile, on whatever worker the executor runs it: its files read
    here, each once; with a stop, those made until it is raised."""
    done = _TileDone([], {}, 0)
    if stop is not None and not stop.enter():
        return done
    try:
        held: dict[int, bytes] = {}
        whole: dict[int, ctypes.Array[ctypes.c_uint64]] = {}
        bounding = tile.min is not None or tile.min_share is not None
        counted = hasattr(_library(), "korvella_compare_counted")
        for index in dict.fromkeys(tile.first + tile.second):
            file = tile.files[index]
            if not file.regular or file.size > _HELD_MOST:
                continue
            try:
                held[index] = _read(file)
            except OSError as error:
                done.refused[index] = _words(error)
                continue
            # For the bound, and for the small pairs of files of one size.
            if bounding or (len(held[index]) <= _AT_ONCE and counted):
                whole[index] = _counts(held[index], len(held[index]))
        for line, a in enumerate(tile.first):
            for b in tile.second[line + 1:] if tile.same else tile.second:
                if a in done.refused or b in done.refused:
                    continue
                if stop is not None and stop.raised():
                    return done
                if a in held and b in held:
                    row = _pair_in_memory(tile, a, b, held[a], held[b], whole)
                    if row is None:
                        done.passed += 1
                        continue
                else:
                    row = _pair_from_storage(tile, a, b, done, stop)
                    if row is None:
                        continue
                if row.scores is None or _keeps(tile, getattr(row.scores, tile.key),
                                                row.share or "0"):
                    done.rows.append((a, b, row))
    finally:
        if stop is not None:
            stop.leave()
    return done


def _pair_from_storage(tile: _Tile, a: int, b: int, done: _TileDone,
                       stop: Optional[_LocalStop]) -> Optional[ScanRow]:
    """A pair with a file too large to hold (or not a regular file), compared from
    storage through the library; None when stopped, or when the failure concerns
    one file alone (noted in `done`, and that file left out)."""
    first, second = tile.files[a], tile.files[b]
    row = _compare(first.path, second.path, first.path,
                   stop=None if stop is None else stop.address)
    if row is None:
        return None
    row = dataclasses.replace(row, name2=second.path)
    if row.failed_file is not None:
        # What concerns one file is told once, and leaves the file out.
        index = a if row.failed_file == first.path else b
        done.refused.setdefault(index, row.error or "")
        return None
    return row


def _blocks(files: list[_File]) -> list[list[int]]:
    """The set cut, in order, into blocks of at most _BLOCK_BYTES (files held) and
    of at most a _BLOCKS-th of the files."""
    most = max(1, -(-len(files) // _BLOCKS))
    blocks: list[list[int]] = []
    block: list[int] = []
    size = 0
    for index, file in enumerate(files):
        held = file.size if file.regular and file.size <= _HELD_MOST else 0
        if block and (len(block) == most or size + held > _BLOCK_BYTES):
            blocks.append(block)
            block, size = [], 0
        block.append(index)
        size += held
    if block:
        blocks.append(block)
    return blocks


def _gathered(count: int, joined: Iterable[tuple[int, int]],
              names: list[Name]) -> tuple[list[list[int]], list[int]]:
    """Files joined by the pairs given, transitively: the groups, the largest
    first, then by their first names; and the files in none."""
    parent = list(range(count))

    def root(file: int) -> int:
        while parent[file] != file:
            parent[file] = parent[parent[file]]
            file = parent[file]
        return file

    for a, b in joined:
        x, y = root(a), root(b)
        if x != y:
            parent[max(x, y)] = min(x, y)
    members: dict[int, list[int]] = {}
    for file in range(count):
        members.setdefault(root(file), []).append(file)
    def order(file: int) -> bytes:
        return _bytes_of(names[file])

    groups = [sorted(group, key=order) for group in members.values() if len(group) > 1]
    groups.sort(key=lambda group: (-len(group), order(group[0])))
    alone = sorted((group[0] for group in members.values() if len(group) == 1), key=order)
    return groups, alone


def scan_all(paths: Union[Path, Iterable[Path]], *,
             follow: bool = False, sort: SortKey = "average", top: Optional[int] = None,
             min: Optional[Union[str, int, float]] = None,  # pylint: disable=redefined-builtin
             min_share: Optional[Union[str, int, float]] = None, min_size: int = 0,
             skip_empty: bool = False, groups: bool = False,
             executor: Optional[Executor] = None) -> Scan:
    """Compares every file under `paths` with every other, once a pair, as
    korvella-scan --all PATH... does: rows with the pair's first file as `name`
    and its second, after it in byte order, as `name2`; sorted, kept and filtered
    as scan() (`sort`, `top`, `min`, `min_share`), then the pairs with an empty
    file (none with `skip_empty`). A file that cannot be read is one failure, and
    in no pair. With `min` (or `min_share`), a pair whose bound from its byte
    counts cannot reach it is passed over uncounted: the rows are the same.

    With `groups` (which needs `min`): also the files that pairs of at least the
    minimum join, transitively, as korvella-scan --groups lists them, in the
    Scan's `groups` and `ungrouped`.

    The pair matrix is cut into tiles, one task a tile, run on `executor` (a
    process pool, or a cluster's such as a Dask Client's get_executor()); each
    task reads only the files of its tile, once. By default a pool of threads,
    one a processor. The rest, and the errors, as scan()."""
    given = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else paths
    _check_count("min_size", min_size)
    if sort not in _SORT_KEYS:
        raise ValueError(f"sort must be one of {', '.join(_SORT_KEYS)}, not {sort!r}")
    if top is not None:
        _check_count("top", top)
    bound = _percentage("min", min)
    share_bound = _percentage("min_share", min_share)
    if groups and bound is None:
        raise ValueError("groups need a min: the score that joins two files")
    roots: list[Name] = [os.fspath(path) for path in given]
    if not roots:
        raise ValueError("no path to scan")
    for root in roots:
        os.stat(root)
    found = _walked(roots, follow)
    files: list[_File] = []
    taken: set[tuple[int, int]] = set()
    for tree in found:
        for path, _, size, identity in tree.files:
            if size < min_size or identity in taken:
                continue
            taken.add(identity)
            try:
                regular = stat.S_ISREG(os.stat(path).st_mode)
            except OSError:
                regular = False
            files.append(_File(path, size, regular))
    # In byte order of their names: a pair's first name is the lesser.
    files.sort(key=lambda file: _bytes_of(file.path))
    key = "average" if sort in ("name", "none") else sort
    blocks = _blocks(files)
    tiles = [_Tile(files, blocks[i], blocks[j], i == j, key, bound, share_bound)
             for i in range(len(blocks)) for j in range(i, len(blocks))]
    results = _run_on(executor, tiles, _compare_tile)

    refused: dict[int, str] = {}
    for result in results:
        for index, words in result.refused.items():
            refused.setdefault(index, words)
    pairs = [(a, b, row) for result in results for a, b, row in result.rows
             if a not in refused and b not in refused]
    compared = [row for _, _, row in pairs if row.scores is not None]
    empties = [] if skip_empty else [row for _, _, row in pairs if row.empty is not None]
    empties.sort(key=_names_key)
    failures = [ScanRow(files[index].path, error=words, failed_file=files[index].path)
                for index, words in refused.items()]
    failures += [row for _, _, row in pairs if row.error is not None]
    failures.sort(key=_names_key)
    problems = [problem for tree in found for problem in tree.problems]
    scan = Scan(_ordered(compared, sort, top) + empties, failures, problems)
    if not groups:
        return scan
    # Every pair kept joins, whatever `top` leaves of the rows.
    joined = [(a, b) for a, b, row in pairs if row.scores is not None]
    names = [file.path for file in files]
    gathered, alone = _gathered(len(files), joined, names)
    return dataclasses.replace(
        scan, groups=[[names[file] for file in group] for group in gathered],
        ungrouped=[names[file] for file in alone if file not in refused])
