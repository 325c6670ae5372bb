#!/usr/bin/env python3
"""Plants each fault of the table below in a scratch copy of the tree, one at a
time, rebuilds what it touches, runs the whole suite and reports every fault that
no test catches. Exit status 1 when one survives (or no longer applies).

    tests/mutants/run.py [--only NAME]... [--keep DIR]

The table measures what the tests can catch: each row is a plausible slip in a
behaviour that matters, and each must make some test fail.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

# name, file, the text as it stands (exactly once in the file), the text planted.
MUTANTS = [
    ("compared length is the second size", "src/input/inputs.cpp",
     "return std::min(pair.Size1, pair.Size2);", "return pair.Size2;"),
    ("first histogram counts file 2", "src/engine/pair_counter.cpp",
     "histogram1[value] += count;", "histogram2[value] += count;"),
    ("second histogram not merged", "src/engine/engine.cpp",
     "Merge(counts_[0].histogram2, totals_.Histogram2);", ""),
    ("bulk sum takes an exact half", "src/engine/bulk_sum.cpp",
     "if (below == half) return false;", ""),
    ("read loop's last piece is a whole request", "src/reading/read_pair.h",
     "std::min<std::uint64_t>(plan.length - done, kReadRequest)",
     "std::uint64_t{kReadRequest}"),
    ("an equal start not counted", "src/reading/read_pair.h",
     "        comparison.Feed(spare[turn], spare[turn], static_cast<std::size_t>(request));\n", ""),
    ("standard input read again from its start", "src/input/read_loop.cpp",
     ".readAgain = inputs.Names.Name1.length != 0 &&", ".readAgain ="),
    ("names not cut at 255 bytes", "src/process/command_line.cpp",
     "return {text, strnlen(text, kMaxNameLength)};", "return {text, strlen(text)};"),
    ("same-name rule skipped", "src/input/inputs.cpp",
     "if (names.Name1.View() == names.Name2.View()) {", "if (false) {"),
    ("ENOENT named path not found", "src/platform/posix.cpp",
     "case ENOENT: return 2;", "case ENOENT: return 3;"),
    ("disk full not 101", "src/platform/errors.cpp",
     "case 112: stored = kWriteFailed; break;", "case 112: break;"),
    ("the log is not locked", "src/platform/posix.cpp",
     "if (flock(fd, LOCK_EX | LOCK_NB) == 0) {", "if (true) {"),
    ("the lock wait in the wrong unit", "src/platform/posix.cpp",
     "if (MonotonicMilliseconds() - started >= static_cast<std::uint64_t>(waitMilliseconds)) {",
     "if (MonotonicMilliseconds() - started >= 3u * static_cast<std::uint64_t>(waitMilliseconds)) {"),
    ("a torn line is not cut back", "src/report/report.cpp",
     "if (platform::IoErrorPending()) platform::TruncateTo(start.handle, start.length);", ""),
    ("SIGINT not held over the log", "src/platform/posix.cpp",
     "sigaddset(&signals, SIGINT);", ""),
    ("the report written out after the log", "src/report/report.cpp",
     "  WriteOut(ConsoleOut());\n  CheckIo();\n}", "}"),
    ("the formatting truncates instead of rounding", "src/report/format.cpp",
     "if (r >= h) r = h + r;", ""),
    ("the software type rounds ties up", "src/extended/soft_x87.cpp",
     "return low > kHalf || (low == kHalf && (high & 1) != 0);",
     "return low >= kHalf;"),
    ("a name shown raw", "src/input/inputs.cpp",
     "if (byte < 0x20 || byte == 0x7F) shown.bytes[i] = '?';", ""),
    ("standard input measured to its end", "src/platform/posix.cpp",
     "return end > start ? static_cast<std::uint64_t>(end - start) : 0;",
     "return static_cast<std::uint64_t>(end);"),
    ("a failed log close is no failure", "src/platform/posix.cpp",
     "if (close(Descriptor(handle)) != 0) StoreIoError(kWriteFailed);",
     "close(Descriptor(handle));"),
    ("the progress line left before a message", "src/input/read_loop.cpp",
     "if (platform::IoErrorPending() || delivered != length) progress.Erase();", ""),
    ("a helper left waiting after a finish", "src/engine/engine.cpp",
     "  // No thread waits on a comparison that is done.\n  EndHelper();\n", ""),
    ("a thread of the library takes the process's signals", "src/platform/posix.cpp",
     "pthread_sigmask(SIG_BLOCK, &all, &before);",
     "const sigset_t termination = TerminationSignals();\n"
     "  pthread_sigmask(SIG_BLOCK, &termination, &before);"),
    ("bytes lent for one call counted after it returns", "src/engine/engine.cpp",
     "if (!inFlight_ || keeping == Keeping::ThisCall) Complete();", "if (!inFlight_) Complete();"),
    ("one set of gathered pieces refilled while in count", "src/library/korvella.cpp",
     "comparison.filling = bytes == sets ? sets + 2 * kGathered : sets;",
     "comparison.filling = sets;"),
    ("a child of fork() trusts what the parent's helper counted", "src/engine/engine.cpp",
     "    counters_[1].Clear();\n    piece_.nextShare.store(0, std::memory_order_relaxed);\n", ""),
    ("a failed finish starts anew under the caller's setting", "src/library/korvella.cpp",
     "  const korvella::ArithmeticCheck check;\n  CountGathered(*comparison, check);\n  try {",
     "  try {\n    const korvella::ArithmeticCheck check;\n    CountGathered(*comparison, check);"),
    ("a null piece read", "src/library/korvella.cpp",
     "if (bytes1 == nullptr || bytes2 == nullptr) {", "if (false) {"),
    ("a console shows ten call levels", "src/process/failure.cpp",
     "constexpr std::size_t kConsoleLevels = 9;", "constexpr std::size_t kConsoleLevels = 10;"),
    ("a redirected report one call level short", "src/process/failure.cpp",
     "constexpr std::size_t kRedirectedLevels = 257;",
     "constexpr std::size_t kRedirectedLevels = 256;"),
    ("the console's bound on every output", "src/process/failure.cpp",
     "reportOut.characterDevice ? kConsoleLevels : kRedirectedLevels", "kConsoleLevels"),
    ("a long report before the program's own lines", "src/process/failure.cpp",
     "  if (!reportOut.characterDevice) WriteOut(consoleOut);\n", ""),
    ("the pairs gathered not counted at the finish", "src/library/korvella.cpp",
     "  CountGathered(*comparison, check);\n  try {", "  try {"),
    ("a reset keeps the pairs gathered", "src/library/korvella.cpp",
     "  comparison.code = 0;\n  comparison.held = 0;", "  comparison.code = 0;"),
    ("a second read that ignores where the file starts", "src/reading/read_pair.h",
     "plan.file1, plan.start1 + again, spare[turn]", "plan.file1, again, spare[turn]"),
    ("the count ahead ignores where the file starts", "src/reading/count_ahead.cpp",
     "start1_ + counted_, storage_.bytes", "counted_, storage_.bytes"),
    ("bytes counted ahead read and counted again", "src/reading/read_pair.h",
     "again = from; again < done;", "again = 0; again < done;"),
    ("files of different sizes not told", "src/library/korvella.cpp",
     "  if (size1 != size2) details |= KORVELLA_SIZES_DIFFER;\n", ""),
    ("a file cut short taken as whole", "src/library/korvella.cpp",
     "if (error == 0 && delivered == length) return true;", "if (error == 0) return true;"),
    ("a read failure named for the other file", "src/library/korvella.cpp",
     "input == korvella::Input::First ? KORVELLA_IN_FILE1 : KORVELLA_IN_FILE2",
     "input == korvella::Input::First ? KORVELLA_IN_FILE2 : KORVELLA_IN_FILE1"),
    ("the library's C++ seen from a plug-in", "src/CMakeLists.txt",
     "\n                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)", ")"),
]


def run(command, cwd, log):
    with open(log, "a") as out:
        return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL).returncode


def failed_tests(build):
    listing = build / "Testing" / "Temporary" / "LastTestsFailed.log"
    if not listing.exists():
        return []
    return [line.split(":", 1)[1].strip() for line in listing.read_text().splitlines() if ":" in line]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", action="append", default=[], help="a mutant's name (repeatable)")
    parser.add_argument("--keep", help="scratch directory to use and keep")
    args = parser.parse_args()
    source = pathlib.Path(__file__).resolve().parents[2]
    chosen = [m for m in MUTANTS if not args.only or m[0] in args.only]
    if len(chosen) != (len(args.only) or len(MUTANTS)):
        sys.exit("unknown mutant in --only")

    scratch = pathlib.Path(args.keep or tempfile.mkdtemp(prefix="korvella-mutants-"))
    tree = scratch / "tree"
    build = scratch / "build"
    log = scratch / "log.txt"
    files = subprocess.run(["git", "ls-files", "-z"], cwd=source, check=True,
                           capture_output=True).stdout.decode().split("\0")
    for name in filter(None, files):
        target = tree / name
        target.parent.mkdir(parents=True, exist_ok=True)
        # A kept copy is refreshed where it differs, with a new time, so that the
        # build sees every change (a mutant put back included).
        if not target.exists() or target.read_bytes() != (source / name).read_bytes():
            shutil.copyfile(source / name, target)
    configure = ["cmake", "-S", str(tree), "-B", str(build), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKORVELLA_BENCHMARKS=OFF"]
    ctest = ["ctest", "--test-dir", str(build), "-j2", "--stop-on-failure", "--timeout", "300"]
    print(f"scratch copy and build in {scratch} (log: {log})", flush=True)
    if run(configure, tree, log) != 0 or run(["cmake", "--build", str(build)], tree, log) != 0:
        sys.exit("the unmutated tree does not build")
    if run(ctest, tree, log) != 0:
        sys.exit(f"the unmutated tree fails its tests: {failed_tests(build)}")

    survivors = []
    for name, path, before, after in chosen:
        file = tree / path
        text = file.read_text()
        if text.count(before) != 1:
            print(f"STALE     {name}: the text to mutate is not in {path} exactly once", flush=True)
            survivors.append(name)
            continue
        file.write_text(text.replace(before, after))
        started = time.monotonic()
        try:
            if run(["cmake", "--build", str(build)], tree, log) != 0:
                verdict, killers = "STALE", ["(does not build: no fault to catch)"]
            elif run(ctest, tree, log) != 0:
                verdict, killers = "killed", failed_tests(build)
            else:
                verdict, killers = "SURVIVED", []
        finally:
            file.write_text(text)
        if verdict != "killed":
            survivors.append(name)
        seconds = time.monotonic() - started
        print(f"{verdict:9} {name} ({seconds:.0f} s) {', '.join(killers)}", flush=True)

    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    if survivors:
        print(f"{len(survivors)} of {len(chosen)} mutants not killed: {', '.join(survivors)}")
        return 1
    print(f"every mutant killed ({len(chosen)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
