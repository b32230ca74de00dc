#!/usr/bin/env python3
"""Draws the image window's tool-button bitmaps into resources/bitmaps with ImageMagick.

A button bitmap is a strip of five cells: normal, pressed, disabled, disabled and pressed,
hot. An icon bitmap is one cell. Magenta (#FF00FF) is transparent; nothing is anti-aliased,
so that no edge pixel is blended with the transparent colour.

Beside each bitmap it writes <id>.mvg, the same cells as drawings: one line a cell, its
primitives (colours resolved, the transparent background left out) separated by ";", each
starting from no fill, no stroke and a stroke one pixel wide. From these the program draws the
icons on a denser screen at its own pixels; "--vectors-only" writes only these.

    scripts/draw_tool_bitmaps.py [--vectors-only] [output folder [bitmap ids...]]
"""
import os
import subprocess
import sys

INK = "#202020"
DIM = "#A0A0A0"
BLUE = "#1F4E9A"

# Glyphs in a 24 x 20 cell: ImageMagick -draw primitives; "{ink}" is the glyph colour.
TRI_R = "polygon 9,5 17,10 9,15"
GLYPHS = {
    2002: ["fill {ink} polygon 4,6 9,6 11,8 19,8 19,16 4,16", "fill #FFD21F polygon 5,9 18,9 18,15 5,15"],
    2021: ["stroke {ink} fill none polyline 7,7 12,5 17,7 18,12 15,15 10,15",
           "stroke none fill {ink} polygon 4,6 9,3 9,10"],
    2004: ["fill {ink} rectangle 4,9 19,15", "fill #FFFFFF rectangle 7,4 16,9",
           "fill #FFFFFF rectangle 7,13 16,17"],
    2011: ["fill {ink} polygon 4,10 11,4 11,16", "fill {ink} polygon 11,10 18,4 18,16"],
    2014: ["fill {ink} polygon 19,10 12,4 12,16", "fill {ink} polygon 12,10 5,4 5,16"],
    3402: ["stroke {ink} fill #FFFFFF rectangle 7,4 16,15"],
    3403: ["stroke {ink} fill #FFFFFF rectangle 9,3 18,12", "stroke {ink} fill #FFFFFF rectangle 7,5 16,14",
           "stroke {ink} fill #FFFFFF rectangle 5,7 14,16"],
    2020: ["stroke {ink} fill #FFFFFF rectangle 5,4 18,15", "stroke none fill {ink} rectangle 12,4 18,15"],
    2016: ["fill {ink} polygon 4,10 10,5 10,15", "fill none stroke {ink} polygon 19,10 13,5 13,15",
           "stroke {ink} line 11,3 11,17"],
    2040: ["fill {ink} polygon 8,3 8,16 11,13 14,18 16,17 13,12 17,12"],
    2005: ["fill {ink} rectangle 7,6 8,12", "fill {ink} rectangle 10,4 11,12", "fill {ink} rectangle 13,5 14,12",
           "fill {ink} rectangle 16,7 17,13", "fill {ink} polygon 7,12 17,12 16,17 9,17 5,13"],
    2006: ["stroke {ink} stroke-width 2 fill none circle 10,9 10,4", "stroke {ink} stroke-width 3 line 14,13 18,17"],
    2008: ["stroke {ink} fill #FFFFFF circle 12,10 12,4", "stroke none fill {ink} polygon 12,4 12,16 18,10"],
    2007: ["stroke {ink} stroke-dasharray 2 2 fill none rectangle 5,4 18,15"],
    3416: ["stroke {ink} fill #FFFFFF rectangle 4,4 19,15", "stroke none fill {ink} rectangle 14,4 19,15"],
    2033: ["fill {ink} polygon 5,5 11,10 5,15", "fill {ink} polygon 12,5 18,10 12,15"],
    2032: ["fill {ink} " + TRI_R, "fill " + BLUE + " rectangle 17,13 19,15"],
    2031: ["fill {ink} " + TRI_R],
    2034: ["stroke {ink} stroke-width 2 fill none circle 11,10 11,4", "stroke {ink} stroke-width 2 line 8,10 14,10"],
    2035: ["stroke {ink} stroke-width 2 fill none circle 11,10 11,4", "stroke {ink} stroke-width 2 line 8,10 14,10",
           "stroke {ink} stroke-width 2 line 11,7 11,13"],
    2012: ["fill {ink} polygon 7,10 15,4 15,16", "fill {ink} rectangle 5,4 6,16"],
    2013: ["fill {ink} polygon 16,10 8,4 8,16", "fill {ink} rectangle 17,4 18,16"],
    2041: ["stroke {ink} fill #FFFFFF rectangle 3,7 20,13", "stroke {ink} line 6,7 6,10", "stroke {ink} line 9,7 9,9",
           "stroke {ink} line 12,7 12,10", "stroke {ink} line 15,7 15,9", "stroke {ink} line 18,7 18,10"],
    2042: ["stroke {ink} line 4,15 19,5", "stroke {ink} line 3,13 5,17", "stroke {ink} line 18,3 20,7"],
    2043: ["stroke {ink} stroke-width 2 line 4,16 19,16", "stroke {ink} stroke-width 2 line 4,16 15,4"],
    2044: ["stroke {ink} fill none rectangle 4,5 19,15"],
    2045: ["fill {ink} polygon 4,13 12,5 19,10 11,17", "fill #FFFFFF polygon 6,13 9,10 13,13 10,15"],
    2046: ["stroke {ink} fill none ellipse 12,10 8,5 0,360"],
    2047: ["stroke {ink} fill none polygon 4,12 9,4 18,6 19,14 10,16"],
    2048: ["stroke {ink} stroke-width 2 line 5,15 16,6", "fill {ink} polygon 19,3 12,5 17,10"],
    2049: ["stroke {ink} fill none rectangle 4,4 19,15", "fill {ink} rectangle 7,7 10,10", "fill " + DIM + " rectangle 11,7 14,10",
           "fill {ink} rectangle 11,11 14,14"],
    2050: ["stroke {ink} fill #FFFFFF rectangle 3,3 20,12", "stroke {ink} fill #FFFFFF polygon 7,12 11,12 6,17",
           "stroke {ink} line 6,6 17,6", "stroke {ink} line 6,9 14,9"],
    # Patient list: a tree of three levels.
    2051: ["stroke {ink} line 5,7 5,16", "stroke {ink} line 5,11 8,11", "stroke {ink} line 5,16 8,16",
           "fill {ink} rectangle 3,3 7,6", "stroke {ink} line 10,4 19,4",
           "fill {ink} rectangle 9,9 12,12", "stroke {ink} line 14,10 19,10",
           "fill {ink} rectangle 9,14 12,17", "stroke {ink} line 14,15 19,15"],
    # Files: a sheet with a folded corner.
    2052: ["stroke {ink} fill #FFFFFF polygon 6,2 14,2 18,6 18,17 6,17", "stroke {ink} fill none polyline 14,2 14,6 18,6",
           "stroke {ink} line 8,9 16,9", "stroke {ink} line 8,12 16,12", "stroke {ink} line 8,15 16,15"],
    # Localizer lines: a scout image crossed by every slice's line, or by the first and last only.
    3405: ["stroke {ink} fill #FFFFFF rectangle 3,2 20,17", "stroke {ink} line 5,5 18,5", "stroke {ink} line 5,8 18,8",
           "stroke {red} line 5,11 18,11", "stroke {ink} line 5,14 18,14"],
    3406: ["stroke {ink} fill #FFFFFF rectangle 3,2 20,17", "stroke {ink} line 5,5 18,5",
           "stroke {ink} line 5,14 18,14"],
    3431: ["fill {ink} polygon 3,7 11,7 7,11"],
    5005: ["stroke {ink} fill #FFFFFF rectangle 4,4 15,15", "stroke {ink} line 7,9 12,9", "stroke {ink} line 9,7 9,12"],
    5006: ["stroke {ink} fill #FFFFFF rectangle 4,4 15,15", "stroke {ink} line 7,9 12,9"],
}
# Icons of one image: id, width, height, primitives.
ICONS = {
    2036: (24, 20, ["stroke {ink} fill #FFFFFF rectangle 4,3 19,16", "stroke {ink} line 11,3 11,16",
                    "stroke {ink} line 4,9 19,9"]),
    2037: (24, 20, ["fill #000000 rectangle 4,4 7,15", "fill #A00000 rectangle 8,4 11,15",
                    "fill #FF8000 rectangle 12,4 15,15", "fill #FFFF80 rectangle 16,4 19,15"]),
    3501: (13, 17, ["stroke {ink} line 1,8 11,8", "fill {ink} polygon 1,8 4,5 4,11", "fill {ink} polygon 11,8 8,5 8,11"]),
    3502: (13, 17, ["stroke {ink} line 6,1 6,15", "fill {ink} polygon 6,1 3,4 9,4", "fill {ink} polygon 6,15 3,12 9,12"]),
    3503: (13, 17, ["stroke {ink} line 2,2 2,14", "fill {ink} polygon 3,8 10,4 10,12"]),
    3504: (13, 17, ["stroke {ink} line 1,2 11,2", "fill {ink} polygon 6,3 2,11 10,11"]),
    6021: (12, 21, ["stroke {ink} fill none rectangle 3,4 8,10", "fill {ink} rectangle 2,10 9,17"]),
    # The browser window's list header: a file, or a folder when the window shows a folder.
    6002: (16, 16, ["stroke {ink} fill #FFFFFF polygon 3,1 10,1 13,4 13,14 3,14",
                    "stroke {ink} fill none polyline 10,1 10,4 13,4"]),
    6004: (16, 16, ["stroke {ink} fill #E8C868 polygon 1,4 6,4 7,5 14,5 14,13 1,13",
                    "stroke {ink} line 1,7 14,7"]),
    # The splitters' grips: a row of raised dots along the bar, horizontal and vertical.
    1998: (27, 6, ["fill #FFFFFF point 1,1", "fill #FFFFFF point 5,1", "fill #FFFFFF point 9,1",
                   "fill #FFFFFF point 13,1", "fill #FFFFFF point 17,1", "fill #FFFFFF point 21,1",
                   "fill #FFFFFF point 25,1", "fill {ink} point 2,2", "fill {ink} point 6,2",
                   "fill {ink} point 10,2", "fill {ink} point 14,2", "fill {ink} point 18,2",
                   "fill {ink} point 22,2", "fill {ink} point 26,2", "fill #FFFFFF point 3,3",
                   "fill #FFFFFF point 7,3", "fill #FFFFFF point 11,3", "fill #FFFFFF point 15,3",
                   "fill #FFFFFF point 19,3", "fill #FFFFFF point 23,3", "fill {ink} point 4,4",
                   "fill {ink} point 8,4", "fill {ink} point 12,4", "fill {ink} point 16,4",
                   "fill {ink} point 20,4", "fill {ink} point 24,4"]),
    1999: (6, 27, ["fill #FFFFFF point 1,1", "fill #FFFFFF point 1,5", "fill #FFFFFF point 1,9",
                   "fill #FFFFFF point 1,13", "fill #FFFFFF point 1,17", "fill #FFFFFF point 1,21",
                   "fill #FFFFFF point 1,25", "fill {ink} point 2,2", "fill {ink} point 2,6",
                   "fill {ink} point 2,10", "fill {ink} point 2,14", "fill {ink} point 2,18",
                   "fill {ink} point 2,22", "fill {ink} point 2,26", "fill #FFFFFF point 3,3",
                   "fill #FFFFFF point 3,7", "fill #FFFFFF point 3,11", "fill #FFFFFF point 3,15",
                   "fill #FFFFFF point 3,19", "fill #FFFFFF point 3,23", "fill {ink} point 4,4",
                   "fill {ink} point 4,8", "fill {ink} point 4,12", "fill {ink} point 4,16",
                   "fill {ink} point 4,20", "fill {ink} point 4,24"]),
    # The query results' check boxes: ticked and not.
    3701: (13, 13, ["stroke {ink} fill #FFFFFF rectangle 0,0 12,12",
                    "stroke {ink} stroke-width 2 fill none polyline 3,6 5,9 10,3"]),
    3702: (13, 13, ["stroke {ink} fill #FFFFFF rectangle 0,0 12,12"]),
}
SIZES = {3431: (15, 18), 5005: (20, 20), 5006: (20, 20)}

