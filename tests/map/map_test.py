"""korvella-map against korvella and cmp: each window's digits are what korvella
prints for the window's bytes saved as two files, and the ranges are cmp -l's
differing bytes grouped into runs. Its formats, errors and exit statuses.

Run by CTest with Debian's pytest. The environment names the programs: KORVELLA_MAP,
KORVELLA_PROGRAM, KORVELLA_EMULATOR (a '|'-separated command that runs them, for a
cross build) and KORVELLA_WINDOWS=1 for the Windows build.
"""
import csv
import re
import io
import json
import os
import shutil
import subprocess

import pytest

MAP = os.environ["KORVELLA_MAP"]
PROGRAM = os.environ["KORVELLA_PROGRAM"]
EMULATOR = [part for part in os.environ.get("KORVELLA_EMULATOR", "").split("|") if part]
WINDOWS = os.environ.get("KORVELLA_WINDOWS") == "1"
FORMATS = ("table", "tsv", "csv", "json")


def noise(seed, size):
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1664525 + 1013904223) % (1 << 32)
        out[i] = x >> 24
    return bytes(out)


def changed(data, places, by=1):
    out = bytearray(data)
    for i in places:
        out[i] = (out[i] + by) % 256
    return bytes(out)


def run_map(args, cwd):
    return subprocess.run(EMULATOR + [MAP] + args, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, check=False)


def korvella_scores(cwd, bytes1, bytes2):
    """(average, precise, statistical) as korvella prints them for two files."""
    (cwd / "w1").write_bytes(bytes1)
    (cwd / "w2").write_bytes(bytes2)
    done = subprocess.run(EMULATOR + [PROGRAM, "w1", "w2"], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, check=True)
    lines = done.stdout.decode().replace("\r\n", "\n").splitlines()
    value = {line.split(":")[0]: line.split(":", 1)[1].strip().split()[0] for line in lines
             if ":" in line}
    return value["Average"], value["Precise"], value["Statistical"]


def parse(fmt, stdout, columns):
    """The rows of any format as lists of texts, numbers as they stand."""
    text = stdout.decode()
    if fmt == "json":
        objects = [json.loads(line) for line in text.splitlines()]
        return [[str(o[c]) for c in columns] for o in objects if "left_out" not in o], objects
    lines = text.splitlines()
    if fmt == "table":
        rows = [line.split() for line in lines]
    elif fmt == "tsv":
        rows = [line.split("\t") for line in lines]
    else:
        rows = list(csv.reader(io.StringIO(text)))
    assert rows[0] == columns, rows[0]
    notes = [r for r in rows[1:] if r and r[0].startswith("#")]
    return [r for r in rows[1:] if r and not r[0].startswith("#")], notes


A = noise(1, 70_000)
B = changed(A, [0, 1, 2, 999, 1003, 35_000, 35_001, 69_999])

WINDOW_CASES = [
    # name, bytes1, bytes2, options, (skip1, skip2, limit or None)
    ("100 windows by default, the last one short", A, B, [], (0, 0, None)),
    ("windows of 1 byte", A[:40], B[:40], ["-w", "1"], (0, 0, None)),
    ("one window larger than the files", A, B, ["-w", "1M"], (0, 0, None)),
    ("windows that cut the reads", A + A, B + B, ["-w", "300001"], (0, 0, None)),
    ("windows longer than a read, counted while the next is read", A * 45,
     changed(A * 45, range(1000, 3_000_000, 4099)), ["-w", "1500000"], (0, 0, None)),
    # Window 1 is equal through its first read of 1 MiB, then differs.
    ("equal windows longer than a read, and one that differs late",
     A * 45, changed(A * 45, [2_700_000, 2_999_999]), ["-w", "1500000"], (0, 0, None)),
    ("skips and a limit", A, B[3:] + b"xyz", ["-w", "7K", "-i", "5:2", "-n", "60000"],
     (5, 2, 60_000)),
    ("one skip for both, a file longer", A, B + b"tail", ["-w", "10000", "-i", "9"], (9, 9, None)),
]


