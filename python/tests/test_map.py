"""korvella.map gives korvella-map's rows: each window's digits as the program
prints them, the ranges as its -r rows; its errors; threads that map at once; the
matplotlib example, run."""
import concurrent.futures
import os
import pathlib
import pickle
import subprocess
import sys

import pytest

import korvella

MAP = os.environ.get("KORVELLA_MAP")


def noise(seed, size):
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1664525 + 1013904223) % (1 << 32)
        out[i] = x >> 24
    return bytes(out)


A = noise(3, 300_000)
B = bytearray(A)
for i in list(range(0, 300_000, 4099)) + list(range(100_000, 100_300)):
    B[i] = (B[i] + 7) % 256
B = bytes(B)


@pytest.fixture(name="files")
def fixture_files(tmp_path):
    (tmp_path / "a").write_bytes(A)
    (tmp_path / "b").write_bytes(B + b"longer")
    return tmp_path / "a", tmp_path / "b"


def program_rows(args, cwd):
    done = subprocess.run([MAP, "-f", "tsv"] + args, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True)
    return [line.split("\t") for line in done.stdout.decode().splitlines()[1:]]


def window_rows(windows):
    return [[str(w.offset), str(w.length), w.scores.average, w.scores.precise,
             w.scores.statistical] for w in windows]


def range_rows(ranges):
    return [[str(r.offset), str(r.length), str(r.differing)] for r in ranges]


CASES = [
    # keyword arguments, and the program's options for the same rows
    ({}, []),
    ({"window": 4096}, ["-w", "4096"]),
    ({"window": 1, "limit": 3000}, ["-w", "1", "-n", "3000"]),
    ({"window": 70_000, "skip": (3, 1)}, ["-w", "70000", "-i", "3:1"]),
    ({"ranges": True}, ["-r"]),
    ({"ranges": True, "join": 300, "skip": 2}, ["-r", "--join", "300", "-i", "2"]),
]


@pytest.mark.skipif(MAP is None, reason="KORVELLA_MAP names no korvella-map")
@pytest.mark.parametrize("keywords,options", CASES, ids=[str(c[0]) for c in CASES])
def test_the_rows_are_the_programs(files, keywords, options):
    rows = korvella.map(*files, **keywords)
    expected = program_rows(options + ["a", "b"], files[0].parent)
    shown = range_rows(rows) if keywords.get("ranges") else window_rows(rows)
    assert shown == expected


def test_rows_compare_and_pickle(files):
    windows = korvella.map(*files, window=100_000)
    assert len(windows) == 3 and windows[2].length == 100_000
    assert pickle.loads(pickle.dumps(windows)) == windows
    assert all(isinstance(w, korvella.MapWindow) for w in windows)
    with pytest.raises(AttributeError):
        windows[0].offset = 5
    ranges = korvella.map(*files, ranges=True, join=1000)
    assert pickle.loads(pickle.dumps(ranges)) == ranges
    assert ranges[0] == korvella.MapRange(0, ranges[0].length, ranges[0].differing)


def test_threads_that_map_at_once_each_get_their_own_rows(files):
    alone = [korvella.map(*files, window=w) for w in (1000, 7777, 30_000, 99_999)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda w: korvella.map(*files, window=w),
                                 (1000, 7777, 30_000, 99_999) * 3))
    assert together == alone * 3


def test_errors(files, tmp_path):
    (tmp_path / "empty").write_bytes(b"")
    with pytest.raises(FileNotFoundError) as missing:
        korvella.map(files[0], tmp_path / "none")
    assert missing.value.filename == os.fspath(tmp_path / "none")
    with pytest.raises(ValueError, match="empty file"):
        korvella.map(files[0], tmp_path / "empty")
    with pytest.raises(ValueError, match="after the skip"):
        korvella.map(*files, skip=(len(A), 0))
    with pytest.raises(ValueError, match="a limit of 0"):
        korvella.map(*files, limit=0)
    with pytest.raises(ValueError):
        korvella.map(*files, window=0)
    with pytest.raises(TypeError):
        korvella.map(*files, window="4K")
    with pytest.raises(TypeError):
        korvella.map(*files, progress=5)


def test_what_progress_raises_stops_the_map_and_is_raised(tmp_path):
    big = tmp_path / "big"
    with open(big, "wb") as f:
        f.truncate(8 << 30)

    def stop(done, total):
        raise KeyError("enough")

    with pytest.raises(KeyError, match="enough"):
        korvella.map(big, big, window=1 << 20, progress=stop)


def test_the_matplotlib_example_draws_the_map(files, tmp_path):
    pytest.importorskip("matplotlib")
    example = pathlib.Path(__file__).parents[1] / "examples" / "plot_map.py"
    done = subprocess.run([sys.executable, str(example), str(files[0]), str(files[1]),
                           str(tmp_path / "map.png"), "30000"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().startswith("10 windows, ")
    assert (tmp_path / "map.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
