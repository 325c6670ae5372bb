"""korvella.scan on a Dask LocalCluster's executor, its workers separate processes
of the same interpreter: the same Scan as on threads, made by the workers.

    python scan_on_dask.py

Run by tests/python_dask_test.cmake, with the wheel installed into a virtual
environment that sees the system's packages (Debian's python3-distributed).
Exit status 0 when it holds."""
import os
import pickle
import sys
import tempfile

import korvella
from distributed import Client, LocalCluster, get_task_stream


def make_tree(root):
    data = bytes((i * 7) % 251 for i in range(20000))
    files = {"ref": data, "d/a": data[:15000], "d/b/c": data[::-1], "d/e": b"",
             "d/b/same": data, "one/x": data, "two/x": data[1:], "one/only": b"1"}
    # Enough small files for several groups, handed to the workers separately.
    files.update({"d/many/%04d" % i: data[i:] for i in range(1000)})
    # A set of two families: the data from an offset on, and backwards.
    files.update({"set/%02d" % i: (data if i % 2 else data[::-1])[i * 40:] for i in range(60)})
    for name, content in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def worker_pid():
    return os.getpid()


def main():
    with tempfile.TemporaryDirectory() as root:
        make_tree(root)
        reference, directory = os.path.join(root, "ref"), os.path.join(root, "d")
        one, two = os.path.join(root, "one"), os.path.join(root, "two")
        on_threads = korvella.scan(reference, [directory])
        pairs_on_threads = korvella.scan_pairs(one, two, sort="name")
        # Every pair of a set: eight blocks, 36 tiles, one task a tile.
        a_set = os.path.join(root, "set")
        set_on_threads = korvella.scan_all(a_set, min="90", groups=True)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            executor = client.get_executor()
            with get_task_stream(client) as tasks:
                on_cluster = korvella.scan(reference, [directory], executor=executor)
            comparing = {task["worker"] for task in tasks.data}
            pairs_on_cluster = korvella.scan_pairs(one, two, executor=executor, sort="name")
            with get_task_stream(client) as tiles:
                set_on_cluster = korvella.scan_all(a_set, min="90", groups=True,
                                                   executor=executor)
            tiling = {task["worker"] for task in tiles.data}
            workers = set(client.run(worker_pid).values())
            addresses = set(client.scheduler_info()["workers"])
            libraries = set(client.run(lambda: korvella._library()._name).values())
        assert on_cluster == on_threads, (on_cluster, on_threads)
        assert pairs_on_cluster == pairs_on_threads, (pairs_on_cluster, pairs_on_threads)
        assert [row.only_in for row in pairs_on_cluster.rows] == [None, 1]
        assert len(workers) == 2 and os.getpid() not in workers, workers
        # The comparisons ran on the cluster's workers (which of them is the
        # scheduler's choice).
        assert comparing and comparing <= addresses, (comparing, addresses)
        assert len(tasks.data) >= 4, len(tasks.data)
        # Each worker loaded the library the wheel carries.
        assert all(name.startswith(sys.prefix) for name in libraries), libraries
        # The empty file's row came back from a worker as it is made here.
        assert [row.name for row in on_cluster.rows if row.empty == 2] == \
            [os.path.join(directory, "e")]
        assert not on_cluster.failures
        assert set_on_cluster == set_on_threads
        assert set_on_cluster.rows and set_on_cluster.groups, set_on_cluster
        assert tiling and tiling <= addresses and len(tiles.data) >= 10, (tiling, len(tiles.data))
        assert pickle.loads(pickle.dumps(on_cluster)) == on_cluster
        print("scan on", len(comparing), "workers:", len(on_cluster.rows), "rows")


if __name__ == "__main__":
    main()