@pytest.mark.parametrize("case", WINDOW_CASES, ids=[c[0] for c in WINDOW_CASES])
def test_each_window_has_korvellas_digits(case, tmp_path):
    name, one, two, options, (skip1, skip2, limit) = case
    (tmp_path / "a").write_bytes(one)
    (tmp_path / "b").write_bytes(two)
    length = min(len(one) - skip1, len(two) - skip2)
    if limit is not None:
        length = min(length, limit)
    columns = ["offset", "length", "average", "precise", "statistical"]
    seen = None
    for fmt in FORMATS:
        done = run_map(["-f", fmt] + options + ["a", "b"], tmp_path)
        assert done.returncode == 0, done.stderr
        rows, _ = parse(fmt, done.stdout, columns)
        if seen is None:
            seen = rows
        assert rows == seen, fmt
    offsets = [int(r[0]) for r in seen]
    lengths = [int(r[1]) for r in seen]
    assert offsets[0] == 0 and sum(lengths) == length
    assert all(o + n == p for o, n, p in zip(offsets, lengths, offsets[1:]))
    if not options:
        assert len(seen) == 100 and lengths[0] == (length + 99) // 100
    # Every window of a short map; the first, a middle and the last of a long one.
    picks = range(len(seen)) if len(seen) <= 6 else [0, 1, len(seen) // 2, len(seen) - 1]
    for i in picks:
        offset, size = offsets[i], lengths[i]
        expected = korvella_scores(tmp_path, one[skip1 + offset:skip1 + offset + size],
                                   two[skip2 + offset:skip2 + offset + size])
        assert tuple(seen[i][2:]) == expected, (name, i)


def cmp_runs(cwd, options, join):
    """cmp -l's differing bytes (after its skips) grouped into runs."""
    done = subprocess.run(["cmp", "-l"] + options + ["a", "b"], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    assert done.returncode in (0, 1), done.stderr  # 2: cmp itself failed
    places = [int(line.split()[0]) - 1 for line in done.stdout.decode().splitlines()]
    runs = []
    for p in places:
        if runs and p - runs[-1][1] - 1 <= join:
            runs[-1][1] = p
            runs[-1][2] += 1
        else:
            runs.append([p, p, 1])
    return [[str(s), str(e - s + 1), str(n)] for s, e, n in runs]


RANGE_CASES = [
    ("single bytes and runs", A, B, [], 0),
    ("runs joined across 3 equal bytes", A, B, [], 3),
    ("runs joined across many", A, B, [], 40_000),
    ("skips", A, B[2:], ["-i", "3:1"], 0),
    ("a difference in every other byte", A[:5000], changed(A[:5000], range(0, 5000, 2)), [], 0),
    ("everything differs", A[:3000], changed(A[:3000], range(3000)), [], 0),
    ("nothing differs", A, A, [], 0),
    ("late differences in long equal windows", A * 45,
     changed(A * 45, [1_600_000, 1_600_004, 3_100_000]), [], 3, "1500000"),
]


@pytest.mark.skipif(shutil.which("cmp") is None, reason="no cmp")
@pytest.mark.parametrize("case", RANGE_CASES, ids=[c[0] for c in RANGE_CASES])
def test_ranges_are_cmps_bytes_in_runs(case, tmp_path):
    name, one, two, options, join, window = (case + ("999",))[:6]
    (tmp_path / "a").write_bytes(one)
    (tmp_path / "b").write_bytes(two)
    expected = cmp_runs(tmp_path, options, join)
    for fmt in FORMATS:
        done = run_map(["-r", "--join", str(join), "-f", fmt, "-w", window] + options + ["a", "b"],
                       tmp_path)
        assert done.returncode == 0, done.stderr
        rows, notes = parse(fmt, done.stdout, ["offset", "length", "differing"])
        assert rows == expected, (name, fmt)


@pytest.mark.parametrize("fmt", FORMATS)
def test_at_most_max_ranges_and_the_number_left_out(fmt, tmp_path):
    (tmp_path / "a").write_bytes(A)
    (tmp_path / "b").write_bytes(B)
    done = run_map(["-r", "--max", "2", "-f", fmt, "a", "b"], tmp_path)
    assert done.returncode == 0
    rows, notes = parse(fmt, done.stdout, ["offset", "length", "differing"])
    assert rows == [["0", "3", "3"], ["999", "1", "1"]]
    if fmt == "json":
        assert notes[-1] == {"left_out": 3}
    else:
        assert done.stdout.decode().splitlines()[-1] == "# 3 more ranges left out"


ERROR_CASES = [
    # name, arguments, files to make, status, message on standard error
    ("a file missing", ["a", "none"], {"a": b"x"}, 1, "none: "),
    ("an empty file", ["a", "e"], {"a": b"x", "e": b""}, 1, "e: the file is empty"),
    ("a skip past the end", ["-i", "2", "a", "b"], {"a": b"xy", "b": b"xyz"}, 1,
     "a: no bytes after the skip"),
    ("a limit of 0", ["-n", "0", "a", "b"], {"a": b"x", "b": b"y"}, 1, "no bytes to compare"),
    ("one file", ["a"], {"a": b"x"}, 2, "two FILEs are needed"),
    ("three files", ["a", "b", "c"], {}, 2, "only two FILEs are mapped"),
    ("a window of 0", ["-w", "0", "a", "b"], {}, 2, "'0' is not a window size"),
    ("a size that is not one", ["-n", "12Q", "a", "b"], {}, 2, "'12Q' is not a size in bytes"),
    ("join without ranges", ["--join", "3", "a", "b"], {}, 2, "--join and --max need --ranges"),
    ("an unknown option", ["-x", "a", "b"], {}, 2, "unknown option '-x'"),
    ("an unknown format", ["-f", "xml", "a", "b"], {}, 2, "unknown format 'xml'"),
    ("a value missing", ["a", "b", "-w"], {}, 2, "option '-w' needs a value"),
]


@pytest.mark.parametrize("case", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_errors_and_their_status(case, tmp_path):
    name, args, files, status, message = case
    for file, content in files.items():
        (tmp_path / file).write_bytes(content)
    done = run_map(args, tmp_path)
    assert done.returncode == status, (name, done.stderr)
    assert message in done.stderr.decode(), done.stderr
    if status != 0:
        assert done.stdout == b""  # not even the header


def test_sizes_that_differ_are_said_and_the_shorter_mapped(tmp_path):
    (tmp_path / "a").write_bytes(A)
    (tmp_path / "b").write_bytes(A[:1000])
    done = run_map(["-f", "tsv", "a", "b"], tmp_path)
    assert done.returncode == 0
    assert done.stderr.decode() == ("korvella-map: the files differ in size: bytes past the end "
                                    "of the shorter are not mapped\n")
    rows = done.stdout.decode().splitlines()[1:]
    assert len(rows) == 100 and rows[-1].split("\t")[:2] == ["990", "10"]


def test_help_and_version(tmp_path):
    done = run_map(["--help"], tmp_path)
    assert done.returncode == 0 and done.stdout.decode().startswith("Usage: korvella-map")
    done = run_map(["-V"], tmp_path)
    assert done.returncode == 0 and done.stdout.decode().startswith("korvella-map 1.")


SVG = "{http://www.w3.org/2000/svg}"


@pytest.mark.parametrize("window,size", [("1", 1), ("7K", 7168), ("1M", 1 << 20)])
def test_the_picture_parses_and_says_what_the_rows_say(window, size, tmp_path):
    import xml.etree.ElementTree as ElementTree
    one, two = A * 3, changed(A * 3, list(range(0, 210_000, 997)) + list(range(5000, 5040)))
    (tmp_path / "a").write_bytes(one)
    (tmp_path / "b").write_bytes(two)
    done = run_map(["-r", "--svg", "map.svg", "-w", window, "a", "b"], tmp_path)
    assert done.returncode == 0, done.stderr
    ranges = done.stdout.decode().splitlines()[1:]
    svg = (tmp_path / "map.svg").read_bytes()
    # Bounded whatever the number of windows: the columns of the plot, not the rows.
    assert len(svg) < 150_000
    root = ElementTree.fromstring(svg)
    texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
    assert texts[0] == "a \u2014 b"
    average, precise, statistical = korvella_scores(tmp_path, one, two)
    assert texts[1] == (f"all {len(one)} bytes: average {average} %, precise {precise} %, "
                        f"statistical {statistical} %")
    windows = -(-len(one) // size)
    differing = sum(int(r.split("\t")[2]) for r in ranges)
    assert texts[2].startswith(f"{windows} window")
    assert texts[2].endswith(f"; {len(ranges)} ranges that differ, {differing} bytes differing")
    lines = [p for p in root.iter(SVG + "path")]
    assert len(lines) == 2 and all(p.get("d").startswith("M") for p in lines)
    marks = [r for g in root.iter(SVG + "g") if g.get("fill") == "#c62828"
             for r in g.iter(SVG + "rect")]
    assert 1 <= len(marks) <= len(ranges)


def sparse(path, size, byte_at=None):
    with open(path, "wb") as f:
        f.truncate(size)
        if byte_at is not None:
            f.seek(byte_at)
            f.write(b"\x01")


@pytest.mark.skipif(WINDOWS or bool(EMULATOR), reason="a POSIX terminal and signals, natively")
def test_progress_on_a_terminal_and_an_interrupt_that_stops_the_map(tmp_path):
    import pty
    import select
    import signal
    sparse(tmp_path / "a", 64 << 30)
    sparse(tmp_path / "b", 64 << 30, byte_at=5)
    master, slave = pty.openpty()
    # The rows go to a file: a pipe that nobody reads would stop the map once full.
    with open(tmp_path / "rows", "wb") as rows_file:
        process = subprocess.Popen(EMULATOR + [MAP, "-f", "tsv", "-w", "64K", "a", "b"],
                                   cwd=tmp_path, stdout=rows_file, stderr=slave,
                                   stdin=subprocess.DEVNULL)
    os.close(slave)
    # The first drawing of the progress line is the signal to interrupt.
    seen = b""
    while b"mapped " not in seen:
        ready, _, _ = select.select([master], [], [], 30)
        assert ready, seen
        seen += os.read(master, 4096)
    process.send_signal(signal.SIGINT)
    process.wait(timeout=30)
    stdout = (tmp_path / "rows").read_bytes()
    while True:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    assert process.returncode == -signal.SIGINT
    assert re.match(rb"\rmapped [0-9.]+ [KMG]iB of 64\.0 GiB", seen), seen
    assert seen.endswith(b"\r"), seen  # the line taken away
    rows = stdout.decode().splitlines()
    # The windows found before the stop, in order, none cut short.
    assert rows[0] == "offset\tlength\taverage\tprecise\tstatistical" and len(rows) > 2
    assert [int(r.split("\t")[0]) for r in rows[1:]] == [65536 * i for i in range(len(rows) - 1)]
    assert rows[1].split("\t")[3] != "100.000000000000000"
