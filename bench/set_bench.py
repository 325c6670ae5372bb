#!/usr/bin/env python3
"""Times korvella-scan --all, every file of a set against every other, beside what
it would take otherwise, warm, in one run, alternating, with medians, ratios and
each run's peak memory.

    bench/set_bench.py [-n RUNS] [-d DIR] [-b BUILD] [--small N] [--large N]

Two sets, made in DIR (kept between runs; a temporary directory by default):
  small: N files of 4 KiB (default 1,000): korvella-scan --all against a shell loop
         of `korvella-scan FILE DIR` for every file (which compares each pair twice and
         reads every file N times);
  large: N files of 16 MiB (default 64).
Both against the engine alone: the pairs' bytes at the rate engine_bench's Engine/2
gives (random bytes, counted and summed on the engine's two threads).
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from scan_bench import warm  # every file read once, so that all are in the page cache

KIB = 1 << 10
MIB = 1 << 20


def make_set(directory, name, count, size):
    """`count` files of `size` bytes in families of ten: each file its family's
    first with some of its bytes changed."""
    folder = os.path.join(directory, name)
    files = [os.path.join(folder, "%05d" % i) for i in range(count)]
    if all(os.path.exists(f) and os.path.getsize(f) == size for f in files):
        return folder, files
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(11)
    for start in range(0, count, 10):
        base = os.urandom(size)
        for i in range(start, min(start + 10, count)):
            changed = bytearray(base)
            for _ in range(rng.randrange(1, max(2, size // 20))):
                changed[rng.randrange(size)] = rng.randrange(256)
            with open(files[i], "wb") as out:
                out.write(changed)
    return folder, files


def timed(command, cwd):
    """Seconds and peak resident memory (bytes) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("%s: status %d" % (" ".join(command[:4]), process.returncode))
    return elapsed, usage.ru_maxrss * KIB


def compare(title, commands, runs, cwd, engine):
    times = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    for round_ in range(max(runs.values())):
        for name, command in commands.items():
            if round_ < runs[name]:
                elapsed, peak = timed(command, cwd)
                times[name].append(elapsed)
                peaks[name] = max(peaks[name], peak)
    first = next(iter(commands))
    medians = {name: statistics.median(values) for name, values in times.items()}
    print("\n%s (medians; min-max; peak memory)" % title)
    for name, median in medians.items():
        print("  %-44s %9.3f s (%.3f-%.3f) %7.1f MiB   %7.2f x the first" % (
            name, median, min(times[name]), max(times[name]), peaks[name] / MIB,
            median / medians[first]))
    print("  %-44s %9.3f s                        %7.2f x the first" % (
        "the engine alone (Engine/2's rate)", engine, engine / medians[first]))
    print("  the first is %.2f x the engine alone" % (medians[first] / engine))


def engine_rate(build):
    """Seconds a byte pair, counted and summed by the engine on its two threads
    (engine_bench Engine/2: independent random bytes, as most pairs of the sets
    are)."""
    done = subprocess.run([os.path.join(build, "bench", "engine_bench"),
                           "--benchmark_filter=Engine/2/", "--benchmark_format=json",
                           "--benchmark_repetitions=3",
                           "--benchmark_report_aggregates_only=true"],
                          stdout=subprocess.PIPE, check=True)
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            return entry["per_pair"]
    sys.exit("engine_bench gave no median")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", "--runs", type=int, default=5)
    parser.add_argument("-d", "--dir")
    parser.add_argument("-b", "--build", default=os.path.join(here, "..", "build", "release"))
    parser.add_argument("--small", type=int, default=1000)
    parser.add_argument("--large", type=int, default=64)
    options = parser.parse_args()
    build = os.path.realpath(options.build)
    scan = os.path.join(build, "korvella-scan")
    directory = options.dir or tempfile.mkdtemp(prefix="korvella-set-bench-")
    work = tempfile.mkdtemp(prefix="korvella-set-bench-work-")
    processors = os.cpu_count() or 1
    load = os.getloadavg()
    per_pair = engine_rate(build)
    print("korvella-scan %s, %d processors, load %.2f %.2f %.2f; the engine %.0f ps a pair"
          % (scan, processors, *load, per_pair * 1e12))

    if options.small:
        folder, files = make_set(directory, "small", options.small, 4 * KIB)
        warm(files)
        pairs = len(files) * (len(files) - 1) // 2
        loop = 'for f in "$1"/*; do "$0" -f tsv "$f" "$1"; done'
        commands = {
            "korvella-scan --all -f tsv DIR": [scan, "--all", "-f", "tsv", folder],
            "korvella-scan --all -n 10 DIR": [scan, "--all", "-n", "10", folder],
            "korvella-scan FILE DIR, each file": ["sh", "-c", loop, scan, folder],
        }
        # The loop takes half a minute: fewer runs of it.
        runs = {name: options.runs for name in commands}
        runs["korvella-scan FILE DIR, each file"] = max(1, options.runs // 3)
        compare("%d files of 4 KiB, %d pairs" % (len(files), pairs), commands, runs, work,
                pairs * 4 * KIB * per_pair)

    if options.large:
        folder, files = make_set(directory, "large", options.large, 16 * MIB)
        warm(files)
        pairs = len(files) * (len(files) - 1) // 2
        commands = {"korvella-scan --all -f tsv DIR": [scan, "--all", "-f", "tsv", folder]}
        compare("%d files of 16 MiB, %d pairs" % (len(files), pairs), commands,
                {name: options.runs for name in commands}, work,
                pairs * 16 * MIB * per_pair)


if __name__ == "__main__":
    main()
