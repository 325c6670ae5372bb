"""korvella.scan_all gives korvella-scan --all's rows and groups, in its order, on
threads and on a process pool, each tile's files read once by its task."""
import concurrent.futures
import pickle
import subprocess

import pytest

import korvella
from korvella import _set
from test_scan import SCAN, escaped, fixture_tree  # noqa: F401  pylint: disable=unused-import


def program_lines(*args):
    """korvella-scan's TSV lines after the header, split at the tabs, and its status."""
    done = subprocess.run([SCAN, "-f", "tsv", *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    return [tuple(line.split(b"\t")) for line in done.stdout.split(b"\n")[1:-1]], done.returncode


def module_rows(result):
    rows = []
    for row in result.rows:
        names = (escaped(row.name), escaped(row.name2))
        if row.empty:
            rows.append((b"", b"", b"", b"0", b"", b"empty %d" % row.empty) + names)
        else:
            s = row.scores
            rows.append((s.average.encode(), s.precise.encode(), s.statistical.encode(),
                         str(s.size).encode(), row.share.encode(),
                         b"differ" if row.sizes_differ else b"same") + names)
    return rows


def module_groups(result, grouped_only=False):
    lines = [(b"%d" % number, escaped(name))
             for number, group in enumerate(result.groups, 1) for name in group]
    if not grouped_only:
        lines += [(b"", escaped(name)) for name in result.ungrouped]
    return lines


OPTIONS = [
    ({}, []),
    ({"sort": "precise"}, ["-s", "precise"]),
    ({"sort": "name", "top": 4}, ["-s", "name", "-n", "4"]),
    # The bound passes pairs over: the same rows.
    ({"min": "40"}, ["-m", "40"]),
    ({"min": 90, "sort": "statistical"}, ["-m", "90", "-s", "statistical"]),
    ({"min_share": "50", "top": 5}, ["-S", "50", "-n", "5"]),
    ({"sort": "none", "min": 60}, ["-s", "none", "-m", "60"]),
    ({"skip_empty": True, "min_size": 100}, ["-E", "-z", "100"]),
]


@pytest.mark.skipif(not SCAN, reason="KORVELLA_SCAN names no korvella-scan")
@pytest.mark.parametrize("keywords, options", OPTIONS, ids=[" ".join(o) or "default"
                                                             for _, o in OPTIONS])
def test_the_programs_rows_in_its_order(tree, keywords, options):
    del tree
    in_order = sorted if keywords.get("sort") == "none" else list
    expected, status = program_lines(*options, "--all", "t/d", "t/one")
    result = korvella.scan_all(["t/d", "t/one"], **keywords)
    assert in_order(module_rows(result)) == in_order(expected)
    assert (0 if result.all_compared else 1) == status
    assert result.groups is None and result.ungrouped is None


@pytest.mark.skipif(not SCAN, reason="KORVELLA_SCAN names no korvella-scan")
@pytest.mark.parametrize("keywords, options", [
    ({"min": "60"}, ["-m", "60"]),
    ({"min": "99", "sort": "precise"}, ["-m", "99", "-s", "precise"]),
    ({"min": "30", "min_share": "90"}, ["-m", "30", "-S", "90"]),
], ids=["-m 60", "-m 99 -s precise", "-m 30 -S 90"])
def test_the_programs_groups(tree, keywords, options):
    del tree
    expected, _ = program_lines("-g", *options, "--all", "t/d", "t/two")
    result = korvella.scan_all(["t/d", "t/two"], groups=True, **keywords)
    assert module_groups(result) == expected
    assert result.groups, "no group: the case shows nothing"
    expected, _ = program_lines("-g", "--grouped-only", *options, "--all", "t/d", "t/two")
    assert module_groups(result, grouped_only=True) == expected


def test_each_tile_reads_its_files_once_on_a_process_pool_too(tree, monkeypatch):
    del tree
    files = [f"t/d/{name}" for name in ("a", "sub/b", "sub/c", "same", "same too", "other",
                                         "longer", "empty")]
    reads = {}
    real = _set._read

    def counted(file):
        reads[file.path] = reads.get(file.path, 0) + 1
        return real(file)

    monkeypatch.setattr(_set, "_read", counted)
    monkeypatch.setattr(_set, "_BLOCKS", 4)
    on_threads = korvella.scan_all(files, min="20")
    # Four blocks: a file is read by the tile of its block with itself and with
    # each other block, once in each.
    assert sorted(reads) == sorted(files)
    assert set(reads.values()) == {4}, reads
    monkeypatch.setattr(_set, "_read", real)
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        on_processes = korvella.scan_all(files, min="20", executor=pool)
    assert on_processes == on_threads
    assert pickle.loads(pickle.dumps(on_threads)) == on_threads
    monkeypatch.setattr(_set, "_BLOCKS", 1)
    assert korvella.scan_all(files, min="20") == on_threads


@pytest.mark.parametrize("call, error", [
    (lambda: korvella.scan_all(["t/d"], groups=True), ValueError),
    (lambda: korvella.scan_all([]), ValueError),
    (lambda: korvella.scan_all(["t/missing"]), FileNotFoundError),
    (lambda: korvella.scan_all(["t/d"], sort="best"), ValueError),
    (lambda: korvella.scan_all(["t/d"], top=True), TypeError),
    (lambda: korvella.scan_all(["t/d"], min="most"), ValueError),
])
def test_what_the_program_ends_with_status_2_raises(tree, call, error):
    del tree
    with pytest.raises(error):
        call()


def test_a_set_of_one_file_has_no_pairs(tree):
    del tree
    result = korvella.scan_all("t/one/x")
    assert result.rows == [] and result.all_compared
