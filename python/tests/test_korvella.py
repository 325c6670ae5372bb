"""The module gives the program's digits; its errors are Python's."""

import array
import errno
import mmap
import os
import pathlib
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import warnings

import pytest

import korvella

PROGRAM = os.environ.get("KORVELLA_PROGRAM")
REPORT = re.compile(rb"Size: (\d+) bytes\r\nPrecise: ([0-9.]+) %\r\nStatistical: ([0-9.]+) %"
                    rb"\r\nAverage: ([0-9.]+) %\r\n$")


def program_scores(directory, name1, name2):
    """What the korvella program reports for two files, as (size, precise, statistical, average)."""
    run = subprocess.run([PROGRAM, name1, name2], cwd=directory, capture_output=True, check=True)
    match = REPORT.search(run.stdout)
    assert match, run.stdout
    return (int(match[1]),) + tuple(group.decode() for group in match.groups()[1:])


def random_bytes(size, seed, spread=256):
    """`size` random bytes of the values 0..spread-1."""
    return random.Random(seed).randbytes(size).translate(bytes(i % spread for i in range(256)))


# The table of pairs that the program, the library's file comparisons and feed are
# held to as well; the file says how the bytes are made.
PAIRS = pathlib.Path(__file__).resolve().parents[2] / "tests" / "support" / "pairs.tsv"


