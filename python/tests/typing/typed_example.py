"""A small program that uses korvella as a typed caller would: mypy --strict must
find nothing to say, from the annotations the installed wheel carries."""
import os
import sys

import korvella


def most_alike(reference: str, directory: str) -> list[tuple[str, korvella.Scores]]:
    rows: list[tuple[str, korvella.Scores]] = []
    for entry in os.scandir(directory):
        if entry.is_file() and entry.path != reference:
            rows.append((entry.name, korvella.compare_files(reference, entry.path)))
    return sorted(rows, key=lambda row: row[1].average_value, reverse=True)


def best_of_scan(reference: str, directory: str) -> list[str]:
    from concurrent.futures import ProcessPoolExecutor

    with ProcessPoolExecutor() as pool:
        found: korvella.Scan = korvella.scan(reference, [directory], top=3, executor=pool)
    rows: list[korvella.ScanRow] = found.rows
    # One path given as itself; the sort's key spelled as the type knows it.
    by_name: korvella.Scan = korvella.scan(reference, directory, sort="name")
    rows += by_name.rows
    return [f"{row.scores.average} {row.name!r}" for row in rows if row.scores is not None]


def families(directory: str) -> list[list[str]]:
    found: korvella.Scan = korvella.scan_all([directory], min="90", groups=True)
    return [[os.fsdecode(name) for name in group] for group in found.groups or []]


def where_they_differ(first: str, second: str) -> list[int]:
    windows: list[korvella.MapWindow] = korvella.map(first, second, window=4096)
    ranges: list[korvella.MapRange] = korvella.map(first, second, ranges=True, skip=(0, 2))
    return [w.offset for w in windows if w.scores.precise_value < 100] + [r.offset for r in ranges]


def average_of(first: bytes, second: memoryview) -> str:
    with korvella.Comparison() as comparison:
        comparison.feed(first, second)
        scores: korvella.Scores = comparison.finish()
    return scores.average


if __name__ == "__main__":
    for name, scores in most_alike(sys.argv[1], sys.argv[2]):
        print(f"{scores.average:>20} {scores.size:>12} {name}")
    print(best_of_scan(sys.argv[1], sys.argv[2]))
    print(families(sys.argv[2]))
    print(where_they_differ(sys.argv[1], sys.argv[1]))
    print(average_of(b"hello, world", memoryview(b"hello, World")), korvella.library_version())
