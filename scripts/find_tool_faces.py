#!/usr/bin/env python3
"""Finds the image window's tool buttons in a screenshot and says which are enabled.

    scripts/find_tool_faces.py SHOT.ppm BITMAP_ID...

A button bitmap (resources/bitmaps/<id>.png) is a strip of five 24 x 20 cells: normal, pressed,
disabled, disabled and pressed, hot; magenta is transparent. Each cell is looked for, pixel for
pixel, in the screenshot (a binary PPM). Prints one line a bitmap: its id, then "enabled",
"disabled" or "absent" (with where it was found), and exits 1 when a bitmap shows disabled or
none is found at all.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CELL_W, CELL_H = 24, 20
MAGENTA = b"\xff\x00\xff"
ENABLED_CELLS = (0, 1, 4)


def read_ppm(data):
    """Width, height and RGB bytes of a binary PPM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def read_png(path):
    ppm = subprocess.run(["convert-im6.q16", path, "-depth", "8", "ppm:-"], check=True,
                         capture_output=True).stdout
    return read_ppm(ppm)


def cells(bitmap_id):
    """The five cells of a button bitmap: rows of (offset, bytes) runs of opaque pixels."""
    width, height, rgb = read_png(os.path.join(HERE, "..", "resources", "bitmaps",
                                               f"{bitmap_id}.png"))
    result = []
    for c in range(width // CELL_W):
        rows = []
        for y in range(min(height, CELL_H)):
            runs, x = [], 0
            while x < CELL_W:
                at = (y * width + c * CELL_W + x) * 3
                if rgb[at:at + 3] == MAGENTA:
                    x += 1
                    continue
                start = x
                while x < CELL_W and rgb[(y * width + c * CELL_W + x) * 3:(y * width + c * CELL_W + x) * 3 + 3] != MAGENTA:
                    x += 1
                row_at = (y * width + c * CELL_W) * 3
                runs.append((start, rgb[row_at + start * 3:row_at + x * 3]))
            rows.append(runs)
        result.append(rows)
    return result


def find(cell, width, height, rgb):
    """Where the cell's opaque pixels all are in the screenshot, or None."""
    anchor_y, anchor_x, anchor = max(((y, x, run) for y, runs in enumerate(cell)
                                      for x, run in runs), key=lambda r: len(r[2]),
                                     default=(0, 0, b""))
    if len(anchor) < 9:
        return None
    stride = width * 3
    for y in range(anchor_y, height - CELL_H + anchor_y + 1):
        row = rgb[y * stride:(y + 1) * stride]
        at = row.find(anchor)
        while at >= 0:
            if at % 3 == 0:
                left, top = at // 3 - anchor_x, y - anchor_y
                if 0 <= left <= width - CELL_W and all(
                        rgb[((top + cy) * width + left + x) * 3:
                            ((top + cy) * width + left + x) * 3 + len(run)] == run
                        for cy, runs in enumerate(cell) for x, run in runs):
                    return left, top
            at = row.find(anchor, at + 1)
    return None


def main():
    with open(sys.argv[1], "rb") as f:
        width, height, rgb = read_ppm(f.read())
    disabled = found = 0
    for bitmap_id in sys.argv[2:]:
        state, where = "absent", None
        for number, cell in enumerate(cells(bitmap_id)):
            where = find(cell, width, height, rgb)
            if where is not None:
                state = "enabled" if number in ENABLED_CELLS else "disabled"
                break
        found += state != "absent"
        disabled += state == "disabled"
        print(bitmap_id, state, "" if where is None else f"at {where[0]},{where[1]}")
    return 1 if disabled or not found else 0


if __name__ == "__main__":
    sys.exit(main())
