"""korvella.scan and korvella.scan_pairs give korvella-scan's rows, in its order,
on threads and on a process pool, and their results pickle."""
import concurrent.futures
import errno
import os
import pathlib
import pickle
import select
import signal
import subprocess
import sys
import time

import pytest

import korvella

SCAN = os.environ.get("KORVELLA_SCAN")


def noise(seed, size):
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1664525 + 1013904223) % (1 << 32)
        out[i] = x >> 24
    return bytes(out)


REF = noise(1, 5000)


def edited(every):
    out = bytearray(REF)
    for i in range(0, len(out), every):
        out[i] ^= 0x55
    return bytes(out)


@pytest.fixture(name="tree")
def fixture_tree(tmp_path):
    """t/ref and t/d with nested files, odd names, ties, an empty file; t/one and
    t/two for pairs."""
    files = {"t/ref": REF, "t/d/a": edited(3), "t/d/sub/b": edited(5), "t/d/sub/c": REF[:70],
             "t/d/same": REF, "t/d/same too": REF, "t/d/tab\tand\nline": edited(7),
             "t/d/empty": b"", "t/d/other": noise(2, 5000),
             # Longer than the reference: a share of two thirds, cut, not rounded.
             "t/d/longer": REF + noise(3, 2500),
             "t/one/x": REF, "t/two/x": edited(4), "t/one/only": b"1", "t/two/deep/only": b"2",
             "t/one/sub/e": b"", "t/two/sub/e": REF}
    for name, data in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    (tmp_path / b"t/d/not utf-8 \xff".decode("utf-8", "surrogateescape")).write_bytes(edited(9))
    os.symlink("a", tmp_path / "t/d/link")
    old = os.getcwd()
    os.chdir(tmp_path)
    yield tmp_path
    os.chdir(old)


