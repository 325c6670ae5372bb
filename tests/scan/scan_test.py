"""korvella-scan on a table of trees, in every format, against the korvella
program's own digits for each pair; its exit statuses, and its progress line.

Run by CTest with Debian's pytest. The environment names the programs:
KORVELLA_SCAN, KORVELLA_PROGRAM, KORVELLA_EMULATOR (a '|'-separated command
that runs them, for a cross build) and KORVELLA_WINDOWS=1 for the Windows build,
which gets the trees whose names Windows can hold.
"""
import csv
import decimal
import errno
import fcntl
import fractions
import io
import json
import os
import pathlib
import pty
import re
import subprocess
import signal
import struct
import termios
import threading
import time

import pytest

SCAN = os.environ["KORVELLA_SCAN"]
PROGRAM = os.environ["KORVELLA_PROGRAM"]
EMULATOR = [part for part in os.environ.get("KORVELLA_EMULATOR", "").split("|") if part]
WINDOWS = os.environ.get("KORVELLA_WINDOWS") == "1"
FORMATS = ("table", "tsv", "csv", "json")

# What a tree holds besides files of bytes.
FIFO = object()


class Link:
    def __init__(self, target):
        self.target = target


def noise(seed, size, spread=256):
    """Bytes from a linear congruential generator: `size` of them, below `spread`."""
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1664525 + 1013904223) % (1 << 32)
        out[i] = (x >> 24) % spread
    return bytes(out)


REF = noise(1, 6000)


def edited(bytes_, every, by=1):
    """`bytes_` with every `every`-th byte moved by `by`."""
    out = bytearray(bytes_)
    for i in range(0, len(out), every):
        out[i] = (out[i] + by) % 256
    return bytes(out)


