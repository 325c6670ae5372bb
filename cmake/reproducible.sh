#!/usr/bin/env bash
# cmake/reproducible.sh [PRESET...]
# Builds the last commit twice, from clones in two directories of different names
# and depths, with one SOURCE_DATE_EPOCH (yours, or the commit's time), packs each
# and compares what ships byte for byte: the program, the packages and SHA256SUMS.
# Presets: release (default), aarch64, windows. Exit status 1 when anything differs,
# 2 when a build fails.
set -euo pipefail
source="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH="$(git -C "$source" log -1 --format=%ct)"
fi
export SOURCE_DATE_EPOCH
presets=("$@")
((${#presets[@]})) || presets=(release)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
places=("$work/one/korvella" "$work/two/deeper/elsewhere")
for place in "${places[@]}"; do
  mkdir -p "$(dirname "$place")"
  git clone -q "$source" "$place"
done

status=0
for preset in "${presets[@]}"; do
  case "$preset" in
    windows) program=korvella.exe generator=ZIP ;;
    release | aarch64) program=korvella generator=DEB ;;
    *) echo "unknown preset $preset" >&2; exit 2 ;;
  esac
  for place in "${places[@]}"; do
    echo "== $preset in $place"
    if ! (cd "$place" &&
      cmake --preset "$preset" -DKORVELLA_TESTS=OFF -DKORVELLA_BENCHMARKS=OFF &&
      cmake --build --preset "$preset" &&
      cd "build/$preset" && cpack -G "$generator") >"$place.log" 2>&1; then
      tail -30 "$place.log" >&2
      echo "the $preset build in $place failed" >&2
      exit 2
    fi
  done
  one="${places[0]}/build/$preset" two="${places[1]}/build/$preset"
  for made in "$program" $(cd "$one" && ls *.deb *.zip *.whl SHA256SUMS 2>/dev/null); do
    if cmp -s "$one/$made" "$two/$made"; then
      echo "same bytes: $preset $made ($(sha256sum <"$one/$made" | cut -c1-16))"
    else
      echo "DIFFERENT:  $preset $made"
      status=1
    fi
  done
done
exit $status