def program_rows(*args):
    """korvella-scan's TSV rows as (average, precise, statistical, compared, share,
    sizes, name), and its status."""
    done = subprocess.run([SCAN, "-f", "tsv", *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    lines = done.stdout.split(b"\n")[1:-1]
    return [tuple(line.split(b"\t")) for line in lines], done.returncode, done.stderr


def escaped(name):
    """A name as korvella-scan escapes it in TSV (the names here need these only)."""
    raw = os.fsencode(name)
    return raw.replace(b"\\", b"\\\\").replace(b"\t", b"\\t").replace(b"\n", b"\\n") \
        .replace(b"\xff", b"\\xFF")


def module_rows(result):
    rows = []
    for row in result.rows:
        if row.only_in:
            rows.append((b"", b"", b"", b"", b"", b"only in %d" % row.only_in, escaped(row.name)))
        elif row.empty:
            rows.append((b"", b"", b"", b"0", b"", b"empty %d" % row.empty, escaped(row.name)))
        else:
            s = row.scores
            rows.append((s.average.encode(), s.precise.encode(), s.statistical.encode(),
                         str(s.size).encode(), row.share.encode(),
                         b"differ" if row.sizes_differ else b"same", escaped(row.name)))
    return rows


def failure_lines(result):
    return b"".join(b"korvella-scan: %s: %s\n" % (escaped(row.failed_file), row.error.encode())
                    for row in result.failures)


OPTIONS = [
    ({}, []),
    ({"sort": "precise"}, ["-s", "precise"]),
    ({"sort": "statistical", "top": 3}, ["-s", "statistical", "-n", "3"]),
    ({"sort": "name", "top": 4}, ["-s", "name", "-n", "4"]),
    ({"min": "40"}, ["-m", "40"]),
    ({"min": 100, "sort": "name"}, ["-m", "100", "-s", "name"]),
    ({"follow": True}, ["-L"]),
    # The share of the larger file, and files too small to compare.
    ({"min_share": "50"}, ["-S", "50"]),
    ({"min_share": 100, "sort": "none"}, ["--min-share", "100", "-s", "none"]),
    ({"min_size": 100}, ["-z", "100"]),
    ({"min_size": 4096, "top": 2}, ["--min-size=4K", "-n", "2"]),
    # A pair with an empty file is a row of its own, or none: never a failure.
    ({"skip_empty": True}, ["-E"]),
    ({"skip_empty": True, "sort": "none"}, ["--skip-empty", "-s", "none"]),
    # As they are done: the same rows, in an order of their own.
    ({"sort": "none", "min": 50}, ["-s", "none", "-m", "50"]),
]


@pytest.mark.skipif(not SCAN, reason="KORVELLA_SCAN names no korvella-scan")
@pytest.mark.parametrize("keywords, options", OPTIONS, ids=[" ".join(o) or "default"
                                                             for _, o in OPTIONS])
def test_the_programs_rows_in_its_order(tree, keywords, options):
    del tree
    in_order = sorted if keywords.get("sort") == "none" else list
    expected, status, stderr = program_rows(*options, "t/ref", "t/d")
    result = korvella.scan("t/ref", ["t/d"], **keywords)
    assert in_order(module_rows(result)) == in_order(expected)
    assert in_order(failure_lines(result).splitlines()) == in_order(stderr.splitlines())
    assert (0 if result.all_compared else 1) == status
    expected, status, stderr = program_rows(*options, "--pairs", "t/one", "t/two")
    result = korvella.scan_pairs("t/one", "t/two", **keywords)
    assert in_order(module_rows(result)) == in_order(expected)
    assert in_order(failure_lines(result).splitlines()) == in_order(stderr.splitlines())
    assert (0 if result.all_compared else 1) == status


def test_bytes_paths_give_bytes_names(tree):
    del tree
    result = korvella.scan(b"t/ref", [b"t/d"])
    assert {row.name for row in result.rows} >= {b"t/d/a", b"t/d/not utf-8 \xff"}
    assert all(isinstance(row.name, bytes) for row in result.rows + result.failures)


def test_a_process_pool_gives_the_same_and_results_pickle(tree):
    del tree
    on_threads = korvella.scan("t/ref", ["t/d"])
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        on_processes = korvella.scan("t/ref", ["t/d"], executor=pool)
        pairs = korvella.scan_pairs("t/one", "t/two", executor=pool)
    assert on_processes == on_threads
    assert pickle.loads(pickle.dumps(on_threads)) == on_threads
    assert pickle.loads(pickle.dumps(pairs)) == pairs
    assert [(row.only_in, row.empty) for row in pairs.rows] == [(None, None), (None, 1), (2, None),
                                                                (1, None)]


@pytest.mark.parametrize("call, error", [
    (lambda: korvella.scan("t/missing", ["t/d"]), FileNotFoundError),
    (lambda: korvella.scan("t/ref", ["t/missing"]), FileNotFoundError),
    (lambda: korvella.scan("t/d", ["t/d"]), IsADirectoryError),
    (lambda: korvella.scan("t/ref", []), ValueError),
    (lambda: korvella.scan("t/ref", ["t/d"], sort="best"), ValueError),
    (lambda: korvella.scan("t/ref", ["t/d"], top=-1), ValueError),
    # A count is an int: a float would be cut, a bool taken for 1.
    (lambda: korvella.scan("t/ref", ["t/d"], top=2.5), TypeError),
    (lambda: korvella.scan("t/ref", ["t/d"], top=True), TypeError),
    (lambda: korvella.scan_pairs("t/d", "t/d", top="3"), TypeError),
    (lambda: korvella.scan("t/ref", ["t/d"], min_size=1.5), TypeError),
    (lambda: korvella.scan("t/ref", ["t/d"], min_share="half"), ValueError),
    (lambda: korvella.scan("t/ref", ["t/d"], min="ninety"), ValueError),
    (lambda: korvella.scan_pairs("t/ref", "t/d"), NotADirectoryError),
])
def test_what_the_program_ends_with_status_2_raises(tree, call, error):
    del tree
    with pytest.raises(error):
        call()


# An unusable reference raises, once, what comparing it with any file would.
@pytest.mark.skipif(os.name == "nt", reason="the cases are POSIX files")
@pytest.mark.parametrize("create, error, number", [
    (lambda p: p.write_bytes(b"") or p, ValueError, None),
    (lambda p: os.mkfifo(p) or p, OSError, errno.ESPIPE),
    (lambda p: "/proc/self/status", OSError, errno.EINVAL),
], ids=["empty", "a FIFO", "a /proc file"])
def test_an_unusable_reference_raises_before_the_walk(tree, create, error, number):
    del tree
    reference = create(pathlib.Path("t/bad"))
    with pytest.raises(error) as raised:
        korvella.scan(reference, ["t/d"])
    if number is not None:
        assert raised.value.errno == number
        assert os.fspath(raised.value.filename) == os.fspath(reference)
        with pytest.raises(OSError) as compared:
            korvella.compare_files(reference, "t/ref")
        assert compared.value.errno == number


# A single path, whatever its type, is one PATH: never the characters of a name.
def test_one_path_given_alone_is_one_path(tree):
    del tree
    for alone, listed in (("t/d", ["t/d"]), (b"t/d", [b"t/d"]), (pathlib.Path("t/d"), ["t/d"])):
        expected = korvella.scan("t/ref", listed)
        assert expected.rows, "a scan with rows to compare"
        assert korvella.scan("t/ref", alone) == expected, alone
    # ".." is one directory, scanned once, not "." twice.
    assert korvella.scan("t/ref", "t/d/..") == korvella.scan("t/ref", ["t/d/.."])


def test_the_annotations_resolve_at_run_time():
    import typing  # pylint: disable=import-outside-toplevel
    for function in (korvella.compare_files, korvella.scan, korvella.scan_pairs,
                     korvella.Comparison.feed):
        hints = typing.get_type_hints(function)
        assert "return" in hints, function
    sort = typing.get_type_hints(korvella.scan)["sort"]
    assert typing.get_args(sort) == ("average", "precise", "statistical", "name", "none")


def test_a_file_is_compared_once_whatever_paths_lead_to_it(tree):
    del tree
    once = korvella.scan("t/ref", ["t/d"])
    for paths in (["t/d", "t/d"], ["t/d", "t/d/"], ["t/d", "t/d/sub"]):
        assert korvella.scan("t/ref", paths) == once, paths


INTERRUPTED = r"""
import concurrent.futures, os, sys, time
import korvella
before = len(os.listdir("/proc/self/fd"))
pool = concurrent.futures.ThreadPoolExecutor(2) if sys.argv[3] == "threads" else None
try:
    korvella.scan(sys.argv[1], sys.argv[2], executor=pool)
    print("finished", flush=True)
except KeyboardInterrupt:
    at = time.monotonic()
    # A thread joined may still be listed for a moment while the system ends it.
    for _ in range(200):
        if pool is not None or len(os.listdir("/proc/self/task")) == 1:
            break
        time.sleep(0.01)
    print("KeyboardInterrupt", at, len(os.listdir("/proc/self/fd")) - before,
          len(os.listdir("/proc/self/task")), flush=True)
"""


# Ctrl+C stops a scan on the threads of this process at once: the comparisons
# under way through the library's stop, the groups not begun cancelled.
@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="no /proc here")
@pytest.mark.parametrize("executor", ["default", "threads"])
def test_ctrl_c_stops_a_scan_at_once(tmp_path, executor):
    # Sparse files of 16 GiB, apart from the first byte (nothing counted ahead on a
    # thread of low priority, which a stop would wait for): minutes to compare.
    size = 16 << 30
    (tmp_path / "d").mkdir()
    for name, byte in (("ref", b"\1"), ("d/a", b"\2"), ("d/b", b"\3"), ("d/c", b"\4")):
        with open(tmp_path / name, "wb") as out:
            out.truncate(size)
            out.write(byte)
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, str(tmp_path / "ref"),
                              str(tmp_path / "d"), executor], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    try:
        # Under way once a file of the tree is open in the child.
        descriptors = f"/proc/{child.pid}/fd"
        deadline = time.monotonic() + 60
        while True:
            assert child.poll() is None and time.monotonic() < deadline
            try:
                opened = [os.readlink(os.path.join(descriptors, fd))
                          for fd in os.listdir(descriptors)]
            except OSError:  # a descriptor closed while listed
                continue
            if any(path.startswith(str(tmp_path / "d") + "/") for path in opened):
                break
            time.sleep(0.001)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        # A scan that goes on prints nothing for minutes: a failure at once.
        ready, _, _ = select.select([child.stdout], [], [], 10)
        line = child.stdout.readline().split() if ready else ["still running"]
    finally:
        child.kill()
        child.wait()
    assert line[:1] == ["KeyboardInterrupt"], line
    assert float(line[1]) - sent < 0.3
    assert line[2] == "0", "descriptors left open"
    if executor == "default":
        assert line[3] == "1", "threads left running"