# Faces of the five cells: background fill, border (or None), glyph colour.
FACES = [
    ("#FF00FF", None, INK),        # normal
    ("#B8B8B8", "#505050", INK),   # pressed
    ("#FF00FF", None, DIM),        # disabled
    ("#D0D0D0", "#909090", DIM),   # disabled and pressed
    ("#DDE8F6", "#6A8CC0", INK),   # hot
]


def draw_cell(w, h, background, border, ink, primitives):
    args = ["-size", f"{w}x{h}", f"xc:{background}", "+antialias"]
    if border:
        args += ["-fill", "none", "-stroke", border, "-draw", f"rectangle 0,0 {w - 1},{h - 1}"]
    for p in primitives:
        # "{red}" marks a line in the current-slice colour, dimmed with the glyph when disabled.
        red = DIM if ink == DIM else "#C01818"
        args += ["-stroke", "none", "-strokewidth", "1", "-fill", "none",
                 "-draw", p.format(ink=ink, red=red)]
    return args


def cell_drawing(w, h, background, border, ink, primitives):
    red = DIM if ink == DIM else "#C01818"
    parts = []
    if background != "#FF00FF":
        parts.append(f"fill {background} rectangle 0,0 {w - 1},{h - 1}")
    if border:
        parts.append(f"stroke {border} fill none rectangle 0,0 {w - 1},{h - 1}")
    parts += [p.format(ink=ink, red=red) for p in primitives]
    return ";".join(parts)