def make_deep(root, name, what):
    """Makes the file `name` under `root` directory by directory, at any depth: a
    path over the system's limit can be made only from the directory that holds
    it."""
    *directories, leaf = os.fsencode(name).split(b"/")
    at = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for directory in directories:
            try:
                os.mkdir(directory, dir_fd=at)
            except FileExistsError:
                pass
            below = os.open(directory, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
            os.close(at)
            at = below
        out = os.open(leaf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=at)
        os.write(out, what)
        os.close(out)
    finally:
        os.close(at)


def make(root, tree):
    """Makes the tree {relative path (str or bytes): bytes, FIFO or Link} under `root`."""
    for name, what in tree.items():
        path = os.path.join(os.fsencode(root), os.fsencode(name))
        if len(path) >= 4096:
            make_deep(root, name, what)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if what is FIFO:
            os.mkfifo(path)
        elif isinstance(what, Link):
            os.symlink(os.fsencode(what.target), path)
        else:
            with open(path, "wb") as f:
                f.write(what)


def run(args, cwd, stderr=subprocess.PIPE):
    return subprocess.run(EMULATOR + [SCAN] + args, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=stderr, timeout=300)


def program_digits(cwd, name1, name2):
    """(average, precise, statistical, compared, sizes differ) as korvella prints them,
    through plain names for the same files (korvella reads a backslash as a
    separator, and cuts names at 255 bytes)."""
    plain = pathlib.Path(cwd) / "plain"
    plain.mkdir(exist_ok=True)
    for name, link in ((name1, "1"), (name2, "2")):
        (plain / link).unlink(missing_ok=True)
        os.link(os.path.realpath(os.path.join(os.fsencode(cwd), os.fsencode(name))), plain / link)
    done = subprocess.run(EMULATOR + [PROGRAM, "plain/1", "plain/2"], cwd=cwd,
                          stdout=subprocess.PIPE, timeout=300)
    text = done.stdout.decode()
    assert done.returncode == 0, text

    def field(label):
        return re.search(label + r": ([0-9.]+)", text).group(1)

    return (field("Average"), field("Precise"), field("Statistical"), int(field("Size")),
            "Warning" in text)


def share(cwd, name1, name2, compared):
    """The share of the larger file compared, worked out apart from the program: a
    fraction, its 15 decimals cut."""
    larger = max(os.path.getsize(os.path.join(os.fsencode(cwd), os.fsencode(name)))
                 for name in (name1, name2))
    exact = fractions.Fraction(compared * 100, larger)
    whole = exact.numerator // exact.denominator
    digits = (exact - whole) * 10 ** 15
    return "%d.%015d" % (whole, digits.numerator // digits.denominator)


def unescape(text):
    """Undoes the escapes of a name in the table, TSV and CSV."""
    out = bytearray()
    raw = text.encode()
    i = 0
    while i < len(raw):
        c = raw[i:i + 1]
        if c == b"\\" and i + 1 < len(raw):
            kind = raw[i + 1:i + 2]
            if kind in b"tnr" and kind:
                out += {b"t": b"\t", b"n": b"\n", b"r": b"\r"}[kind]
                i += 2
                continue
            if kind == b"x":
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
            out += kind
            i += 2
            continue
        out += c
        i += 1
    return bytes(out)


def parse(fmt, stdout):
    """The rows as (average, precise, statistical, compared, share, sizes, name as
    bytes)."""
    rows = []
    if fmt == "json":
        for line in stdout.decode().splitlines():
            o = json.loads(line)
            name = o["name"].encode("utf-8", "surrogateescape")
            if "only_in" in o:
                rows.append(("", "", "", "", "", "only in %d" % o["only_in"], name))
            elif "empty" in o:
                rows.append(("", "", "", str(o["compared"]), "", "empty %d" % o["empty"], name))
            else:
                rows.append((o["average"], o["precise"], o["statistical"], str(o["compared"]),
                             o["share"], "differ" if o["sizes_differ"] else "same", name))
        return rows
    text = stdout.decode()  # every other format is UTF-8 throughout
    if fmt == "table":
        lines = text.splitlines()
        start = lines[0].index("name")
        assert lines[0].split() == ["average", "precise", "statistical", "compared", "share",
                                    "sizes", "name"]
        for line in lines[1:]:
            fields = [line[0:19], line[21:40], line[42:61], line[63:78], line[80:99],
                      line[101:110]]
            rows.append(tuple(f.strip() for f in fields) + (unescape(line[start:]),))
        return rows
    if fmt == "tsv":
        lines = text.split("\n")
        assert lines[-1] == ""
        assert lines[0] == "average\tprecise\tstatistical\tcompared\tshare\tsizes\tname"
        for line in lines[1:-1]:
            fields = line.split("\t")
            assert len(fields) == 7, line
            rows.append(tuple(fields[:6]) + (unescape(fields[6]),))
        return rows
    reader = csv.reader(io.StringIO(text, newline=""))
    assert next(reader) == ["average", "precise", "statistical", "compared", "share", "sizes",
                            "name"]
    for fields in reader:
        rows.append(tuple(fields[:6]) + (unescape(fields[6]),))
    return rows


def expected_row(cwd, name1, name2, shown):
    average, precise, statistical, compared, differ = program_digits(cwd, name1, name2)
    return (average, precise, statistical, str(compared), share(cwd, name1, name2, compared),
            "differ" if differ else "same", os.fsencode(shown))


def by_score(rows, column=0):
    """Best score first (exactly, as decimals), then the name in byte order."""
    return sorted(rows, key=lambda r: (-decimal.Decimal(r[column]), r[6]))



# The library's words and code for a file it cannot compare.
NO_LENGTH = "cannot seek: a pipe or terminal has no length (code 156)"

# One table of trees. Each case: the tree under t/, the arguments (relative to the
# directory that holds t/), the files compared with t/ref (or the pairs'
# relative paths), the files refused with their codes, the pairs with an empty
# file (listed after the others, not refused), the files of one tree only, and the
# exit status.
ODD_NAMES = {
    "t/d/with space": edited(REF, 7),
    "t/d/tab\there": edited(REF, 5, 3),
    "t/d/new\nline": REF[:4000],
    b"t/d/not utf-8 \xff\xfe": edited(REF, 2, 40),
    't/d/quote",comma\\back': noise(9, 6000, 4),
    "t/d/control \x01\x7f": edited(REF, 11, 200),
    "t/d/\u00e9t\u00e9": REF + b"more",
    "t/d/C1 \u0085 \u009b and \u2028 \u2029": edited(REF, 13),
}
# Paths over Windows' 260 units (under Linux's limit, which Wine's own paths meet),
# and over Linux's 4,096 bytes.
LONG = "/".join(["L" * 200] * 3)
DEEP = "/".join(["d" * 200] * 25)
CASES = [
    {
        "name": "nested directories, every kind of name, an empty file and a FIFO",
        "tree": {"t/ref": REF, "t/d/a": edited(REF, 3), "t/d/sub/deeper/b": noise(2, 6000),
                 "t/d/sub/c": REF[:100], "t/d/empty": b"", "t/d/fifo": FIFO,
                 "t/d/link": Link("a"), "t/d/loop": Link("loop"), **ODD_NAMES},
        "args": ["t/ref", "t/d"],
        "compared": ["t/d/a", "t/d/sub/deeper/b", "t/d/sub/c"] + [
            os.fsdecode(k) if isinstance(k, bytes) else k for k in ODD_NAMES],
        "refused": {"t/d/fifo": NO_LENGTH},
        "empty": [("empty 2", "t/d/empty")],
        "status": 1,
        "posix_only": True,
    },
    {
        "name": "links followed: a link to a file is compared, a loop refused",
        "tree": {"t/ref": REF, "t/d/a": edited(REF, 3), "t/d/link": Link("a"),
                 "t/d/loop": Link("loop"), "t/d/up": Link(".."), "t/d/me": Link("../ref")},
        "args": ["-L", "t/ref", "t/d"],
        # t/d/up is t again: its ref is the reference, and its d is met on its own
        # way down, not walked twice.
        "compared": ["t/d/a", "t/d/link"],
        "refused": {"t/d/loop": os.strerror(errno.ELOOP)},
        "problems": ["korvella-scan: t/d/up/d: a loop of links leads back to this directory"],
        "status": 1,
        "posix_only": True,
    },
    {
        "name": "names in every script, the reference's too",
        "tree": {"t/caf\u00e9 \u2615": REF, "t/d/\u00e9t\u00e9": edited(REF, 3),
                 "t/d/\U0001F600.bin": edited(REF, 5), "t/d/\u65e5\u672c/\u8a9e": noise(4, 5000),
                 "t/d/\u0394\u03b9\u03b1": REF[:5000]},
        "args": ["t/caf\u00e9 \u2615", "t/d"],
        "compared": ["t/d/\u00e9t\u00e9", "t/d/\U0001F600.bin", "t/d/\u65e5\u672c/\u8a9e",
                     "t/d/\u0394\u03b9\u03b1"],
        "refused": {},
        "status": 0,
    },
    {
        "name": "a path over Windows' 260 units",
        "tree": {"t/ref": REF, "t/d/" + LONG + "/a": edited(REF, 3), "t/d/b": REF},
        "args": ["t/ref", "t/d"],
        "compared": ["t/d/" + LONG + "/a", "t/d/b"],
        "refused": {},
        "status": 0,
    },
    {
        "name": "a path over Linux's 4,096 bytes, as the reference and in the walk",
        "tree": {"t/" + DEEP + "/ref": REF, "t/d/" + DEEP + "/a": edited(REF, 3),
                 "t/d/b": REF, "t/twin-ref": REF, "t/twin-a": edited(REF, 3)},
        "args": ["t/" + DEEP + "/ref", "t/d"],
        "compared": ["t/d/" + DEEP + "/a", "t/d/b"],
        # The same bytes under names short enough for korvella and for the test's
        # own calls.
        "twins": {"t/" + DEEP + "/ref": "t/twin-ref", "t/d/" + DEEP + "/a": "t/twin-a"},
        "refused": {},
        "status": 0,
        "posix_only": True,
    },
    {
        "name": "the reference met in the walk is skipped; a file under two PATHs compared once",
        "tree": {"t/ref": REF, "t/a": edited(REF, 3), "t/e/b": edited(REF, 4)},
        "args": ["t/ref", "t", "t/e"],
        "compared": ["t/a", "t/e/b"],
        "refused": {},
        "status": 0,
    },
    {
        "name": "empty files are rows of their own, not failures",
        "tree": {"t/ref": REF, "t/d/a": edited(REF, 3), "t/d/e2": b"", "t/d/e1": b""},
        "args": ["t/ref", "t/d"],
        "compared": ["t/d/a"],
        "refused": {},
        "empty": [("empty 2", "t/d/e1"), ("empty 2", "t/d/e2")],
        "status": 0,
    },
    {
        "name": "empty files left out",
        "tree": {"t/ref": REF, "t/d/a": edited(REF, 3), "t/d/e": b""},
        "args": ["--skip-empty", "t/ref", "t/d"],
        "compared": ["t/d/a"],
        "refused": {},
        "status": 0,
    },
    {
        "name": "a missing reference",
        "tree": {"t/d/a": REF},
        "args": ["t/ref", "t/d"],
        "compared": [],
        "refused": {},
        "status": 2,
    },
    {
        "name": "a PATH that does not exist",
        "tree": {"t/ref": REF, "t/d/a": REF},
        "args": ["t/ref", "t/d", "t/nothing"],
        "compared": [],
        "refused": {},
        "status": 2,
    },
    {
        "name": "two trees: pairs, files of one tree only, an empty file",
        "tree": {"t/one/same": REF, "t/two/same": REF, "t/one/sub/x": edited(REF, 3),
                 "t/two/sub/x": edited(REF, 9), "t/one/sub/shorter": REF,
                 "t/two/sub/shorter": REF[:3000], "t/one/only here": b"1",
                 "t/two/deep/only there": b"2", "t/one/e": b"", "t/two/e": REF},
        "args": ["--pairs", "t/one", "t/two"],
        "pairs": ["same", "sub/x", "sub/shorter"],
        "refused": {},
        "empty": [("empty 1", "e")],
        "only": [("only in 1", "only here"), ("only in 2", "deep/only there")],
        "status": 0,
    },
]


def expected_for(case, cwd):
    empty = [("", "", "", "0", "", side, os.fsencode(name))
             for side, name in sorted(case.get("empty", []), key=lambda e: e[1])]
    if "pairs" in case:
        one, two = case["args"][1], case["args"][2]
        rows = [expected_row(cwd, one + "/" + p, two + "/" + p, p) for p in case["pairs"]]
        return by_score(rows) + empty + [("", "", "", "", "", side, os.fsencode(name))
                                         for side, name in sorted(case["only"],
                                                                  key=lambda o: o[1])]
    reference = [a for a in case["args"] if not a.startswith("-")][0]
    twins = case.get("twins", {})
    return by_score([expected_row(cwd, twins.get(reference, reference), twins.get(name, name), name)
                     for name in case["compared"]]) + empty


def refused_lines(case):
    return sorted("korvella-scan: %s: %s" % item for item in case["refused"].items())


def stderr_refusals(stderr):
    """The lines of the files not compared."""
    return sorted(line for line in stderr.decode().splitlines()
                  if not line.endswith("directory"))


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_trees_in_every_format(case, tmp_path):
    if WINDOWS and case.get("posix_only"):
        pytest.skip("names and files Windows cannot hold")
    make(tmp_path, case["tree"])
    if case["status"] == 2:
        done = run(case["args"], tmp_path)
        assert done.returncode == 2
        assert done.stdout == b""
        assert re.fullmatch(rb"korvella-scan: t/\w+: .+\n", done.stderr), done.stderr
        return
    expected = expected_for(case, tmp_path)
    for fmt in FORMATS:
        done = run(["-f", fmt] + case["args"], tmp_path)
        assert parse(fmt, done.stdout) == expected, fmt
        assert stderr_refusals(done.stderr) == refused_lines(case), fmt
        problems = [line for line in done.stderr.decode().splitlines()
                    if line.endswith("directory")]
        assert problems == case.get("problems", []), fmt
        assert done.returncode == case["status"], fmt


def test_sorting_and_keeping(tmp_path):
    tree = {"t/ref": REF, **{"t/d/%d" % k: edited(REF, k) for k in range(2, 9)},
            "t/d/same": REF, "t/d/z-same": REF, "t/d/other": noise(3, 7500)}
    make(tmp_path, tree)
    names = ["t/d/%d" % k for k in range(2, 9)] + ["t/d/same", "t/d/z-same", "t/d/other"]
    rows = [expected_row(tmp_path, "t/ref", n, n) for n in names]

    def scan(*options):
        done = run(["-f", "tsv", *options, "t/ref", "t/d"], tmp_path)
        assert done.returncode == 0
        return parse("tsv", done.stdout)

    best = by_score(rows)
    assert scan() == best
    assert scan("-s", "average") == best
    assert scan("--sort=precise") == by_score(rows, 1)
    assert scan("-s", "statistical") == by_score(rows, 2)
    assert scan("--sort", "name") == sorted(rows, key=lambda r: r[6])
    assert sorted(scan("-s", "none", "-j", "3")) == sorted(rows)
    assert scan("-n", "3") == best[:3]
    # The three best, shown by name.
    assert scan("-n3", "-s", "name") == sorted(best[:3], key=lambda r: r[6])
    bound = best[4][0]
    assert scan("-m", bound) == [r for r in best if decimal.Decimal(r[0]) >= decimal.Decimal(bound)]
    assert scan("--min", "100") == [r for r in best if r[0] == "100.000000000000000"]
    assert scan("-m", "0", "-n", "0") == []
    assert scan("-j", "1") == best
    # The share of the larger file: t/d/other is longer than the reference.
    assert [r[6] for r in best if r[4] != "100.000000000000000"] == [b"t/d/other"]
    assert scan("-S", "90") == [r for r in best if decimal.Decimal(r[4]) >= 90]
    assert [r[4] for r in best if r[6] == b"t/d/other"] == ["80.000000000000000"]
    assert scan("--min-share=80") == best
    assert scan("--min-share", "80.000000000000001") == [r for r in best if r[6] != b"t/d/other"]
    # Files under the size given are not compared at all.
    assert scan("-z", "6001") == [r for r in best if r[6] == b"t/d/other"]
    assert scan("--min-size", "7K", "-n", "1") == [r for r in best if r[6] == b"t/d/other"]
    assert scan("-z", "0") == best


@pytest.mark.parametrize("args", [
    [], ["t/ref"], ["-s", "best", "t/ref", "t/d"], ["-f", "xml", "t/ref", "t/d"],
    ["-n", "-1", "t/ref", "t/d"], ["-m", "ninety", "t/ref", "t/d"], ["-j", "0", "t/ref", "t/d"],
    ["--pairs", "t/d"], ["--frobnicate", "t/ref", "t/d"], ["-s"],
    ["--pairs", "t/ref", "t/d"], ["t/d", "t/d"],
    ["-S", "most", "t/ref", "t/d"], ["-z", "1Q", "t/ref", "t/d"], ["-z", "-1", "t/ref", "t/d"],
    ["--min-size=99999999999999999999", "t/ref", "t/d"],
    ["--all"], ["--all", "--pairs", "t/d", "t/ref"], ["-g", "-m", "90", "t/ref", "t/d"],
    ["--all", "--groups", "t/d"], ["--all", "-m", "90", "--grouped-only", "t/d"],
    ["--all", "--memory", "0", "t/d"], ["--all", "--memory", "lots", "t/d"],
])
def test_usage_errors(args, tmp_path):
    make(tmp_path, {"t/ref": REF, "t/d/a": REF})
    done = run(args, tmp_path)
    assert done.returncode == 2
    assert done.stdout == b""
    assert done.stderr.startswith(b"korvella-scan: ")


def test_help_and_version(tmp_path):
    done = run(["--help"], tmp_path)
    assert done.returncode == 0
    assert done.stdout.startswith(b"Usage: korvella-scan [OPTION]... REFERENCE PATH...\n")
    done = run(["--version"], tmp_path)
    assert done.returncode == 0
    assert re.fullmatch(rb"korvella-scan \d+\.\d+\.\d+\n", done.stdout)


@pytest.mark.skipif(WINDOWS, reason="a pseudo-terminal is a POSIX one")
def test_progress_only_on_a_terminal(tmp_path):
    make(tmp_path, {"t/ref": REF, **{"t/d/%d" % k: edited(REF, k + 2) for k in range(20)},
                    "t/d/fifo": FIFO})
    master, slave = pty.openpty()
    # A terminal of 16 columns: the line takes its short form, and never reaches
    # the last column, where it would wrap and leave a trail at every refresh.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 16, 0, 0))
    # What reaches the terminal is read while the program runs, so that it never
    # waits on a full terminal.
    terminal = bytearray()

    def read_terminal():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the last writer closed it
                return
            if not chunk:
                return
            terminal.extend(chunk)

    reader = threading.Thread(target=read_terminal)
    reader.start()
    done = subprocess.run(EMULATOR + [SCAN, "-f", "tsv", "t/ref", "t/d"], cwd=tmp_path,
                          stdout=subprocess.PIPE, stderr=slave, timeout=300)
    os.close(slave)
    reader.join()
    os.close(master)
    terminal = bytes(terminal)
    assert done.returncode == 1
    # Shown from the start; taken away (blanks over it, back to the line's start)
    # before the refusal, which ends what reached the terminal.
    assert terminal.startswith(b"\r0 of 21 files\r") or \
        terminal.startswith(b"\r0 of 21 files "), terminal
    drawn = terminal[:terminal.index(b"korvella-scan: ")].split(b"\r")
    assert all(len(piece) <= 15 for piece in drawn), drawn
    assert re.search(rb"\r +\rkorvella-scan: t/d/fifo: cannot seek: a pipe or terminal has no "
                     rb"length \(code 156\)\r\n$", terminal), terminal
    # On a pipe, the same run writes its refusal alone.
    piped = run(["-f", "tsv", "t/ref", "t/d"], tmp_path)
    assert piped.stderr == b"korvella-scan: t/d/fifo: " + NO_LENGTH.encode() + b"\n"
    assert piped.stdout == done.stdout


def test_nothing_but_rows_and_messages(tmp_path):
    make(tmp_path, {"t/ref": REF, "t/d/a": REF})
    before = sorted(p.name for p in tmp_path.rglob("*"))
    done = run(["t/ref", "t/d"], tmp_path)
    assert done.returncode == 0
    assert sorted(p.name for p in tmp_path.rglob("*")) == before  # no log file


def sparse(path, size, differ, byte):
    """A sparse file of `size` zeros but `byte` at `differ`: read as fast as memory."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        out.truncate(size)
        out.seek(differ)
        out.write(byte)


@pytest.mark.skipif(WINDOWS or bool(EMULATOR), reason="POSIX signals, timed natively")
@pytest.mark.parametrize("sort", ["average", "none"])
@pytest.mark.parametrize("how", ["interrupted", "output closed"])
def test_a_scan_stops_within_100_ms(tmp_path, sort, how):
    # Apart from the first byte: nothing is counted ahead on a thread of low
    # priority, which a stop would wait for as long as a busy machine makes it.
    # 16 GiB, never read whole: zeros are counted fast.
    size = 16 << 30
    sparse(tmp_path / "t/ref", size, 0, b"\1")
    sparse(tmp_path / "t/d/big", size, 0, b"\2")
    master, slave = pty.openpty()
    child = subprocess.Popen([SCAN, "-s", sort, "-f", "tsv", "t/ref", "t/d"], cwd=tmp_path,
                             stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    terminal = bytearray()
    # The progress line counts the bytes read inside the one large file: the
    # comparison is under way. Once stopped, the program erases it: the time of
    # the stop, whatever its end then costs (a sanitizer's checks at exit).
    inside = re.compile(rb"\r0 of 1 files, [0-9.]+ (KiB|MiB|GiB)")
    under_way = threading.Event()
    erased = []

    def read_terminal():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            terminal.extend(chunk)
            if inside.search(terminal):
                under_way.set()
            if under_way.is_set() and not erased and re.search(rb"\r +\r$", terminal):
                erased.append(time.monotonic())
        under_way.set()

    reader = threading.Thread(target=read_terminal)
    reader.start()
    try:
        assert under_way.wait(8) and child.poll() is None, bytes(terminal)
        sent = time.monotonic()
        if how == "interrupted":
            child.send_signal(signal.SIGINT)
        else:
            child.stdout.close()
        # Stopped or not, the erase was timed above; a run that goes on is a failure
        # at once, not after the comparison's whole length.
        child.wait(10)
    finally:
        child.kill()
        child.wait()
        reader.join()
        os.close(master)
    # The progress line taken away on the way out, within 100 ms.
    assert erased, bytes(terminal)
    assert erased[0] - sent < 0.1
    expected = -signal.SIGINT if how == "interrupted" else -signal.SIGPIPE
    assert child.returncode == expected


@pytest.mark.skipif(WINDOWS or bool(EMULATOR), reason="sparse files, timed natively")
@pytest.mark.parametrize("form", ["reference", "set"])
def test_unsorted_rows_reach_a_pipe_while_the_scan_goes_on(tmp_path, form):
    # To a pipe the rows are gathered, not written one by one, but within a
    # quarter second: the small file's row comes out while a pair of large ones
    # (16 GiB, seconds of counting) is still compared. One job: the small file's
    # pair is the first (a set's pairs with a file too large to hold in memory
    # come in the order of the large files, each with the others in order).
    size = 16 << 30
    sparse(tmp_path / "t/ref", size, 0, b"\1")
    sparse(tmp_path / "t/d/big", size, 0, b"\2")
    make(tmp_path, {"t/d/a": b"\1" * 1000})
    paths = ["t/ref", "t/d"] if form == "reference" else ["--all", "t"]
    child = subprocess.Popen([SCAN, "-s", "none", "-j", "1", "-f", "tsv"] + paths,
                             cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        header = child.stdout.readline()
        row = child.stdout.readline()
        running = child.poll() is None
    finally:
        child.kill()
        child.wait()
    assert header.startswith(b"average\t")
    assert b"\tt/d/a" in row, row
    assert running


# A reference that cannot be compared is refused once, before the walk: its
# name, why, status 2, and no row.
BAD_REFERENCES = [
    ("empty", lambda p: p.write_bytes(b"") or p, b"an empty file, nothing to compare"),
    ("a FIFO", lambda p: os.mkfifo(p) or p, None),
    ("a /proc file", lambda p: pathlib.Path("/proc/self/status"), None),
]


@pytest.mark.skipif(WINDOWS, reason="the cases are POSIX files")
@pytest.mark.parametrize("create, words", [case[1:] for case in BAD_REFERENCES],
                         ids=[case[0] for case in BAD_REFERENCES])
def test_an_unusable_reference_is_refused_once(tmp_path, create, words):
    make(tmp_path, {"t/d/%d" % k: edited(REF, k + 2) for k in range(5)})
    reference = create(tmp_path / "t/ref")
    done = run([str(reference), "t/d"], tmp_path)
    assert done.returncode == 2
    assert done.stdout == b""
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith(b"korvella-scan: " + os.fsencode(str(reference)) + b": ")
    if words is not None:
        assert lines[0].endswith(words)


def test_a_file_is_compared_once_whatever_paths_lead_to_it(tmp_path):
    make(tmp_path, {"t/ref": REF, "t/d/a": edited(REF, 3), "t/d/sub/b": edited(REF, 5),
                    "t/e/c": edited(REF, 7)})
    once = run(["-f", "tsv", "t/ref", "t/d", "t/e"], tmp_path)
    assert once.returncode == 0
    for paths in (["t/d", "t/e", "t/d"], ["t/d", "t/d/sub", "t/e"], ["t/d", "t/e", "t/d/"]):
        again = run(["-f", "tsv", "t/ref"] + paths, tmp_path)
        assert again.returncode == 0
        assert again.stdout == once.stdout, paths


def parse_set(fmt, stdout):
    """The rows of a set's pairs as (average, precise, statistical, compared, share,
    sizes, name1, name2), the names as bytes."""
    if fmt == "json":
        rows = []
        for line in stdout.decode().splitlines():
            o = json.loads(line)
            names = tuple(o[k].encode("utf-8", "surrogateescape") for k in ("name1", "name2"))
            if "empty" in o:
                rows.append(("", "", "", str(o["compared"]), "", "empty %d" % o["empty"]) + names)
            else:
                rows.append((o["average"], o["precise"], o["statistical"], str(o["compared"]),
                             o["share"], "differ" if o["sizes_differ"] else "same") + names)
        return rows
    text = stdout.decode()
    if fmt == "table":
        lines = text.splitlines()
        assert lines[0].split() == ["average", "precise", "statistical", "compared", "share",
                                    "sizes", "name1", "name2"]
        rows = []
        for line in lines[1:]:
            fields = [line[0:19], line[21:40], line[42:61], line[63:78], line[80:99],
                      line[101:110]]
            # The test's names hold no two blanks in a row.
            first, second = line[112:].split("  ")
            rows.append(tuple(f.strip() for f in fields) + (unescape(first), unescape(second)))
        return rows
    if fmt == "tsv":
        lines = text.split("\n")
        assert lines[-1] == ""
        assert lines[0] == "average\tprecise\tstatistical\tcompared\tshare\tsizes\tname1\tname2"
        return [tuple(f[:6]) + (unescape(f[6]), unescape(f[7]))
                for f in (line.split("\t") for line in lines[1:-1])]
    reader = csv.reader(io.StringIO(text, newline=""))
    assert next(reader) == ["average", "precise", "statistical", "compared", "share", "sizes",
                            "name1", "name2"]
    return [tuple(f[:6]) + (unescape(f[6]), unescape(f[7])) for f in reader]


# A set with two families, a file alone, a prefix, an empty file and a name in
# another script; a FIFO where the system has them.
SET = {"t/a": REF, "t/b": edited(REF, 3), "t/sub/c": edited(REF, 5), "t/n": noise(7, 6000),
       "t/m": edited(noise(7, 6000), 4), "t/short": REF[:3000], "t/caf\u00e9 x": noise(8, 5000),
       "t/e": b""}


def set_expected(cwd, tree):
    """The rows of every pair of the files of `tree` but its empty ones and FIFOs,
    by the korvella program's digits, best first; then the pairs with an empty
    file."""
    names = sorted((name for name, what in tree.items() if isinstance(what, bytes)),
                   key=os.fsencode)
    rows, empty = [], []
    for i, first in enumerate(names):
        for second in names[i + 1:]:
            if tree[first] == b"" or tree[second] == b"":
                side = "empty 1" if tree[first] == b"" else "empty 2"
                empty.append(("", "", "", "0", "", side, os.fsencode(first),
                              os.fsencode(second)))
                continue
            row = expected_row(cwd, first, second, first)
            rows.append(row + (os.fsencode(second),))
    rows.sort(key=lambda r: (-decimal.Decimal(r[0]), r[6], r[7]))
    return rows, empty


def test_every_pair_of_a_set(tmp_path):
    tree = dict(SET) if WINDOWS else {**SET, "t/fifo": FIFO}
    make(tmp_path, tree)
    rows, empty = set_expected(tmp_path, tree)
    refused = [] if WINDOWS else ["korvella-scan: t/fifo: " + NO_LENGTH]
    # Held whole, in blocks of about one file, and each pair from storage: the
    # same rows.
    for memory in ([], ["--memory", "13K"], ["--memory=1"]):
        for jobs in (["-j", "1"], ["-j", "3"]):
            for fmt in FORMATS:
                done = run(["-f", fmt, "--all", "t"] + memory + jobs, tmp_path)
                where = (fmt, memory, jobs)
                assert parse_set(fmt, done.stdout) == rows + empty, where
                assert done.stderr.decode().splitlines() == refused, where
                assert done.returncode == (0 if WINDOWS else 1), where
    # Kept and sorted as in the other forms; a file under two PATHs is one file.
    done = run(["-f", "tsv", "--all", "-n", "3", "-E", "t", "t/sub"], tmp_path)
    assert parse_set("tsv", done.stdout) == rows[:3]
    done = run(["-f", "tsv", "--all", "-s", "name", "--skip-empty", "t/a", "t/b", "t/n"], tmp_path)
    assert parse_set("tsv", done.stdout) == sorted(
        [r for r in rows if {r[6], r[7]} <= {b"t/a", b"t/b", b"t/n"}], key=lambda r: r[6:])
    # As they come, each row at once.
    done = run(["-f", "tsv", "--all", "-s", "none", "-E", "t"], tmp_path)
    assert sorted(parse_set("tsv", done.stdout)) == sorted(rows)


def groups_of(files, rows, minimum):
    """The groups that pairs of at least `minimum` join, worked out apart from the
    program: largest first, then by first name; and the files in none."""
    group = {f: {f} for f in files}
    for row in rows:
        if decimal.Decimal(row[0]) >= decimal.Decimal(minimum):
            joined = group[row[6]] | group[row[7]]
            for f in joined:
                group[f] = joined
    found = {frozenset(g) for g in group.values()}
    groups = sorted((sorted(g) for g in found if len(g) > 1), key=lambda g: (-len(g), g[0]))
    alone = sorted(f for g in found if len(g) == 1 for f in g)
    return groups, alone


def test_groups_of_a_set(tmp_path):
    # A file that cannot be read is named, in no group and not alone either.
    make(tmp_path, SET if WINDOWS else {**SET, "t/fifo": FIFO})
    rows, _ = set_expected(tmp_path, SET)
    files = sorted(os.fsencode(n) for n in SET)
    averages = sorted({r[0] for r in rows})
    # Each score that joins a pair (a pair at the minimum joins), and just above it.
    for minimum in averages[-4:] + [a + "1" for a in averages[-4:]] + ["0"]:
        groups, alone = groups_of(files, rows, minimum)
        expected = [("%d" % (i + 1), f) for i, g in enumerate(groups) for f in g]
        done = run(["-f", "tsv", "--all", "-g", "-m", minimum, "t"], tmp_path)
        assert done.returncode == (0 if WINDOWS else 1)
        lines = done.stdout.decode().split("\n")
        assert lines[0] == "group\tname" and lines[-1] == ""
        got = [tuple(line.split("\t")) for line in lines[1:-1]]
        assert [(g, unescape(n)) for g, n in got] == expected + [("", f) for f in alone], minimum
        done = run(["-f", "json", "--all", "--groups", "--grouped-only", "--min", minimum, "t"],
                   tmp_path)
        got = [json.loads(line) for line in done.stdout.decode().splitlines()]
        assert [(str(o["group"]), os.fsencode(o["name"])) for o in got] == expected, minimum


def test_a_set_of_one_file_has_no_pairs(tmp_path):
    make(tmp_path, {"t/a": REF})
    done = run(["-f", "tsv", "--all", "t"], tmp_path)
    assert done.returncode == 0
    assert done.stdout == b"average\tprecise\tstatistical\tcompared\tshare\tsizes\tname1\tname2\n"
    assert done.stderr == b"korvella-scan: one file found: no pairs to compare\n"


def test_a_picture_of_the_set(tmp_path):
    import xml.etree.ElementTree as ElementTree
    tree = dict(SET) if WINDOWS else {**SET, "t/fifo": FIFO}
    make(tmp_path, tree)
    rows, _ = set_expected(tmp_path, SET)
    svg = "{http://www.w3.org/2000/svg}"
    for groups in ([], ["-g", "-m", "80"]):
        done = run(["--all", "--svg", "set.svg", "-f", "tsv"] + groups + ["t"], tmp_path)
        assert done.returncode == (0 if WINDOWS else 1)
        root = ElementTree.parse(tmp_path / "set.svg").getroot()
        assert root.tag == svg + "svg"
        cells = root.find(svg + "g").findall(svg + "rect")
        files = len(tree)
        assert len(cells) == files * files
        # The names along both axes, in the order of the picture's rows.
        labels = [t.text for t in root.iter(svg + "text") if t.get("text-anchor") == "end"]
        assert sorted(labels) == sorted(tree)
        assert sorted(t.text for t in root.iter(svg + "text") if "rotate" in
                      (t.get("transform") or "")) == sorted(tree)
        at = {name: i for i, name in enumerate(labels)}

        def cell(a, b):
            return cells[at[a] * files + at[b]]

        # Each file against itself, a pair that scores 100, one not compared.
        assert all(cell(name, name).get("fill") == "#cccccc" for name in tree)
        best = rows[0]
        assert best[0] == "100.000000000000000"
        first, second = (os.fsdecode(n) for n in best[6:8])
        assert cell(first, second).get("fill") == cell(second, first).get("fill") == "#fde725"
        assert cell("t/e", "t/a").get("fill") == "#eeeeee"
        title = cell(first, second).find(svg + "title").text
        assert title == "%s \u00d7 %s: 100.0" % (first, second)
        # Every pair compared has its score, whatever the minimum leaves out of the rows.
        for row in rows:
            if row[0]:
                a, b = (os.fsdecode(n) for n in row[6:8])
                assert cell(a, b).get("fill") != "#eeeeee", (a, b, groups)
        if groups:
            # The groups first, as korvella-scan lists them.
            grouped = run(["--all", "-g", "-m", "80", "--grouped-only", "-f", "tsv", "t"],
                          tmp_path).stdout.decode().split("\n")[1:-1]
            assert labels[:len(grouped)] == [line.split("\t")[1] for line in grouped]
    assert run(["--svg", "x.svg", "t/a", "t"], tmp_path).returncode == 2
