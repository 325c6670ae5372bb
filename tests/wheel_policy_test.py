#!/usr/bin/env python3
"""wheel_policy_test.py WHEEL: the wheel's platform tag is the manylinux policy
(PEP 600) that the library inside it meets, read from the library itself. It may
need glibc's libraries and the C++ runtime (libstdc++, libgcc_s), which every
policy allows; it may reference glibc's symbol versions, and the C++ runtime's up
to what manylinux_2_28 allows (a policy for glibc 2.28 or later is then needed).
The newest glibc version referenced is the one the tag names
(manylinux_2_<minor>_<arch>). readelf reads the library; exit 1 names what fails."""
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

# What every manylinux policy lets a wheel's library need from the system.
GLIBC_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                   "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "ld64.so.1"}
CXX_LIBRARIES = {"libstdc++.so.6", "libgcc_s.so.1"}
# The C++ runtime's newest versions that manylinux_2_28 (and every later policy)
# allows: name prefix, then the version as numbers.
CXX_LIMITS = {"GLIBCXX_": (3, 4, 24), "CXXABI_": (1, 3, 11), "GCC_": (7, 0, 0)}
# readelf's class and machine of a library, and the architecture a tag names.
MACHINES = {("ELF64", "Advanced Micro Devices X86-64"): "x86_64", ("ELF64", "AArch64"): "aarch64",
            ("ELF64", "IBM S/390"): "s390x"}


def readelf(*arguments):
    return subprocess.run(["readelf", "--wide", *arguments], capture_output=True, text=True,
                          check=True).stdout


def policy_of(library):
    """The tag the library's references allow, and what keeps it from any."""
    faults = []
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d", library)))
    faults += [f"needs {name}, which no policy allows"
               for name in sorted(needed - GLIBC_LIBRARIES - CXX_LIBRARIES)]
    glibc = (2, 0)
    cxx = False
    current = None
    for line in readelf("-V", library).splitlines():
        file = re.search(r"File: (\S+)", line)
        if file:
            current = file[1]
            continue
        name = re.search(r"Name: (\S+)", line)
        if not name or current is None:
            continue
        version = re.fullmatch(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?", name[1])
        if version is not None and current in GLIBC_LIBRARIES:
            glibc = max(glibc, (int(version[1]), int(version[2])))
            continue
        limited = next(((prefix, limit) for prefix, limit in CXX_LIMITS.items()
                        if name[1].startswith(prefix)), None)
        numbers = name[1][len(limited[0]):].split(".") if limited else []
        if current in CXX_LIBRARIES and limited and all(n.isdigit() for n in numbers) and \
                tuple(map(int, numbers)) <= limited[1]:
            cxx = True
        else:
            faults.append(f"references {name[1]} of {current}")
    if cxx and glibc < (2, 28):
        glibc = (2, 28)
    header = readelf("-h", library)
    machine = (re.search(r"Class:\s+(.+)", header)[1].strip(),
               re.search(r"Machine:\s+(.+)", header)[1].strip())
    if machine not in MACHINES:
        faults.append(f"a machine no policy names: {' '.join(machine)}")
        return None, faults
    return f"manylinux_{glibc[0]}_{glibc[1]}_{MACHINES[machine]}", faults


def main():
    wheel = Path(sys.argv[1])
    with zipfile.ZipFile(wheel) as archive, tempfile.TemporaryDirectory() as work:
        library = archive.extract("korvella/libkorvella.so.1", work)
        declared = re.search(r"^Tag: py3-none-(\S+)$",
                             archive.read(f"korvella-{wheel.name.split('-')[1]}.dist-info/WHEEL")
                             .decode(), re.MULTILINE)[1]
        tag, faults = policy_of(library)
    if not wheel.name.endswith(f"-py3-none-{declared}.whl"):
        faults.append(f"the file name {wheel.name} does not carry the tag {declared}")
    if tag != declared:
        faults.append(f"tagged {declared}, but its library meets {tag}")
    for fault in faults:
        print("FAILED", fault)
    if not faults:
        print(f"ok {wheel.name}: its library meets {tag}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
