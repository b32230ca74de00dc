#!/usr/bin/env python3
"""Writes a JPEG photo that carries camera metadata: python3 scripts/make_exif_jpeg.py OUT.jpg

ImageMagick's convert draws the picture; an APP1 "Exif" segment written here by hand goes in
after the start marker: make and model, date, bits per sample, shutter 1/125 s, f/2.8, ISO 200,
exposure program, flash, focal length, colour space and a GPS position.
"""
import struct
import subprocess
import sys
import tempfile
import os


def ifd(entries, data_at, next_offset=0):
    """An IFD at some offset whose long values go at `data_at`; answers (bytes, data)."""
    out = struct.pack(">H", len(entries))
    data = b""
    for tag, typ, count, value in entries:
        if len(value) <= 4:
            out += struct.pack(">HHI", tag, typ, count) + value.ljust(4, b"\0")
        else:
            out += struct.pack(">HHII", tag, typ, count, data_at + len(data))
            data += value + (b"\0" if len(value) % 2 else b"")
    return out + struct.pack(">I", next_offset), data


def ascii(tag, text):
    v = text.encode() + b"\0"
    return (tag, 2, len(v), v)


def shorts(tag, *values):
    return (tag, 3, len(values), b"".join(struct.pack(">H", v) for v in values))


def rationals(tag, *pairs):
    return (tag, 5, len(pairs), b"".join(struct.pack(">II", n, d) for n, d in pairs))


def tiff_block():
    ifd0_entries = [ascii(0x010F, "NIKON CORPORATION"), ascii(0x0110, "NIKON D70"),
                    shorts(0x0102, 8, 8, 8), rationals(0x011A, (300, 1)),
                    rationals(0x011B, (300, 1)), shorts(0x0128, 2),
                    ascii(0x0132, "2024:03:15 10:22:33"), ascii(0x0131, "Ostrel test photo")]
    exif_entries = [(0x9000, 7, 4, b"0221"), rationals(0x829A, (1, 125)),
                    rationals(0x829D, (28, 10)), shorts(0x8822, 3), shorts(0x8827, 200),
                    ascii(0x9003, "2024:03:15 10:22:33"), shorts(0x9207, 5), shorts(0x9209, 1),
                    rationals(0x920A, (350, 10)), shorts(0xA001, 1)]
    gps_entries = [ascii(0x0001, "N"), rationals(0x0002, (48, 1), (51, 1), (30, 1)),
                   ascii(0x0003, "E"), rationals(0x0004, (2, 1), (17, 1), (40, 1))]
    # Sizes first, then offsets: IFD0 (with the two pointers), its data, the EXIF IFD and its
    # data, the GPS IFD and its data.
    n0 = len(ifd0_entries) + 2
    ifd0_at = 8
    ifd0_size = 2 + 12 * n0 + 4
    _, d0 = ifd(ifd0_entries + [(0x8769, 4, 1, b"\0" * 4), (0x8825, 4, 1, b"\0" * 4)],
                ifd0_at + ifd0_size)
    exif_at = ifd0_at + ifd0_size + len(d0)
    exif_size = 2 + 12 * len(exif_entries) + 4
    e, de = ifd(exif_entries, exif_at + exif_size)
    gps_at = exif_at + exif_size + len(de)
    g, dg = ifd(gps_entries, gps_at + 2 + 12 * len(gps_entries) + 4)
    i0, d0 = ifd(ifd0_entries + [(0x8769, 4, 1, struct.pack(">I", exif_at)),
                                 (0x8825, 4, 1, struct.pack(">I", gps_at))], ifd0_at + ifd0_size)
    return b"MM\0\x2a" + struct.pack(">I", ifd0_at) + i0 + d0 + e + de + g + dg


def main():
    out = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, "plain.jpg")
        subprocess.run(["convert", "-size", "640x480", "gradient:#3070c0-#f0d080",
                        "-fill", "#204020", "-draw", "circle 320,300 320,420",
                        "-quality", "90", "-strip", plain], check=True)
        jpeg = open(plain, "rb").read()
    app1 = b"Exif\0\0" + tiff_block()
    with open(out, "wb") as f:
        f.write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:])


if __name__ == "__main__":
    main()
