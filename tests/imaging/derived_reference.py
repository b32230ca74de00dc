#!/usr/bin/python3
"""Reference for the derived-series test: projections and reslices of the source slices
computed with numpy from the files as pydicom reads them, compared with the viewer's
derived files.

The manifest names the files, one per line:
  source PATH        a source slice, in slice order
  mip PATH / minip PATH
  x J PATH / y J PATH  output frame J (from 1) of the reslice along X or Y
Prints one line per mismatch and exits 1 when there is any.
"""
import sys

import numpy
import pydicom


def pixels(path):
    return pydicom.dcmread(path).pixel_array.astype(numpy.int64)


def main(manifest):
    sources, checks = [], []
    with open(manifest) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            # Paths may hold blanks: the path is the rest of the line.
            kind = line.split(" ", 1)[0]
            parts = line.split(" ", 2 if kind in ("x", "y") else 1)
            if kind == "source":
                sources.append(parts[1])
            else:
                checks.append(parts)
    volume = numpy.stack([pixels(p) for p in sources])
    failures = 0
    for check in checks:
        kind, path = check[0], check[-1]
        if kind == "mip":
            expected = volume.max(axis=0)
        elif kind == "minip":
            expected = volume.min(axis=0)
        elif kind == "x":
            expected = volume[:, int(check[1]) - 1, :]
        elif kind == "y":
            expected = volume[:, :, int(check[1]) - 1]
        else:
            print("unknown check", kind)
            failures += 1
            continue
        got = pixels(path)
        if got.shape != expected.shape or not numpy.array_equal(got, expected):
            print("mismatch", " ".join(check), got.shape, expected.shape)
            failures += 1
    print("checked", len(checks), "failures", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
