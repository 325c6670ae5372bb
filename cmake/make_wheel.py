#!/usr/bin/env python3
"""Writes the Python module's wheel with the built library inside, byte for byte
the same from every build of the same sources:

    make_wheel.py --module DIR --library FILE --library-name NAME --version V
                  --tag PLATFORM --license FILE --out DIR

The wheel holds korvella/ (the module, its py.typed marker and the library under
NAME, which the module loads before any other) and its dist-info; pip installs it
offline.
"""
import argparse
import base64
import hashlib
import pathlib
import zipfile

# Every entry dated alike: the wheel's bytes do not depend on when it was built.
_DATE = (1980, 1, 1, 0, 0, 0)


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("module", "library", "library-name", "version", "tag", "license", "out"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    module = pathlib.Path(args.module)
    info = f"korvella-{args.version}.dist-info"
    summary = "How alike two files are, with exactly the digits of the korvella program"
    entries = [
        ("korvella/__init__.py", (module / "__init__.py").read_bytes()),
        ("korvella/_scan.py", (module / "_scan.py").read_bytes()),
        ("korvella/_set.py", (module / "_set.py").read_bytes()),
        ("korvella/_map.py", (module / "_map.py").read_bytes()),
        # Its annotations are for type checkers to use (PEP 561).
        ("korvella/py.typed", (module / "py.typed").read_bytes()),
        (f"korvella/{args.library_name}", pathlib.Path(args.library).read_bytes()),
        (f"{info}/LICENSE", pathlib.Path(args.license).read_bytes()),
        (f"{info}/METADATA", (f"Metadata-Version: 2.1\nName: korvella\nVersion: {args.version}\n"
                              f"Summary: {summary}\nLicense: MIT\nRequires-Python: >=3.9\n").encode()),
        (f"{info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: korvella make_wheel.py\n"
                           f"Root-Is-Purelib: false\nTag: py3-none-{args.tag}\n").encode()),
    ]
    record = "".join(f"{name},{_digest(data)},{len(data)}\n" for name, data in entries)
    entries.append((f"{info}/RECORD", (record + f"{info}/RECORD,,\n").encode()))

    out = pathlib.Path(args.out) / f"korvella-{args.version}-py3-none-{args.tag}.whl"
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in entries:
            entry = zipfile.ZipInfo(name, _DATE)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)


if __name__ == "__main__":
    main()