def write_drawing(lines, out):
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


def run(args, out):
    subprocess.run(["convert"] + args + ["-define", "png:color-type=2", out], check=True)


def main():
    args = sys.argv[1:]
    vectors_only = bool(args) and args[0] == "--vectors-only"
    if vectors_only:
        args = args[1:]
    out_dir = args[0] if args else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "bitmaps")
    # Only the bitmaps named after the folder, when some are: "draw_tool_bitmaps.py DIR 6002 6004".
    only = {int(a) for a in args[1:]}
    for bitmap, primitives in GLYPHS.items():
        if only and bitmap not in only:
            continue
        w, h = SIZES.get(bitmap, (24, 20))
        write_drawing([cell_drawing(w, h, b, e, i, primitives) for b, e, i in FACES],
                      os.path.join(out_dir, f"{bitmap}.mvg"))
        if vectors_only:
            continue
        cells = []
        for k, (background, border, ink) in enumerate(FACES):
            cell = os.path.join(out_dir, f".cell{k}.png")
            run(draw_cell(w, h, background, border, ink, primitives), cell)
            cells.append(cell)
        run(cells + ["+append", "+repage"], os.path.join(out_dir, f"{bitmap}.png"))
        for c in cells:
            os.remove(c)
    for bitmap, (w, h, primitives) in ICONS.items():
        if only and bitmap not in only:
            continue
        write_drawing([cell_drawing(w, h, "#FF00FF", None, INK, primitives)],
                      os.path.join(out_dir, f"{bitmap}.mvg"))
        if not vectors_only:
            run(draw_cell(w, h, "#FF00FF", None, INK, primitives),
                os.path.join(out_dir, f"{bitmap}.png"))


if __name__ == "__main__":
    main()