def pair_bytes(size, seed, spread):
    """The bytes of a pair's file, as pairs.tsv says."""
    block = bytearray(min(size, 65521))
    x = seed
    for i in range(len(block)):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        block[i] = (x >> 24) % spread
    return (bytes(block) * (size // max(len(block), 1) + 1))[:size]


def pair_cases():
    cases = []
    for line in PAIRS.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, *numbers = line.split("\t")
        size1, size2, spread, equal_start, consumed = map(int, numbers)
        k = len(cases)
        first = pair_bytes(size1, 2 * k + 1, 256)
        second = pair_bytes(size2, 2 * k + 2, spread)
        second = first[:equal_start] + second[equal_start:]
        cases.append(pytest.param(first, second, consumed, id=name))
    return cases


@pytest.mark.skipif(not PROGRAM, reason="KORVELLA_PROGRAM names no program to compare with")
@pytest.mark.parametrize("first, second, consumed", pair_cases())
def test_the_programs_digits(tmp_path, first, second, consumed):
    (tmp_path / "a").write_bytes(first)
    (tmp_path / "b").write_bytes(second)
    if consumed:
        # The program's standard input, read this far before it compares.
        (tmp_path / "in").write_bytes(b"\xff" * consumed + first)
        with open(tmp_path / "in", "rb") as standard_input:
            standard_input.seek(consumed)
            run = subprocess.run([PROGRAM, "", "b"], cwd=tmp_path, stdin=standard_input,
                                 capture_output=True, check=True)
        match = REPORT.search(run.stdout)
        assert match, run.stdout
        program = (int(match[1]),) + tuple(group.decode() for group in match.groups()[1:])
    else:
        program = program_scores(tmp_path, "a", "b")
    scores = korvella.compare_files(tmp_path / "a", tmp_path / "b")
    assert (scores.size, scores.precise, scores.statistical, scores.average) == program
    assert abs(scores.average_value - float(scores.average)) < 1e-12
    # Fed in uneven pieces.
    length = min(len(first), len(second))
    with korvella.Comparison() as comparison:
        at, piece = 0, 1
        while at < length:
            piece = min(piece, length - at)
            comparison.feed(first[at:at + piece], second[at:at + piece])
            at, piece = at + piece, piece * 3 + 1
        fed = comparison.finish()
    assert (fed.size, fed.precise, fed.statistical, fed.average) == program


def test_compare_files_writes_no_log(tmp_path, monkeypatch):
    (tmp_path / "a").write_bytes(b"abc")
    (tmp_path / "b").write_bytes(b"abd")
    monkeypatch.chdir(tmp_path)
    korvella.compare_files("a", "b")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a", "b"]


def test_a_large_pair_fed_in_pieces_gives_the_files_scores(tmp_path):
    first, second = random_bytes(20 << 20, 1), random_bytes(20 << 20, 2, 5)
    (tmp_path / "a").write_bytes(first)
    (tmp_path / "b").write_bytes(second)
    whole = korvella.compare_files(tmp_path / "a", tmp_path / "b")
    comparison = korvella.Comparison()
    at, piece = 0, 1
    while at < len(first):
        comparison.feed(first[at:at + piece], memoryview(second)[at:at + piece])
        at, piece = at + piece, piece * 5 + 3
    assert comparison.finish() == whole
    # Finishing started it anew.
    comparison.feed(b"q" * 10, b"q" * 10)
    assert comparison.finish().precise == "100.000000000000000"


# A file the library cannot compare raises what open(), read() or a seek raises for
# it, with its errno and its name as given: the case, how to make it (None where
# this system or user cannot), the exception, its errno.
def _loop(path):
    os.symlink(path.with_name("loop2"), path)
    os.symlink(path, path.with_name("loop2"))


def _socket(path):
    server = socket.socket(socket.AF_UNIX)
    server.bind(os.fspath(path))
    return server


def _existing(name):
    return pathlib.Path(name) if os.path.exists(name) else None


def _empty(path):
    path.write_bytes(b"")
    return path


def _unreadable(path):
    path.write_bytes(b"secret")
    path.chmod(0)
    # Root reads it all the same: nothing to check then.
    return None if os.access(path, os.R_OK) else path


# A sysfs file tells a size of 4096 bytes and holds fewer: it ends before its size.
SHRUNK = "/sys/kernel/mm/transparent_hugepage/enabled"

FAILURES = [
    ("missing", lambda p: p, FileNotFoundError, errno.ENOENT),
    ("a directory", lambda p: p.mkdir() or p, IsADirectoryError, errno.EISDIR),
    ("a file taken for a directory", lambda p: p.parent / "some" / "x", NotADirectoryError,
     errno.ENOTDIR),
    ("a loop of links", lambda p: _loop(p) or p, OSError, errno.ELOOP),
    ("a socket", lambda p: _socket(p) and p, OSError, errno.ENXIO),
    ("a FIFO", lambda p: os.mkfifo(p) or p, OSError, errno.ESPIPE),
    ("a /proc file", lambda p: _existing("/proc/self/status"), OSError, errno.EINVAL),
    ("unreadable", _unreadable, PermissionError, errno.EACCES),
    ("a file that ends before its size", lambda p: _existing(SHRUNK), OSError, errno.EIO),
    ("a name too long", lambda p: p.with_name("n" * 300), OSError, errno.ENAMETOOLONG),
    ("empty", _empty, ValueError, None),
]


@pytest.mark.skipif(os.name == "nt", reason="the cases are POSIX files")
@pytest.mark.parametrize("make, kind, number", [case[1:] for case in FAILURES],
                         ids=[case[0] for case in FAILURES])
def test_what_open_or_read_would_raise(tmp_path, make, kind, number):
    (tmp_path / "some").write_bytes(bytes(range(256)) * 16)
    path = make(tmp_path / "file")
    if path is None:
        pytest.skip("this system or user cannot make the case")
    for first, second in ((path, tmp_path / "some"), (tmp_path / "some", path)):
        raised = _ends_within(30, lambda: korvella.compare_files(first, second))
        assert type(raised) is kind, raised
        if number is not None:
            assert raised.errno == number, raised
            assert raised.filename == os.fspath(path), raised


def test_errors(tmp_path):
    (tmp_path / "some").write_bytes(b"some bytes")
    with pytest.raises(ValueError, match="the same name"):
        korvella.compare_files(tmp_path / "some", tmp_path / "some")
    with pytest.raises(ValueError, match="null byte"):
        korvella.compare_files("so\0me", tmp_path / "some")
    comparison = korvella.Comparison()
    with pytest.raises(ValueError, match="nothing was fed"):
        comparison.finish()
    with pytest.raises(ValueError, match="equal lengths"):
        comparison.feed(b"ab", b"abc")
    comparison.close()
    with pytest.raises(ValueError, match="closed"):
        comparison.feed(b"a", b"b")


@pytest.mark.parametrize("make", [
    bytes, bytearray, memoryview, lambda b: array.array("B", b),
    lambda b: memoryview(bytearray(b)).toreadonly(), lambda b: _mapped(b),
], ids=["bytes", "bytearray", "memoryview", "array", "read-only view", "mmap"])
def test_feed_reads_what_the_buffer_protocol_lends(make):
    first, second = random_bytes(5000, 3), random_bytes(5000, 4, 9)
    expected = korvella.Comparison()
    expected.feed(first, second)
    comparison = korvella.Comparison()
    comparison.feed(make(first), make(second))
    assert comparison.finish() == expected.finish()


def _mapped(data):
    mapping = mmap.mmap(-1, len(data))
    mapping.write(data)
    return mapping


@pytest.mark.parametrize("piece", [5, [1, 2, 3], "abc", None, 1.5, memoryview(b"abcdef")[::2]])
def test_feed_refuses_what_is_not_bytes(piece):
    comparison = korvella.Comparison()
    with pytest.raises(TypeError):
        comparison.feed(piece, piece)
    with pytest.raises(ValueError, match="nothing was fed"):
        comparison.finish()


def _ends_within(seconds, work):
    """Runs `work` on a thread; what it raised, or a failure if it hangs."""
    outcome = []

    def run():
        try:
            work()
            outcome.append(None)
        except BaseException as error:  # noqa: B902 - handed to the test
            outcome.append(error)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    assert not thread.is_alive(), "hangs"
    return outcome[0]


def test_dev_zero_tells_no_size(tmp_path):
    # Its length is 0, as the program finds.
    (tmp_path / "some").write_bytes(b"some bytes")
    if not os.path.exists("/dev/zero"):
        pytest.skip("no /dev/zero")
    with pytest.raises(ValueError, match="empty"):
        korvella.compare_files("/dev/zero", tmp_path / "some")


def test_compare_files_lets_other_threads_run(tmp_path):
    (tmp_path / "a").write_bytes(random_bytes(64 << 20, 8))
    (tmp_path / "b").write_bytes(random_bytes(64 << 20, 9))
    # A thread notes the time every millisecond or so. Had the call kept the
    # interpreter's lock, no note would fall well inside it.
    notes = []
    stop = threading.Event()

    def note():
        while not stop.is_set():
            time.sleep(0.001)
            notes.append(time.monotonic())

    noter = threading.Thread(target=note)
    noter.start()
    try:
        called = time.monotonic()
        korvella.compare_files(tmp_path / "a", tmp_path / "b")
        returned = time.monotonic()
    finally:
        stop.set()
        noter.join()
    inside = [t for t in notes if called + 0.003 < t < returned - 0.003]
    assert inside, (returned - called, len(notes))


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork() here")
def test_a_comparison_fed_in_small_pieces_goes_on_after_fork():
    first, second = random_bytes(5 << 20, 7, 16), random_bytes(5 << 20, 8, 16)
    whole = korvella.Comparison()
    whole.feed(first, second)
    expected = whole.finish()
    piece = 64 << 10

    def feed(comparison, start, end):
        for at in range(start, end, piece):
            comparison.feed(memoryview(first)[at:at + piece], memoryview(second)[at:at + piece])

    comparison = korvella.Comparison()
    # 2 MiB gathered and handed to the library's thread, wherever that thread then
    # stands in them (the engine's own tests hold it at each place): the child
    # lacks it and counts them again.
    feed(comparison, 0, 3 << 20)
    reader, writer = os.pipe()
    with warnings.catch_warnings():
        # Python 3.12 and later warn at a fork() of a process with a thread.
        warnings.simplefilter("ignore", DeprecationWarning)
        child = os.fork()
    if child == 0:
        try:
            signal.alarm(60)
            feed(comparison, 3 << 20, len(first))
            scores = comparison.finish()
            os.write(writer, f"{scores.precise} {scores.statistical}".encode())
        finally:
            os._exit(0)
    os.close(writer)
    feed(comparison, 3 << 20, len(first))
    assert comparison.finish() == expected
    with os.fdopen(reader, "rb") as pipe:
        child_text = pipe.read().decode()
    _, status = os.waitpid(child, 0)
    assert os.WIFEXITED(status), status
    assert child_text == f"{expected.precise} {expected.statistical}"


def test_one_comparison_shared_by_threads():
    piece1, piece2 = random_bytes(3 << 20, 5), random_bytes(3 << 20, 6, 4)
    alone = korvella.Comparison()
    for _ in range(4):
        alone.feed(piece1, piece2)
    expected = alone.finish()

    # Four threads feeding one comparison: the calls take turns.
    shared = korvella.Comparison()
    feeders = [threading.Thread(target=shared.feed, args=(piece1, piece2)) for _ in range(4)]
    assert _ends_within(120, lambda: ([t.start() for t in feeders], [t.join() for t in feeders])) \
        is None
    assert shared.finish() == expected

    # Closed while others feed: each feed either counts or finds it closed.
    for _ in range(5):
        victim = korvella.Comparison()
        errors = []

        def feed(comparison=victim, errors=errors):
            for _ in range(3):
                try:
                    comparison.feed(piece1, piece2)
                except ValueError as error:
                    errors.append(str(error))

        threads = [threading.Thread(target=feed) for _ in range(3)]
        for thread in threads:
            thread.start()
        victim.close()
        assert _ends_within(120, lambda: [thread.join() for thread in threads]) is None
        assert all(error == "the comparison is closed" for error in errors)
        with pytest.raises(ValueError, match="closed"):
            victim.finish()


def test_the_example_prints_a_table_most_alike_first(tmp_path):
    (tmp_path / "files").mkdir()
    reference = bytes(range(100))
    (tmp_path / "files" / "far").write_bytes(b"\x80" * 100)
    (tmp_path / "files" / "near").write_bytes(reference[:99] + b"\x00")
    (tmp_path / "files" / "empty").write_bytes(b"")
    (tmp_path / "reference").write_bytes(reference)
    example = pathlib.Path(__file__).parent.parent / "examples" / "compare_directory.py"
    run = subprocess.run([sys.executable, str(example), str(tmp_path / "reference"),
                          str(tmp_path / "files")], capture_output=True, text=True, check=True)
    lines = run.stdout.splitlines()
    assert lines[0].split()[:2] == ["average", "%"]
    assert [line.split()[-1] for line in lines[1:]] == ["near", "far"]
    assert "empty" in run.stderr


def test_versions_agree():
    assert korvella.library_version() == korvella.__version__


def sparse_pair(directory, size, differ):
    """Two sparse files of `size` zeros but for the byte at `differ`: read as fast
    as memory, long enough to be told of."""
    for name, byte in (("a", b"\1"), ("b", b"\2")):
        with open(directory / name, "wb") as out:
            out.truncate(size)
            out.seek(differ)
            out.write(byte)
    return directory / "a", directory / "b"


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="no /proc here")
def test_progress_is_told_and_an_exception_from_it_stops_the_comparison(tmp_path):
    size = 1 << 30
    a, b = sparse_pair(tmp_path, size, size // 2)
    told = []
    scores = korvella.compare_files(a, b, progress=lambda done, total: told.append((done, total)))
    assert scores == korvella.compare_files(a, b)
    assert told, "a comparison of 1 GiB never told"
    assert all(0 < done <= total <= 2 * size for done, total in told), told
    assert [done for done, _ in told] == sorted({done for done, _ in told}), told
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler

    class Enough(Exception):
        pass

    def stop(done, total):
        raise Enough(done, total)

    # Timed apart from the first byte, where no thread of low priority counts
    # ahead (a stop waits for it as long as a busy machine makes it).
    # 16 GiB, never read whole: zeros are counted fast.
    (tmp_path / "apart").mkdir()
    a, b = sparse_pair(tmp_path / "apart", 16 << 30, 0)
    before = open_descriptors()
    started = time.monotonic()
    with pytest.raises(Enough):
        korvella.compare_files(a, b, progress=stop)
    assert time.monotonic() - started < 0.5
    assert open_descriptors() == before
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with pytest.raises(TypeError):
        korvella.compare_files(a, b, progress=42)


INTERRUPTED = r"""
import os, signal, sys, time
import korvella
def alarmed(number, frame):
    raise TimeoutError("alarm")
signal.signal(signal.SIGALRM, alarmed)
before = len(os.listdir("/proc/self/fd"))
progress = (lambda done, total: None) if sys.argv[3] == "progress" else None
try:
    korvella.compare_files(sys.argv[1], sys.argv[2], progress=progress)
    print("finished", flush=True)
except (KeyboardInterrupt, TimeoutError) as error:
    print(type(error).__name__, end=" ")
    at = time.monotonic()
    # A thread joined may still be listed for a moment while the system ends it.
    for _ in range(200):
        if len(os.listdir("/proc/self/task")) == 1:
            break
        time.sleep(0.01)
    print("interrupted", at, len(os.listdir("/proc/self/fd")) - before,
          len(os.listdir("/proc/self/task")), flush=True)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="no /proc here")
@pytest.mark.parametrize("progress", ["progress", "none"])
@pytest.mark.parametrize("number, raised", [(signal.SIGINT, "KeyboardInterrupt"),
                                             (signal.SIGALRM, "TimeoutError")],
                         ids=["Ctrl+C", "a handler of SIGALRM that raises"])
def test_ctrl_c_stops_a_large_comparison_at_once(tmp_path, progress, number, raised):
    # Apart from the first byte: nothing is counted ahead on a thread of low
    # priority, which a stop would wait for as long as a busy machine makes it.
    # 16 GiB, never read whole: zeros are counted fast.
    size = 16 << 30
    a, b = sparse_pair(tmp_path, size, 0)
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, str(a), str(b), progress],
                             stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    try:
        # Under way once the library's thread is there: the child itself has none.
        tasks = f"/proc/{child.pid}/task"
        deadline = time.monotonic() + 60
        while len(os.listdir(tasks)) < 2:
            assert child.poll() is None and time.monotonic() < deadline
            time.sleep(0.001)
        sent = time.monotonic()
        child.send_signal(number)
        line = child.stdout.readline().split()
    finally:
        child.kill()
        child.wait()
    assert line[:2] == [raised, "interrupted"], line
    assert float(line[2]) - sent < 0.2
    assert line[3:] == ["0", "1"], "descriptors and threads left over"
