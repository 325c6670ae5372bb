#!/usr/bin/env python3
"""compare_directory.py FILE DIRECTORY: how alike FILE is to every file of DIRECTORY,
most alike first, as a table with the korvella program's digits."""

import pathlib
import sys

import korvella


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    reference, directory = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    rows = []
    for path in sorted(p for p in directory.iterdir() if p.is_file()):
        try:
            rows.append((korvella.compare_files(reference, path), path.name))
        except (OSError, ValueError) as error:
            print(f"{path.name}: {error}", file=sys.stderr)
    rows.sort(key=lambda row: row[0].average_value, reverse=True)
    print(f"{'average %':>19}  {'precise %':>19}  {'statistical %':>19}  {'bytes':>12}  file")
    for scores, name in rows:
        print(f"{scores.average:>19}  {scores.precise:>19}  {scores.statistical:>19}  "
              f"{scores.size:>12}  {name}")


if __name__ == "__main__":
    main()
