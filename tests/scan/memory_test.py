"""korvella-scan's peak memory, as the manual page states it: the rows of 200,000
files found, sorted and with -n; and comparisons of 2 MiB files four at a time.

Run with KORVELLA_SCAN naming korvella-scan, on a build without sanitizers or
emulation, whose own memory would be measured instead."""
import os
import shutil
import subprocess
import sys

import pytest

SCAN = os.environ["KORVELLA_SCAN"]
MIB = 1 << 20


# Started by a small process of its own: a process's peak counts the memory of the
# one it was started from, up to its exec, and pytest's own is large.
MEASURE = r"""
import resource, subprocess, sys
done = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
"""


def peak_kib(args, cwd):
    """The peak resident memory of one run, in KiB, as the system accounts it."""
    done = subprocess.run([sys.executable, "-S", "-c", MEASURE, SCAN, *args], cwd=cwd,
                          capture_output=True, text=True, check=True)
    status, peak = done.stdout.split()
    assert status == "0", done.stderr
    return int(peak)


@pytest.fixture(name="many", scope="module")
def fixture_many(tmp_path_factory):
    """200,000 files of 16 bytes, names of 36 bytes under 200 directories."""
    root = tmp_path_factory.mktemp("many")
    (root / "ref").write_bytes(b"0123456789abcdef")
    for d in range(200):
        directory = root / "d" / ("sub%03d" % d)
        directory.mkdir(parents=True)
        # The system's calls alone: 200,000 files are most of the test's time.
        folder = os.open(directory, os.O_RDONLY)
        try:
            for f in range(1000):
                out = os.open("file-with-a-name-%05d.bin" % f, os.O_WRONLY | os.O_CREAT, 0o644,
                              dir_fd=folder)
                os.write(out, b"0123456789abcdeX")
                os.close(out)
        finally:
            os.close(folder)
    yield root
    shutil.rmtree(root)  # 200,000 files: not kept for pytest's next runs


# (options, the most KiB the manual page allows for 200,000 files: 4 MiB for the
# program, 256 bytes a file found and 256 a row held, and what the names take).
@pytest.mark.parametrize("options, limit", [
    ([], 4 * 1024 + 200_000 * (256 + 256 + 48) // 1024),
    (["-n", "10"], 4 * 1024 + 200_000 * (256 + 48) // 1024),
    (["-f", "json"], 4 * 1024 + 200_000 * (256 + 256 + 48) // 1024),
    (["-s", "none"], 4 * 1024 + 200_000 * (256 + 48) // 1024),
])
def test_the_rows_of_many_files(many, options, limit):
    # The measure's own floor: what the program takes to print its version.
    assert peak_kib(["--version"], many) < 16 * 1024
    used = peak_kib([*options, "ref", "d"], many)
    print(options, used, "KiB")
    assert used <= limit, (used, limit)


def test_large_files_four_at_a_time(tmp_path):
    """8 MiB a job at most (the library's 5.5 MiB and the job's own), and 4 MiB for
    the program, with 16 files of 2 MiB and more."""
    (tmp_path / "d").mkdir()
    state = 7
    for name in ["ref"] + ["d/%02d" % k for k in range(16)]:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        (tmp_path / name).write_bytes(state.to_bytes(8, "little") * (2 * MIB // 8 + 4096))
    used = peak_kib(["-j", "4", "ref", "d"], tmp_path)
    print("-j 4:", used, "KiB")
    # The blocks are kept for the next comparisons: no more than there are jobs.
    assert used <= 4 * 1024 + 4 * 8 * 1024, used
