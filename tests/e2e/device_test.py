#!/usr/bin/env python3
"""Inputs on a device that fails for real: a small FUSE file system (Debian's
python3-fusepy) whose files fail or end early past some offset, read by korvella.

    device_test.py KORVELLA

Exit status 0 when every case holds, 1 when one does not, 77 (skipped) where no
FUSE file system can be mounted here (no /dev/fuse, no fusepy, no right to mount).
The files are opened for direct I/O, so that every read of korvella reaches the
file system and none is answered from the page cache.
"""
import errno
import os
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
SIZE = 4 * MIB
SKIP = 77


def pattern(offset, count):
    """The bytes of every file: byte i is i * 7 mod 251."""
    return bytes(((offset + i) * 7) % 251 for i in range(count))


def serve(mountpoint):
    import fusepy

    class Device(fusepy.Operations):
        """whole: delivers all it says it holds.
        fails-past-2mib: reads from 2 MiB on fail with EIO.
        short: says 4 MiB and ends after 3.
        fails-when-read-again: a second read of bytes already read fails with EIO."""

        names = ("whole", "fails-past-2mib", "short", "fails-when-read-again")

        def __init__(self):
            self.read_up_to = 0

        def getattr(self, path, fh=None):
            if path == "/":
                return {"st_mode": 0o40755, "st_nlink": 2}
            if path[1:] not in self.names:
                raise fusepy.FuseOSError(errno.ENOENT)
            now = time.time()
            return {"st_mode": 0o100444, "st_nlink": 1, "st_size": SIZE,
                    "st_mtime": now, "st_ctime": now, "st_atime": now}

        def readdir(self, path, fh):
            return [".", ".."] + list(self.names)

        def open(self, path, info):
            info.direct_io = 1
            return 0

        def read(self, path, size, offset, info):
            name = path[1:]
            if name == "fails-past-2mib" and offset + size > 2 * MIB:
                raise fusepy.FuseOSError(errno.EIO)
            if name == "fails-when-read-again":
                if offset < self.read_up_to:
                    raise fusepy.FuseOSError(errno.EIO)
                self.read_up_to = max(self.read_up_to, offset + size)
            end = min(offset + size, 3 * MIB if name == "short" else SIZE)
            return pattern(offset, max(0, end - offset))

    fusepy.FUSE(Device(), mountpoint, foreground=True, raw_fi=True, ro=True)


def mounted(mountpoint):
    with open("/proc/self/mounts") as mounts:
        return any(line.split()[1] == mountpoint for line in mounts)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
        return 0
    korvella = os.path.abspath(sys.argv[1])
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        print("skipped: /dev/fuse cannot be opened here")
        return SKIP
    try:
        import fusepy  # noqa: F401
    except (ImportError, OSError) as missing:
        print(f"skipped: no fusepy ({missing})")
        return SKIP

    with tempfile.TemporaryDirectory() as work:
        mountpoint = os.path.join(work, "device")
        os.mkdir(mountpoint)
        server = subprocess.Popen([sys.executable, __file__, "--serve", mountpoint],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while not mounted(mountpoint):
                if server.poll() is not None or time.monotonic() > deadline:
                    server.kill()
                    said = server.stderr.read().decode(errors="replace").strip()
                    # A fault of this script's file system is a failure; libfuse
                    # refusing to mount here is a skip.
                    if "Traceback" in said:
                        print("FAILED: the file system did not start:", said)
                        return 1
                    print("skipped: the file system could not be mounted:", said)
                    return SKIP
                time.sleep(0.05)
            return run_cases(korvella, work)
        finally:
            # As root umount; otherwise fusermount, of either version.
            for unmount in (["umount", "-l"], ["fusermount3", "-u", "-z"], ["fusermount", "-u", "-z"]):
                if not mounted(mountpoint):
                    break
                try:
                    subprocess.run(unmount + [mountpoint], stderr=subprocess.DEVNULL)
                except FileNotFoundError:
                    pass
            server.kill()
            server.wait()


def run_cases(korvella, work):
    whole = os.path.join(work, "whole")
    with open(whole, "wb") as out:
        out.write(pattern(0, SIZE))
    late = os.path.join(work, "late")  # the device's bytes up to 3 MiB, then others
    with open(late, "wb") as out:
        out.write(pattern(0, 3 * MIB) + bytes(MIB))

    cases = [
        # name, arguments, status, what the output starts with
        ("a device that delivers", ["device/whole", "whole"], 0, b"Size: 4194304 bytes\r\n"),
        ("a read that fails: its code", ["device/fails-past-2mib", "whole"], 154,
         b"Runtime error 154 at "),
        ("a read that fails, as file 2", ["whole", "device/fails-past-2mib"], 154,
         b"Runtime error 154 at "),
        ("a device that ends early", ["device/short", "whole"], 1,
         b"Error reading file device/short\r\n"),
        ("the equal start read again fails", ["device/fails-when-read-again", "late"], 154,
         b"Runtime error 154 at "),
    ]
    failed = 0
    for name, arguments, status, start in cases:
        log = os.path.join(work, "korvella.log")
        if os.path.exists(log):
            os.remove(log)
        run = subprocess.run([korvella] + arguments, cwd=work, capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=60)
        problems = []
        if run.returncode != status:
            problems.append(f"status {run.returncode}, not {status}")
        if not run.stdout.startswith(start):
            problems.append(f"output {run.stdout[:80]!r}")
        if run.stderr:
            problems.append(f"standard error {run.stderr[:80]!r}")
        if os.path.exists(log) != (status == 0):
            problems.append("a line was logged" if status else "no line was logged")
        print(("FAILED " if problems else "ok ") + name + (": " + "; ".join(problems) if problems else ""))
        failed |= bool(problems)

    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
