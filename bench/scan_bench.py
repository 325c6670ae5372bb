#!/usr/bin/env python3
"""Times korvella-scan against a shell loop of korvella and against cat on the same
files, warm, in one run, alternating, and prints medians and ratios with their
spread (the least and the most of the runs), and the machine's load.

    bench/scan_bench.py [-n RUNS] [-d DIR] [-b BUILD] [--small N] [--large N] [-j JOBS]...

Two sets of files, made in DIR (kept between runs; a temporary directory by
default):
  small: N files of 4 KiB (default 10,000) against a 4 KiB reference: korvella-scan
         against `for f in ...; do korvella REF "$f"; done` and against
         `cat` over the same files;
  large: N files of 256 MiB (default 16) against a 256 MiB reference:
         korvella-scan against the same loop of korvella, one pair after another.
Every file of a set is read once before the timing, so that all of them are in
the page cache. -j times korvella-scan with those jobs too (repeatable).
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

KIB = 1 << 10
MIB = 1 << 20


def make_set(directory, name, count, size):
    """`count` files of `size` bytes under directory/name, and a reference beside
    them: each file the reference with a few percent of its bytes changed."""
    folder = os.path.join(directory, name)
    reference = os.path.join(directory, name + "-reference")
    files = [os.path.join(folder, "%05d" % i) for i in range(count)]
    if os.path.exists(reference) and all(
            os.path.exists(f) and os.path.getsize(f) == size for f in files):
        return reference, folder, files
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(7)
    block = min(size, 4 * MIB)
    base = os.urandom(block)
    with open(reference, "wb") as out:
        for _ in range(size // block):
            out.write(base)
    for i, path in enumerate(files):
        changed = bytearray(base)
        for _ in range(max(1, block // 50 * (i % 5) // 4)):
            position = rng.randrange(block)
            changed[position] = rng.randrange(256)
        with open(path, "wb") as out:
            for _ in range(size // block):
                out.write(changed)
    return reference, folder, files


def warm(paths):
    for path in paths:
        with open(path, "rb") as f:
            while f.read(8 * MIB):
                pass


def timed(command, cwd):
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False)
    elapsed = time.perf_counter() - start
    if done.returncode not in (0,):
        sys.exit("%s: status %d" % (" ".join(command[:3]), done.returncode))
    return elapsed


def compare(title, commands, runs, cwd):
    """Runs each command `runs` times, alternating, and prints medians and ratios to
    the first."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            times[name].append(timed(command, cwd))
    medians = {name: statistics.median(values) for name, values in times.items()}
    first = next(iter(commands))
    print("\n%s (median of %d runs; min-max)" % (title, runs))
    for name, median in medians.items():
        # The ratio run by run too: on a busy machine one run's spread is wide.
        ratios = [value / other for value, other in zip(times[name], times[first])]
        print("  %-40s %9.3f s (%.3f-%.3f)   %6.2f x korvella-scan (%.2f-%.2f)"
              % (name, median, min(times[name]), max(times[name]), median / medians[first],
                 min(ratios), max(ratios)))
    return medians


def scans(scan, jobs, reference, folder):
    """korvella-scan by default, then with each number of jobs asked for."""
    commands = {"korvella-scan REF DIR": [scan, reference, folder]}
    for count in jobs:
        commands["korvella-scan -j %d REF DIR" % count] = [scan, "-j", str(count), reference,
                                                          folder]
    return commands


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", "--runs", type=int, default=5)
    parser.add_argument("-d", "--dir")
    parser.add_argument("-b", "--build", default=os.path.join(here, "..", "build", "release"))
    parser.add_argument("--small", type=int, default=10000)
    parser.add_argument("--large", type=int, default=16)
    parser.add_argument("-j", "--jobs", type=int, action="append", default=[])
    options = parser.parse_args()
    scan = os.path.realpath(os.path.join(options.build, "korvella-scan"))
    korvella = os.path.realpath(os.path.join(options.build, "korvella"))
    directory = options.dir or tempfile.mkdtemp(prefix="korvella-scan-bench-")
    # korvella appends to korvella.log in its working directory: one of the bench's own.
    work = tempfile.mkdtemp(prefix="korvella-scan-bench-log-")
    loop = 'for f in "$2"/*; do "$0" "$1" "$f"; done'
    # The machine's state, for the figures' sake: what else ran while they were taken.
    load = os.getloadavg() if hasattr(os, "getloadavg") else (0.0, 0.0, 0.0)
    print("korvella-scan %s, %d processors, load %.2f %.2f %.2f"
          % (scan, os.cpu_count(), *load))

    if options.small:
        reference, folder, files = make_set(directory, "small", options.small, 4 * KIB)
        warm(files + [reference])
        commands = scans(scan, options.jobs, reference, folder)
        commands["cat DIR/*"] = ["sh", "-c", 'exec cat "$0"/* >/dev/null', folder]
        compare("%d files of 4 KiB against a reference of 4 KiB" % options.small, commands,
                options.runs, work)
        # The loop takes about 8 ms a file: fewer runs of it.
        compare("the same files, a shell loop of korvella",
                {"korvella-scan REF DIR": [scan, reference, folder],
                 "shell loop of korvella REF FILE": ["sh", "-c", loop, korvella, reference,
                                                     folder]},
                max(1, options.runs // 3), work)

    if options.large:
        reference, folder, files = make_set(directory, "large", options.large, 256 * MIB)
        warm(files + [reference])
        commands = scans(scan, options.jobs, reference, folder)
        commands["shell loop of korvella REF FILE"] = ["sh", "-c", loop, korvella, reference,
                                                       folder]
        compare("%d files of 256 MiB against a reference of 256 MiB" % options.large, commands,
                options.runs, work)


if __name__ == "__main__":
    main()
