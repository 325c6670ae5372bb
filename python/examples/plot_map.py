#!/usr/bin/env python3
"""plot_map.py FILE1 FILE2 IMAGE [WINDOW]: where two files differ, drawn with
matplotlib into IMAGE (PNG, SVG or PDF by its name): the precise and statistical
scores of each window along the files, and the ranges of bytes that differ marked
beneath. WINDOW is bytes a window (by default a hundredth of the files)."""

import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # pylint: disable=wrong-import-position

import korvella  # pylint: disable=wrong-import-position


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    first, second, image = sys.argv[1:4]
    window = int(sys.argv[4]) if len(sys.argv) == 5 else None
    windows = korvella.map(first, second, window=window)
    ranges = korvella.map(first, second, ranges=True)
    figure, (scores, marks) = plt.subplots(
        2, 1, sharex=True, figsize=(10, 4.5), gridspec_kw={"height_ratios": [6, 1]})
    # Each window drawn across its own bytes, as steps.
    offsets = [w.offset for w in windows] + [windows[-1].offset + windows[-1].length]
    for name, colour in (("precise", "tab:blue"), ("statistical", "tab:orange")):
        values = [getattr(w.scores, name + "_value") for w in windows]
        scores.stairs(values, offsets, baseline=None, color=colour, label=name, linewidth=1.5)
    scores.set_ylim(0, 100.5)
    scores.set_ylabel("score, %")
    scores.set_title(f"{first} \u2014 {second}", fontsize=10)
    scores.legend(loc="lower left")
    for found in ranges:
        # At least a little wide, so that one byte still shows.
        width = max(found.length, offsets[-1] / 1000)
        marks.axvspan(found.offset, found.offset + width, color="tab:red")
    marks.set_yticks([])
    marks.set_ylabel("differ", rotation=0, ha="right", va="center")
    marks.set_xlabel("offset, bytes")
    marks.set_xlim(0, offsets[-1])
    figure.tight_layout()
    figure.savefig(image)
    print(f"{len(windows)} windows, {len(ranges)} ranges that differ: {image}")


if __name__ == "__main__":
    main()
