#!/usr/bin/python3
"""Reference for the derived-series test: projections and reslices of the source slices
computed with numpy from the files as pydicom reads them, compared with the viewer's
derived files.

The manifest names the files, one per line:
  source PATH        a source slice, in slice order
  mip PATH / minip PATH
  x J PATH / y J PATH  output frame J (from 1) of the reslice along X or Y
Prints one line per mismatch and exits 1 when there is any.

Reslices run from the head down whatever order the slices were taken in, as coronal and
sagittal images are shown: their rows are the slices sorted by their position along the
patient's axis, most superior first. Each reslice file carries its own plane: its orientation
gives the letters a viewer shows at its sides, and its position and slice location are those of
its first pixel. Every derived file is an object of its own: a SOP Instance UID no other file
of the manifest has, which its meta information repeats.
"""
import sys

import numpy
import pydicom


def pixels(path):
    return pydicom.dcmread(path).pixel_array.astype(numpy.int64)


def letter(vector):
    """The side letter a direction points to: the axis it runs most along (L/R, P/A, H/F)."""
    axis = int(numpy.argmax(numpy.abs(vector)))
    return ("LR", "PA", "HF")[axis][0 if vector[axis] > 0 else 1]


def opposite(side):
    return {"L": "R", "R": "L", "P": "A", "A": "P", "H": "F", "F": "H"}[side]


def check_plane(path, kind, j, top, row_dir, col_dir, spacing):
    """Mismatches of the reslice's own plane: letters, position and slice location."""
    data = pydicom.dcmread(path)
    found = []
    iop = numpy.array([float(v) for v in data.ImageOrientationPatient])
    right, bottom = letter(iop[:3]), letter(iop[3:])
    sides = (opposite(bottom), opposite(right), bottom, right)  # top, left, bottom, right
    wanted = ("H", "R", "F", "L") if kind == "x" else ("H", "A", "F", "P")
    if sides != wanted:
        found.append("letters %s, wanted %s" % ("".join(sides), "".join(wanted)))
    # Frame j of X cuts source row j, of Y source column j: its first pixel lies that far
    # from the top slice's first pixel, along the source's columns or rows.
    along = col_dir if kind == "x" else row_dir
    step = spacing[0] if kind == "x" else spacing[1]
    expected = top + (j - 1) * step * along
    position = numpy.array([float(v) for v in data.ImagePositionPatient])
    if not numpy.allclose(position, expected, atol=1e-3):
        found.append("position %s, wanted %s" % (position, expected))
    normal = numpy.cross(iop[:3], iop[3:])
    if abs(float(data.SliceLocation) - float(numpy.dot(expected, normal))) > 1e-3:
        found.append("slice location %s, wanted %s" % (data.SliceLocation, numpy.dot(expected, normal)))
    return found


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
    heads = [pydicom.dcmread(p, stop_before_pixels=True) for p in sources]
    positions = numpy.array([[float(v) for v in h.ImagePositionPatient] for h in heads])
    iop = numpy.array([float(v) for v in heads[0].ImageOrientationPatient])
    row_dir, col_dir = iop[:3], iop[3:]
    spacing = [float(v) for v in heads[0].PixelSpacing]
    # Most superior first: the largest patient z (DICOM's z runs towards the head).
    order = numpy.argsort(-positions[:, 2], kind="stable")
    top = positions[order[0]]
    volume = numpy.stack([pixels(p) for p in sources])
    resliced = volume[order]
    failures = 0
    for check in checks:
        kind, path = check[0], check[-1]
        if kind == "mip":
            expected = volume.max(axis=0)
        elif kind == "minip":
            expected = volume.min(axis=0)
        elif kind == "x":
            expected = resliced[:, int(check[1]) - 1, :]
        elif kind == "y":
            expected = resliced[:, :, int(check[1]) - 1]
        else:
            print("unknown check", kind)
            failures += 1
            continue
        got = pixels(path)
        if got.shape != expected.shape or not numpy.array_equal(got, expected):
            print("mismatch", " ".join(check), got.shape, expected.shape)
            failures += 1
        if kind in ("x", "y"):
            for problem in check_plane(path, kind, int(check[1]), top, row_dir, col_dir, spacing):
                print("plane", " ".join(check[:2]), problem)
                failures += 1
    seen = {}
    for check in checks:
        path = check[-1]
        data = pydicom.dcmread(path, stop_before_pixels=True)
        uid = str(data.SOPInstanceUID)
        if str(data.file_meta.MediaStorageSOPInstanceUID) != uid:
            print("meta", " ".join(check[:-1]), data.file_meta.MediaStorageSOPInstanceUID, "is not", uid)
            failures += 1
        if uid in seen:
            print("uid", " ".join(check[:-1]), "repeats", seen[uid])
            failures += 1
        seen[uid] = " ".join(check[:-1])
    print("checked", len(checks), "failures", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
