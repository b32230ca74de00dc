#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Small files made here (DICOM data sets in every transfer syntax the parser reads, compressed
with DCMTK's dcmcrle, dcmcjpeg and dcmcjpls, OpenJPEG's opj_compress and OpenJPH's ojph_compress; DICOMDIRs, XML texts, PICT data
from ImageMagick), files made by others (pydicom's DICOMDIRs), plus the reproducers of past
findings (files whose description claims far more than their stream holds, Huffman tables whose
codes do not fit their lengths). Run again only to
change the seeds; the test build replays everything under fuzz/corpus.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def element(group, elem, vr, value, big=False, implicit=False):
    if isinstance(value, str):
        value = value.encode("ascii")
        if len(value) % 2:
            value += b"\0" if vr == "UI" else b" "
    e = ">" if big else "<"
    head = struct.pack(e + "HH", group, elem)
    if implicit:
        return head + struct.pack(e + "I", len(value)) + value
    if vr in ("OB", "OW", "OF", "OD", "SQ", "UN", "UT"):
        return head + vr.encode() + b"\0\0" + struct.pack(e + "I", len(value)) + value
    return head + vr.encode() + struct.pack(e + "H", len(value)) + value


def us(group, elem, v, big=False, implicit=False):
    return element(group, elem, "US", struct.pack(">H" if big else "<H", v), big, implicit)


def meta(ts, sop_class="1.2.840.10008.5.1.4.1.1.7"):
    body = element(0x0002, 0x0001, "OB", b"\0\1")
    body += element(0x0002, 0x0002, "UI", sop_class)
    body += element(0x0002, 0x0003, "UI", "1.2.3.4.5")
    body += element(0x0002, 0x0010, "UI", ts)
    return b"\0" * 128 + b"DICM" + element(0x0002, 0x0000, "UL", struct.pack("<I", len(body))) + body


def image_attrs(rows, cols, bits, spp=1, photometric="MONOCHROME2", big=False, implicit=False):
    a = element(0x0008, 0x0060, "CS", "OT", big, implicit)
    a += element(0x0010, 0x0010, "PN", "SEED^PATIENT", big, implicit)
    a += us(0x0028, 0x0002, spp, big, implicit)
    a += element(0x0028, 0x0004, "CS", photometric, big, implicit)
    if spp > 1:
        a += us(0x0028, 0x0006, 0, big, implicit)
    a += us(0x0028, 0x0010, rows, big, implicit) + us(0x0028, 0x0011, cols, big, implicit)
    a += us(0x0028, 0x0100, bits, big, implicit) + us(0x0028, 0x0101, bits, big, implicit)
    a += us(0x0028, 0x0102, bits - 1, big, implicit) + us(0x0028, 0x0103, 0, big, implicit)
    return a


def samples(rows, cols, bits, spp=1):
    out = bytearray()
    for y in range(rows):
        for x in range(cols):
            for s in range(spp):
                v = ((x * 37 + y * 91 + s * 50) * (1 << (bits - 8))) % (1 << bits)
                out += struct.pack("<H", v) if bits > 8 else bytes([v])
    return bytes(out)


def native(ts, rows=8, cols=8, bits=16, spp=1, photometric="MONOCHROME2"):
    big = ts == "1.2.840.10008.1.2.2"
    implicit = ts == "1.2.840.10008.1.2"
    px = samples(rows, cols, bits, spp)
    if big and bits > 8:
        px = b"".join(px[i + 1:i + 2] + px[i:i + 1] for i in range(0, len(px), 2))
    body = image_attrs(rows, cols, bits, spp, photometric, big, implicit)
    body += element(0x7FE0, 0x0010, "OW" if bits > 8 else "OB", px, big, implicit)
    return meta(ts) + body


def deflated(rows=8, cols=8):
    body = image_attrs(rows, cols, 16) + element(0x7FE0, 0x0010, "OW", samples(rows, cols, 16))
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return meta("1.2.840.10008.1.2.1.99") + z.compress(body) + z.flush()


def padded_deflated(noise=64 << 10, inflated=8 << 20, rows=8, cols=8):
    """A deflated data set padded past any ratio check: random bytes, then zeros, in a private
    value, before a small image; it inflates past what a parser keeps in memory."""
    head = element(0x0008, 0x0060, "CS", "OT") + element(0x0009, 0x0010, "LO", "PADDING VENDOR")
    head += struct.pack("<HH", 0x0009, 0x1001) + b"OB\0\0" + struct.pack("<I", inflated)
    tail = image_attrs(rows, cols, 16)[len(element(0x0008, 0x0060, "CS", "OT")):]
    tail += element(0x7FE0, 0x0010, "OW", samples(rows, cols, 16))
    z = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    out = meta("1.2.840.10008.1.2.1.99") + z.compress(head)
    out += z.compress(random.Random(96).randbytes(noise))
    zeros = bytes(1 << 20)
    left = inflated - noise
    while left > 0:
        out += z.compress(zeros[:min(left, len(zeros))])
        left -= min(left, len(zeros))
    return out + z.compress(tail) + z.flush()


def encapsulated(ts, rows, cols, bits, frame, spp=1, photometric="MONOCHROME2"):
    if len(frame) % 2:
        frame += b"\0"
    body = image_attrs(rows, cols, bits, spp, photometric)
    items = struct.pack("<HHI", 0xFFFE, 0xE000, 0)  # empty offset table
    items += struct.pack("<HHI", 0xFFFE, 0xE000, len(frame)) + frame
    items += struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    body += struct.pack("<HH", 0x7FE0, 0x0010) + b"OB\0\0" + struct.pack("<I", 0xFFFFFFFF) + items
    return meta(ts) + body


def first_frame(path):
    """The first fragment of a single-frame encapsulated file written by DCMTK."""
    data = open(path, "rb").read()
    at = data.rfind(b"\xe0\x7f\x10\x00")
    pos = at + 12
    _, _, n = struct.unpack_from("<HHI", data, pos)  # offset table
    pos += 8 + n
    _, _, n = struct.unpack_from("<HHI", data, pos)
    return data[pos + 8:pos + 8 + n]


def dcmtk(tool, args, src, dst):
    subprocess.run([tool] + args + [src, dst], check=True, capture_output=True)
    return first_frame(dst)


def j2k_stream(tmp, rows, cols, bits):
    pgm = os.path.join(tmp, "in.pgm")
    with open(pgm, "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (cols, rows, (1 << bits) - 1))
        px = samples(rows, cols, bits)
        if bits > 8:
            px = b"".join(px[i + 1:i + 2] + px[i:i + 1] for i in range(0, len(px), 2))
        f.write(px)
    out = os.path.join(tmp, "out.j2k")
    subprocess.run(["opj_compress", "-n", "3", "-i", pgm, "-o", out], check=True, capture_output=True)
    return open(out, "rb").read()


def pnm(tmp, rows, cols, bits, spp):
    """A PGM or PPM file of the seed samples (16-bit ones big-endian), as ojph_compress reads."""
    path = os.path.join(tmp, "in.pgm" if spp == 1 else "in.ppm")
    px = samples(rows, cols, bits, spp)
    if bits > 8:
        px = b"".join(px[i + 1:i + 2] + px[i:i + 1] for i in range(0, len(px), 2))
    with open(path, "wb") as f:
        f.write(b"P%d\n%d %d\n%d\n" % (5 if spp == 1 else 6, cols, rows, (1 << bits) - 1) + px)
    return path


def htj2k_stream(tmp, rows, cols, bits, spp=1, lossy=False):
    out = os.path.join(tmp, "out.j2c")
    args = ["ojph_compress", "-i", pnm(tmp, rows, cols, bits, spp), "-o", out, "-num_decomps", "2"]
    args += ["-reversible", "false", "-qstep", "0.01"] if lossy else ["-reversible", "true"]
    subprocess.run(args, check=True, capture_output=True)
    return open(out, "rb").read()


def jpegls_htj2k_seeds(target):
    """JPEG-LS frames made by dcmcjpls (lossless in each interleave mode, near-lossless) and HTJ2K
    codestreams made by ojph_compress, as DICOM files for the parser's target and as bare frames
    behind the byte that picks their kind for the frame target; and a file of 16384 x 16384 whose
    JPEG-LS frame header agrees but whose stream holds a few bytes."""
    dicom_seeds, frame_seeds = {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        grey = os.path.join(tmp, "grey.dcm")
        rgb = os.path.join(tmp, "rgb.dcm")
        open(grey, "wb").write(native("1.2.840.10008.1.2.1", 16, 16, 16))
        open(rgb, "wb").write(native("1.2.840.10008.1.2.1", 16, 16, 8, 3, "RGB"))
        ls16 = dcmtk("dcmcjpls", ["+el"], grey, os.path.join(tmp, "ls.dcm"))
        near16 = dcmtk("dcmcjpls", ["+en", "+md", "2"], grey, os.path.join(tmp, "near.dcm"))
        ls_rgb = {mode: dcmtk("dcmcjpls", ["+el", "+i" + mode], rgb, os.path.join(tmp, "lsc.dcm"))
                  for mode in ("n", "l", "s")}
        ht16 = htj2k_stream(tmp, 16, 16, 16)
        ht_rgb = htj2k_stream(tmp, 16, 16, 8, 3, lossy=True)
    dicom_seeds["seed-jpegls.dcm"] = encapsulated("1.2.840.10008.1.2.4.80", 16, 16, 16, ls16)
    dicom_seeds["seed-jpegls-near.dcm"] = encapsulated("1.2.840.10008.1.2.4.81", 16, 16, 16, near16)
    dicom_seeds["seed-jpegls-rgb.dcm"] = encapsulated("1.2.840.10008.1.2.4.80", 16, 16, 8,
                                                      ls_rgb["n"], 3, "RGB")
    dicom_seeds["seed-htj2k.dcm"] = encapsulated("1.2.840.10008.1.2.4.201", 16, 16, 16, ht16)
    dicom_seeds["seed-htj2k-rgb.dcm"] = encapsulated("1.2.840.10008.1.2.4.203", 16, 16, 8, ht_rgb,
                                                     3, "RGB")
    huge = bytearray(ls16)
    sof = huge.find(b"\xff\xf7")
    struct.pack_into(">HH", huge, sof + 5, 16384, 16384)
    dicom_seeds["repro-huge-jpegls.dcm"] = encapsulated("1.2.840.10008.1.2.4.80", 16384, 16384, 16,
                                                        bytes(huge))
    for name, data in dicom_seeds.items():
        open(os.path.join(target, name), "wb").write(data)

    # The kind byte: 1 HTJ2K (else JPEG-LS), 2 three components, 4 two-byte samples; 0 in its
    # higher bits: 16 x 16.
    frame_seeds["seed-jpegls-grey16"] = bytes([4]) + ls16
    frame_seeds["seed-jpegls-near-grey16"] = bytes([4]) + near16
    for mode, stream in ls_rgb.items():
        frame_seeds["seed-jpegls-rgb8-interleave-" + mode] = bytes([2]) + stream
    frame_seeds["seed-htj2k-grey16"] = bytes([5]) + ht16
    frame_seeds["seed-htj2k-rgb8-lossy"] = bytes([3]) + ht_rgb
    frame_seeds["seed-jpegls-grey16-cut"] = bytes([4]) + ls16[:len(ls16) * 2 // 3]
    frame_seeds["seed-htj2k-grey16-cut"] = bytes([5]) + ht16[:len(ht16) * 2 // 3]
    frames = os.path.join(CORPUS, "jpegls_htj2k_frame_fuzz")
    os.makedirs(frames, exist_ok=True)
    for name, data in frame_seeds.items():
        open(os.path.join(frames, name), "wb").write(data)


def anonymize_seeds():
    """Data sets for the anonymized copy: values to overwrite at the top, two sequences down and
    in a private group, in each byte order, and one with trailing padding after the pixels."""
    target = os.path.join(CORPUS, "anonymize_copy_fuzz")
    os.makedirs(target, exist_ok=True)
    for name, ts in (("implicit-le", "1.2.840.10008.1.2"), ("explicit-le", "1.2.840.10008.1.2.1"),
                     ("explicit-be", "1.2.840.10008.1.2.2")):
        big = ts == "1.2.840.10008.1.2.2"
        implicit = ts == "1.2.840.10008.1.2"
        e = ">" if big else "<"
        def undefined_sq(group, elem, items):
            head = struct.pack(e + "HH", group, elem)
            head += struct.pack(e + "I", 0xFFFFFFFF) if implicit else \
                b"SQ\0\0" + struct.pack(e + "I", 0xFFFFFFFF)
            body = b"".join(struct.pack(e + "HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + item +
                            struct.pack(e + "HHI", 0xFFFE, 0xE00D, 0) for item in items)
            return head + body + struct.pack(e + "HHI", 0xFFFE, 0xE0DD, 0)
        inner = element(0x0010, 0x0010, "PN", "DEEP^NAME", big, implicit)
        nested = undefined_sq(0x0008, 0x1140, [undefined_sq(0x0040, 0x0275, [inner])])
        body = element(0x0008, 0x0020, "DA", "19620315", big, implicit) + nested + \
            element(0x0009, 0x0010, "LO", "ACME", big, implicit) + \
            element(0x0009, 0x1001, "LO", "PRIVATE VALUE", big, implicit) + \
            element(0x0010, 0x1010, "AS", "045Y", big, implicit)
        data = meta(ts) + body + image_attrs(8, 8, 16, big=big, implicit=implicit) + \
            element(0x7FE0, 0x0010, "OW", samples(8, 8, 16), big, implicit)
        open(os.path.join(target, "seed-nested-" + name + ".dcm"), "wb").write(data)
        if name == "explicit-le":
            padded = data + element(0xFFFC, 0xFFFC, "OB", b"\0" * 8, big, implicit)
            open(os.path.join(target, "seed-trailing-padding.dcm"), "wb").write(padded)
    anonymize_more_seeds(target)


def anonymize_more_seeds(target):
    """Encapsulated pixel data followed by elements; a private sequence whose VR nothing tells
    (implicit VR, undefined length); Patient IDs in sequences and items of defined length under
    a group length; a stray byte after the last element; a deflated data set, and one padded
    past any ratio check."""
    # RLE: a header of one segment, then the segment (a literal run of 4 bytes).
    rle = struct.pack("<16I", 1, 64, *([0] * 14)) + bytes([3, 1, 2, 3, 4, 0x80])
    data = encapsulated("1.2.840.10008.1.2.5", 2, 2, 8, rle)
    data += element(0x0040, 0x0254, "LO", "AFTER THE PIXELS")
    data += element(0x0043, 0x0010, "LO", "VENDOR") + element(0x0043, 0x1001, "LO", "PRIVATE AFTER")
    open(os.path.join(target, "seed-encapsulated-trailer.dcm"), "wb").write(data)

    inner = element(0x0010, 0x0010, "PN", "HIDDEN^NAME", implicit=True)
    inner += element(0x0009, 0x1002, "LO", "VENDOR NOTE", implicit=True)
    private = struct.pack("<HHI", 0x0009, 0x1001, 0xFFFFFFFF)
    private += struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + inner
    private += struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    body = element(0x0008, 0x0060, "CS", "OT", implicit=True)
    body += element(0x0009, 0x0010, "LO", "ACME", implicit=True) + private
    body += element(0x0010, 0x0010, "PN", "TOP^NAME", implicit=True)
    body += element(0x7FE0, 0x0010, "OW", samples(2, 2, 16), implicit=True)
    open(os.path.join(target, "seed-implicit-private-sequence.dcm"), "wb").write(
        meta("1.2.840.10008.1.2") + body)

    def defined_sq(group, elem, item):
        wrapped = struct.pack("<HHI", 0xFFFE, 0xE000, len(item)) + item
        return struct.pack("<HH", group, elem) + b"SQ\0\0" + struct.pack("<I", len(wrapped)) + wrapped
    group = element(0x0010, 0x0010, "PN", "ID^HOLDER") + element(0x0010, 0x0020, "LO", "A-1")
    group += defined_sq(0x0010, 0x1002, element(0x0010, 0x0020, "LO", "OTHER-ID-0000000042"))
    body = element(0x0008, 0x0060, "CS", "OT")
    body += defined_sq(0x0008, 0x1120, element(0x0010, 0x0020, "LO", "A-1"))
    body += element(0x0010, 0x0000, "UL", struct.pack("<I", len(group))) + group
    body += us(0x0028, 0x0010, 2) + us(0x0028, 0x0011, 2) + element(0x7FE0, 0x0010, "OB", b"\1\2\3\4")
    open(os.path.join(target, "seed-patient-ids.dcm"), "wb").write(
        meta("1.2.840.10008.1.2.1") + body)

    open(os.path.join(target, "seed-stray-byte.dcm"), "wb").write(
        native("1.2.840.10008.1.2.1", 2, 2, 16) + b"\x7f")
    open(os.path.join(target, "seed-deflated.dcm"), "wb").write(deflated(2, 2))
    open(os.path.join(target, "repro-padded-deflate.dcm"), "wb").write(padded_deflated())


def main():
    target = os.path.join(CORPUS, "dicom_parser_fuzz")
    os.makedirs(target, exist_ok=True)
    seeds = {}
    for name, ts in (("implicit-le", "1.2.840.10008.1.2"), ("explicit-le", "1.2.840.10008.1.2.1"),
                     ("explicit-be", "1.2.840.10008.1.2.2")):
        seeds["seed-native-" + name + ".dcm"] = native(ts)
    seeds["seed-native-rgb8.dcm"] = native("1.2.840.10008.1.2.1", 4, 4, 8, 3, "RGB")
    seeds["seed-deflated.dcm"] = deflated()
    seeds["repro-padded-deflate.dcm"] = padded_deflated()
    with tempfile.TemporaryDirectory() as tmp:
        src16 = os.path.join(tmp, "in16.dcm")
        src8 = os.path.join(tmp, "in8.dcm")
        open(src16, "wb").write(native("1.2.840.10008.1.2.1", 16, 16, 16))
        open(src8, "wb").write(native("1.2.840.10008.1.2.1", 16, 16, 8))
        rle = dcmtk("dcmcrle", [], src16, os.path.join(tmp, "rle.dcm"))
        lossless = dcmtk("dcmcjpeg", ["--encode-lossless-sv1"], src16, os.path.join(tmp, "ll.dcm"))
        baseline = dcmtk("dcmcjpeg", ["--encode-baseline"], src8, os.path.join(tmp, "bl.dcm"))
        j2k = j2k_stream(tmp, 16, 16, 16)
    seeds["seed-rle.dcm"] = encapsulated("1.2.840.10008.1.2.5", 16, 16, 16, rle)
    seeds["seed-jpeg-lossless.dcm"] = encapsulated("1.2.840.10008.1.2.4.70", 16, 16, 16, lossless)
    seeds["seed-jpeg-baseline.dcm"] = encapsulated("1.2.840.10008.1.2.4.50", 16, 16, 8, baseline)
    seeds["seed-j2k-lossless.dcm"] = encapsulated("1.2.840.10008.1.2.4.90", 16, 16, 16, j2k)

    # Reproducers: descriptions of 16384 x 16384 whose streams hold a few bytes.
    side = 16384
    agreeing = bytearray(lossless)
    sof = agreeing.find(b"\xff\xc3")
    struct.pack_into(">HH", agreeing, sof + 5, side, side)
    tiles = bytearray(j2k)
    siz = tiles.find(b"\xff\x51") + 2
    struct.pack_into(">II", tiles, siz + 4, side, side)
    struct.pack_into(">II", tiles, siz + 20, 65, 65)
    seeds["repro-huge-rle.dcm"] = encapsulated("1.2.840.10008.1.2.5", side, side, 16, rle)
    seeds["repro-huge-jpeg-lossless.dcm"] = encapsulated("1.2.840.10008.1.2.4.70", side, side, 16,
                                                          bytes(agreeing))
    seeds["repro-huge-j2k.dcm"] = encapsulated("1.2.840.10008.1.2.4.90", side, side, 16, j2k)
    seeds["repro-j2k-many-tiles.dcm"] = encapsulated("1.2.840.10008.1.2.4.90", side, side, 16,
                                                      bytes(tiles))
    for name, data in seeds.items():
        open(os.path.join(target, name), "wb").write(data)
    jpegls_htj2k_seeds(target)

    # JPEG frames of 16 x 16: each stream alone, one behind the other, one cut inside its scan.
    target = os.path.join(CORPUS, "jpeg_frame_fuzz")
    os.makedirs(target, exist_ok=True)
    frames = {"seed-lossless16": lossless, "seed-baseline8": baseline,
              "seed-lossless16-then-baseline8": lossless + baseline,
              "seed-lossless16-cut": lossless[:len(lossless) * 2 // 3]}
    for name, data in frames.items():
        open(os.path.join(target, name), "wb").write(data)

    # Atom containers: an empty one and one with a child holding data.
    target = os.path.join(CORPUS, "atom_container_fuzz")
    os.makedirs(target, exist_ok=True)
    def atom(type_, id_, data=b"", children=b"", count=0):
        return struct.pack(">I4sIHHI", 20 + len(data) + len(children), type_, id_, 0, count, 0) + \
            data + children
    empty = b"\0" * 10 + struct.pack(">H", 0) + atom(b"sean", 1)
    child = atom(b"abcd", 1, b"hello!")
    filled = b"\0" * 10 + struct.pack(">H", 0) + atom(b"sean", 1, children=child, count=1)
    open(os.path.join(target, "seed-empty"), "wb").write(empty)
    open(os.path.join(target, "seed-one-child"), "wb").write(filled)

    # Hand-over requests: the same-program check, a working folder and paths, back to back.
    target = os.path.join(CORPUS, "handover_request_fuzz")
    os.makedirs(target, exist_ok=True)
    def request(code, data):
        return struct.pack("<II", code, len(data)) + data
    same = b"/usr/bin/ostrel-viewer".ljust(260, b"\0")
    stream = request(31002, same) + request(31000, b"") + request(31003, b"/home/u\0") + \
        request(31001, b"a.dcm \"b c.dcm\"\0")
    open(os.path.join(target, "seed-hand-over"), "wb").write(stream)
    query_response_seeds()
    anonymize_seeds()
    image_metadata_seeds()
    crafted_table_seeds()
    record_bomb_seeds()
    after_pixel_data_seeds()
    dicomdir_seeds()
    charset_seeds()
    xml_document_seeds()
    pict_seeds()
    return 0


def lossless_stream_with_table(counts, side=16):
    """A lossless JPEG frame of side x side 8-bit samples whose one Huffman table holds counts[i]
    codes of length i + 1 (symbols 0, 1, 2, ... round 0..16), then coded data."""
    counts = list(counts) + [0] * (16 - len(counts))
    total = sum(counts)
    s = b"\xff\xd8" + b"\xff\xc3" + struct.pack(">HBHHBBBB", 11, 8, side, side, 1, 1, 0x11, 0)
    s += b"\xff\xc4" + struct.pack(">HB", 19 + total, 0) + bytes(counts)
    s += bytes(i % 17 for i in range(total))
    s += b"\xff\xda" + struct.pack(">HBBBBBB", 8, 1, 1, 0, 1, 0, 0)
    s += bytes((0x35 + i) % 256 for i in range(200)) + b"\xff\xd9"
    return s


def record_bomb_seeds():
    """Data sets of empty records, deflated: a hundred thousand empty items of one private
    sequence, and as many empty private elements. A few hundred bytes each, they inflate to less
    than the target's spool holds and make more records than its budget allows (the
    reproducers of 47 million of either, which inflate past the spool, are beside them)."""
    target = os.path.join(CORPUS, "dicom_parser_fuzz")
    os.makedirs(target, exist_ok=True)
    count = 100000
    head = element(0x0008, 0x0060, "CS", "OT") + element(0x0009, 0x0010, "LO", "BOMB VENDOR")
    items = struct.pack("<HH", 0x0009, 0x1020) + b"SQ\0\0" + struct.pack("<I", 0xFFFFFFFF)
    items += struct.pack("<HHI", 0xFFFE, 0xE000, 0) * count
    items += struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    elements = (struct.pack("<HH", 0x0009, 0x1030) + b"LO" + struct.pack("<H", 0)) * count
    tail = image_attrs(8, 8, 8)[len(element(0x0008, 0x0060, "CS", "OT")):]
    tail += element(0x7FE0, 0x0010, "OB", samples(8, 8, 8))
    for name, bomb in (("items", items), ("elements", elements)):
        z = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
        data = meta("1.2.840.10008.1.2.1.99") + z.compress(head + bomb + tail) + z.flush()
        open(os.path.join(target, "repro-record-bomb-100k-empty-" + name + ".dcm"), "wb").write(data)


def crafted_table_seeds():
    """Reproducers of tables whose codes do not fit their lengths: more codes of length 1, 8 or
    12 than fit made the lossless decoder write past its look-up tables. As frames alone and
    wrapped in DICOM files."""
    tables = {"length-1": [3], "length-8": [1, 0, 0, 0, 0, 0, 0, 129],
              "length-12": [1] * 11 + [3]}
    for name, counts in tables.items():
        stream = lossless_stream_with_table(counts)
        target = os.path.join(CORPUS, "jpeg_frame_fuzz")
        os.makedirs(target, exist_ok=True)
        open(os.path.join(target, "repro-oversubscribed-" + name), "wb").write(stream)
        target = os.path.join(CORPUS, "dicom_parser_fuzz")
        os.makedirs(target, exist_ok=True)
        data = encapsulated("1.2.840.10008.1.2.4.70", 16, 16, 8, stream)
        open(os.path.join(target, "repro-oversubscribed-" + name + ".dcm"), "wb").write(data)


def after_pixel_data_seeds():
    """Elements after the pixel data: a private block, a Digital Signatures Sequence and the
    trailing padding after native pixels in each encoding and after fragments with and without
    a table of offsets; then what ends that walk: a length beyond the data, a sequence that
    never ends, an offset table that leads nowhere, zeros."""
    target = os.path.join(CORPUS, "dicom_parser_fuzz")
    os.makedirs(target, exist_ok=True)

    def undefined(group, elem, vr, big=False, implicit=False):
        e = ">" if big else "<"
        head = struct.pack(e + "HH", group, elem)
        if implicit:
            return head + struct.pack(e + "I", 0xFFFFFFFF)
        return head + vr.encode() + b"\0\0" + struct.pack(e + "I", 0xFFFFFFFF)

    def item(body, big=False, length=None):
        e = ">" if big else "<"
        n = 0xFFFFFFFF if length is None else length
        return struct.pack(e + "HHI", 0xFFFE, 0xE000, n) + body

    def delimiter(elem, big=False):
        return struct.pack((">" if big else "<") + "HHI", 0xFFFE, elem, 0)

    def trailer(big=False, implicit=False):
        t = element(0x7FE1, 0x0010, "LO", "OSTREL TRAILER", big, implicit)
        t += element(0x7FE1, 0x1001, "OB", b"\1\2\3\4", big, implicit)
        signature = us(0x0400, 0x0005, 7, big, implicit)
        signature += element(0x0400, 0x0015, "CS", "RIPEMD160", big, implicit)
        t += undefined(0xFFFA, 0xFFFA, "SQ", big, implicit)
        t += item(signature + delimiter(0xE00D, big), big) + delimiter(0xE0DD, big)
        t += element(0xFFFC, 0xFFFC, "OB", b"\0" * 32, big, implicit)
        return t

    seeds = {}
    for name, ts in (("implicit-le", "1.2.840.10008.1.2"), ("explicit-le", "1.2.840.10008.1.2.1"),
                     ("explicit-be", "1.2.840.10008.1.2.2")):
        big = ts == "1.2.840.10008.1.2.2"
        implicit = ts == "1.2.840.10008.1.2"
        seeds["seed-after-pixels-native-" + name + ".dcm"] = native(ts) + trailer(big, implicit)
    frame = bytes(range(64))
    rle = encapsulated("1.2.840.10008.1.2.5", 8, 8, 8, frame)
    seeds["seed-after-pixels-fragments.dcm"] = rle + trailer()
    # Two frames with a table of offsets, the second frame in two fragments.
    body = image_attrs(8, 8, 8) + element(0x0028, 0x0008, "IS", "2")
    items = item(struct.pack("<II", 0, 8 + len(frame)), length=8)
    items += item(frame, length=len(frame)) + item(frame[:32], length=32)
    items += item(frame[32:], length=32) + delimiter(0xE0DD)
    table = meta("1.2.840.10008.1.2.5") + body + undefined(0x7FE0, 0x0010, "OB") + items
    seeds["seed-after-pixels-offset-table.dcm"] = table + trailer()
    # The table leads past the data: the fragments are walked from the first.
    wrong = table.replace(struct.pack("<II", 0, 8 + len(frame)), struct.pack("<II", 0, 0x7FFFFFF0))
    seeds["seed-after-pixels-offset-table-nowhere.dcm"] = wrong + trailer()
    plain = native("1.2.840.10008.1.2.1")
    seeds["repro-after-pixels-length-beyond.dcm"] = (
        plain + element(0x7FE1, 0x0010, "LO", "OSTREL TRAILER") +
        struct.pack("<HH", 0x7FE1, 0x1001) + b"OB\0\0" + struct.pack("<I", 0xFFFFFFF0) + b"\1\2")
    seeds["repro-after-pixels-endless-sequence.dcm"] = (
        plain + undefined(0xFFFA, 0xFFFA, "SQ") + item(us(0x0400, 0x0005, 7)))
    seeds["repro-after-pixels-zeros.dcm"] = plain + b"\0" * 300
    for name, data in seeds.items():
        open(os.path.join(target, name), "wb").write(data)


def dicomdir(records):
    """A DICOMDIR in explicit little endian. records: (type, parent index or -1, file ID
    components, [(group, element, vr, value)]), in sequence order; each record's next offset names
    the next record with the same parent and its lower-level offset the first record below it."""
    out = bytearray(meta("1.2.840.10008.1.2.1", "1.2.840.10008.1.3.10"))
    out += element(0x0004, 0x1130, "CS", "")
    first_root = len(out) + 8
    out += element(0x0004, 0x1200, "UL", struct.pack("<I", 0))
    last_root = len(out) + 8
    out += element(0x0004, 0x1202, "UL", struct.pack("<I", 0))
    out += element(0x0004, 0x1212, "US", struct.pack("<H", 0))
    out += struct.pack("<HH", 0x0004, 0x1220) + b"SQ\0\0"
    seq_length = len(out)
    out += struct.pack("<I", 0)
    item_at, next_at, lower_at = [], [], []
    for kind, parent, file_id, values in records:
        item_at.append(len(out))
        body = bytearray()
        next_at.append(len(out) + 8 + len(body) + 8)
        body += element(0x0004, 0x1400, "UL", struct.pack("<I", 0))
        body += element(0x0004, 0x1410, "US", struct.pack("<H", 0xFFFF))
        lower_at.append(len(out) + 8 + len(body) + 8)
        body += element(0x0004, 0x1420, "UL", struct.pack("<I", 0))
        body += element(0x0004, 0x1430, "CS", kind)
        if file_id:
            body += element(0x0004, 0x1500, "CS", "\\".join(file_id))
        for group, elem, vr, value in sorted(values):
            body += element(group, elem, vr, value)
        out += struct.pack("<HHI", 0xFFFE, 0xE000, len(body)) + body
    struct.pack_into("<I", out, seq_length, len(out) - seq_length - 4)
    last_of = {}
    for i, (_, parent, _, _) in enumerate(records):
        if parent in last_of:
            struct.pack_into("<I", out, next_at[last_of[parent]], item_at[i])
        elif parent < 0:
            struct.pack_into("<I", out, first_root, item_at[i])
        else:
            struct.pack_into("<I", out, lower_at[parent], item_at[i])
        last_of[parent] = i
        if parent < 0:
            struct.pack_into("<I", out, last_root, item_at[i])
    return bytes(out)


def dicomdir_seeds():
    """DICOMDIRs for the directory load: pydicom's dicomdirtests (MIT-licensed test files of the
    python3-pydicom package: explicit, implicit and big endian, records reordered, without
    offsets, without patients, empty), and our own over the images the target writes beside
    them (DIR1/IMG1 to IMG3, IMG4): well formed, records below records that cannot hold them,
    many records naming one file, records that lead out of the medium through its links, chains
    that lead back to themselves."""
    target = os.path.join(CORPUS, "dicomdir_load_fuzz")
    os.makedirs(target, exist_ok=True)
    pydicom_dirs = "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests"
    for name in ("DICOMDIR", "DICOMDIR-bigEnd", "DICOMDIR-empty.dcm", "DICOMDIR-implicit",
                 "DICOMDIR-nooffset", "DICOMDIR-nopatient", "DICOMDIR-reordered",
                 "TINY_ALPHA/DICOMDIR"):
        source = os.path.join(pydicom_dirs, name)
        if os.path.exists(source):
            seed = "seed-pydicom-" + name.replace("/", "-")
            open(os.path.join(target, seed), "wb").write(open(source, "rb").read())

    def patient(parent):
        return ("PATIENT", parent, [], [(0x0010, 0x0010, "PN", "FUZZ^PATIENT"),
                                        (0x0010, 0x0020, "LO", "F1")])
    def study(parent):
        return ("STUDY", parent, [], [(0x0008, 0x0020, "DA", "20240101"),
                                      (0x0020, 0x000D, "UI", "1.2.3.1")])
    def series(parent):
        return ("SERIES", parent, [], [(0x0008, 0x0060, "CS", "CT"),
                                       (0x0020, 0x000E, "UI", "1.2.3.1.1"),
                                       (0x0020, 0x0011, "IS", "1")])
    def image(parent, file_id, n):
        return ("IMAGE", parent, file_id, [(0x0020, 0x0013, "IS", str(n))])
    base = [patient(-1), study(0), series(1)]
    seeds = {
        "seed-well-formed": base + [image(2, ["DIR1", "IMG%d" % n], n) for n in (1, 2, 3)] +
                            [image(2, ["IMG4"], 4)],
        "seed-image-below-patient": base + [image(2, ["DIR1", "IMG1"], 1),
                                            image(0, ["DIR1", "IMG2"], 2)],
        "seed-patient-below-series": base + [image(2, ["DIR1", "IMG1"], 1), patient(2), study(4),
                                             series(5), image(6, ["DIR1", "IMG2"], 2)],
        "seed-study-at-the-top": [study(-1), series(0), image(1, ["DIR1", "IMG1"], 1)],
        "seed-one-file-many-records": base + [image(2, ["DIR1", "IMG1"], 1)] * 50,
        # Through the medium's links out of its folder, up its tree and by ".." components.
        "seed-records-that-lead-out": base + [
            image(2, ["DIR1", "IMG1"], 1), image(2, ["LINKDIR", "IMG5"], 5),
            image(2, ["DIR1", "IMG5"], 6), image(2, ["UP", "IMG4"], 7),
            image(2, ["..", "IMG4"], 8), image(2, ["DIR1", "..", "..", "IMG4"], 9),
            image(2, ["UP", "UP", "UP", "etc", "passwd"], 10)],
    }
    for name, records in seeds.items():
        open(os.path.join(target, name), "wb").write(dicomdir(records))
    # A series whose lower-level offset names the series itself, and a patient whose next record
    # is itself.
    data = bytearray(dicomdir(base + [image(2, ["DIR1", "IMG1"], 1)]))
    items = [i for i in range(len(data) - 4) if data[i:i + 4] == b"\xfe\xff\x00\xe0"]
    series_item, patient_item = items[2], items[0]
    lower = data.find(b"\x04\x00\x20\x14UL", series_item)
    struct.pack_into("<I", data, lower + 8, series_item)
    nxt = data.find(b"\x04\x00\x00\x14UL", patient_item)
    struct.pack_into("<I", data, nxt + 8, patient_item)
    open(os.path.join(target, "seed-records-that-lead-back"), "wb").write(bytes(data))


def xml_document_seeds():
    """XML texts for the document model: the annotation layout seeds (a layout of every entry
    kind, and one whose document type defines entities, which is refused), a colour table as
    attributes of elements and as its own ".lut" text, and one of every other kind of node."""
    target = os.path.join(CORPUS, "xml_document_fuzz")
    os.makedirs(target, exist_ok=True)
    layouts = os.path.join(CORPUS, "annotation_layout_fuzz")
    for name in ("seed-layout.xml", "seed-entities.xml"):
        open(os.path.join(target, name), "wb").write(open(os.path.join(layouts, name), "rb").read())
    ramp = "".join('  <entry index="%d" red="%d" green="%d" blue="%d"/>\n' %
                   (i, min(255, 3 * i), max(0, 2 * i - 255), max(0, 4 * i - 765))
                   for i in range(0, 256, 32))
    table = ('<?xml version="1.0" encoding="UTF-8"?>\n<colortable name="Hot Iron" '
             'entries="256">\n' + ramp + '</colortable>\n')
    open(os.path.join(target, "seed-colour-table.xml"), "w").write(table)
    lut = "* Hot Iron\rN Hot Iron\r" + "".join(
        "S %d %d %d %d\r" % (i, min(255, 3 * i), max(0, 2 * i - 255), max(0, 4 * i - 765))
        for i in range(0, 256, 32))
    open(os.path.join(target, "seed-colour-table.lut"), "w").write(lut)
    nodes = ('<?xml version="1.0"?>\n<?viewer mode="test"?>\n<!-- a comment -->\n'
             '<root name="r" empty="">\n  <a name="x">text &amp; &lt;more&gt; &#233;&#x4E2D;</a>\n'
             '  <b><![CDATA[<not> & markup]]></b>\n  <c name=\'single\'/>\n'
             '  <d>caf\u00e9</d>\n  <root name="inner"><root/></root>\n</root>\n')
    open(os.path.join(target, "seed-every-node.xml"), "w", encoding="utf-8").write(nodes)


def pict_seeds():
    """PICT data as ImageMagick writes it (its 512-byte file header dropped): direct colour,
    an indexed picture with its colour table, and a one-bit picture."""
    target = os.path.join(CORPUS, "pict_scanner_fuzz")
    os.makedirs(target, exist_ok=True)
    pictures = {"seed-direct": ["-size", "16x12", "gradient:red-blue"],
                "seed-indexed": ["-size", "16x12", "gradient:", "-colors", "16", "-type",
                                 "Palette"],
                "seed-bitmap": ["-size", "20x9", "pattern:checkerboard", "-monochrome"]}
    with tempfile.TemporaryDirectory() as tmp:
        for name, args in pictures.items():
            out = os.path.join(tmp, name + ".pict")
            subprocess.run(["convert"] + args + ["PICT:" + out], check=True, capture_output=True)
            open(os.path.join(target, name), "wb").write(open(out, "rb").read()[512:])


def query_response_seeds():
    """Query responses as findscu writes them: with a meta header, and a bare data set."""
    target = os.path.join(CORPUS, "query_response_fuzz")
    os.makedirs(target, exist_ok=True)
    body = element(0x0008, 0x0005, "CS", "ISO_IR 100")
    body += element(0x0008, 0x0020, "DA", "20240315")
    body += element(0x0008, 0x0052, "CS", "STUDY")
    body += element(0x0008, 0x0061, "CS", "CT\\MR")
    body += element(0x0008, 0x1030, "LO", "CHEST")
    body += element(0x0010, 0x0010, "PN", b"M\xfcller^J\xfcrgen ")
    body += element(0x0010, 0x0020, "LO", "P1")
    body += element(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7433.53.1")
    body += element(0x0020, 0x1204, "IS", "12")
    body += element(0x0020, 0x1208, "IS", "5")
    open(os.path.join(target, "seed-response.dcm"), "wb").write(meta("1.2.840.10008.1.2.1") + body)
    open(os.path.join(target, "seed-bare-dataset"), "wb").write(body)
    # An answer in Japanese, its groups switched by ISO 2022 escape sequences.
    body = element(0x0008, 0x0005, "CS", "\\ISO 2022 IR 87")
    body += element(0x0008, 0x0052, "CS", "STUDY")
    body += element(0x0010, 0x0010, "PN",
                    b"Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^"
                    b"\x1b$B$?$m$&\x1b(B ")
    body += element(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7433.53.2")
    open(os.path.join(target, "seed-response-iso2022.dcm"), "wb").write(
        meta("1.2.840.10008.1.2.1") + body)


def charset_seeds():
    """Texts in other character sets: pydicom's character set files (MIT-licensed test files of
    the python3-pydicom package: Japanese with ISO 2022 escapes, Korean, GB18030, items with a
    set of their own) for the parser, and values of every kind for the decoder alone (a line
    with Specific Character Set, a byte whose low bit says person name, the value)."""
    target = os.path.join(CORPUS, "dicom_parser_fuzz")
    pydicom_charsets = "/usr/lib/python3/dist-packages/pydicom/data/charset_files"
    for name in ("chrH32.dcm", "chrI2.dcm", "chrX2.dcm", "chrSQEncoding.dcm",
                 "chrFrenMulti.dcm"):
        source = os.path.join(pydicom_charsets, name)
        if os.path.exists(source):
            open(os.path.join(target, "seed-pydicom-" + name), "wb").write(
                open(source, "rb").read())
    target = os.path.join(CORPUS, "character_set_fuzz")
    os.makedirs(target, exist_ok=True)
    values = {
        "latin1": (b"ISO_IR 100", True, b"Buc^J\xe9r\xf4me"),
        "japanese": (b"ISO 2022 IR 13\\ISO 2022 IR 87", True,
                     b"\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J="
                     b"\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J"),
        "jisx0212": (b"\\ISO 2022 IR 159", False, b"\x1b$(D0!0\"\x1b(B"),
        "korean": (b"\\ISO 2022 IR 149", True,
                   b"Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7"),
        "chinese": (b"\\ISO 2022 IR 58", True, b"Wang^XiaoDong=\x1b$)A\xcd\xf5^\x1b$)A\xd0\xa1"),
        "gb18030": (b"GB18030", False, b"\xcd\xf5\x95\x32\x83\x37"),
        "gbk": (b"GBK", False, b"\x81\\"),
        "utf8": (b"ISO_IR 192", True, b"Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f="),
        "greek-extension": (b"ISO 2022 IR 100\\ISO 2022 IR 126", False,
                            b"J\xe9r\xf4me \x1b-F\xc4\xe9\xef\r\n\xe9"),
        "thai": (b"ISO_IR 166", False, b"\xca\xc7\xd1\xca\xb4\xd5"),
    }
    for name, (declared, person_name, value) in values.items():
        open(os.path.join(target, "seed-" + name), "wb").write(
            declared + b"\n" + (b"\x01" if person_name else b"\x00") + value)


def image_metadata_seeds():
    """JPEG headers carrying an EXIF block (IFD0, the EXIF and GPS IFDs), a bare TIFF, and the
    damaged blocks the metadata tests name: an IFD cut short, an offset that loops, a count of
    2^31."""
    target = os.path.join(CORPUS, "image_metadata_fuzz")
    os.makedirs(target, exist_ok=True)

    def ifd(entries, next_offset=0):
        out = struct.pack(">H", len(entries))
        for tag, typ, count, value in entries:
            out += struct.pack(">HHI", tag, typ, count) + value.ljust(4, b"\0")
        return out + struct.pack(">I", next_offset)

    # IFD0 at 8 (Make, EXIF pointer, GPS pointer), the EXIF IFD at 50, the GPS IFD at 80, then
    # the shutter speed's rational at 98.
    ifd0 = ifd([(0x010F, 2, 4, b"NIK\0"), (0x8769, 4, 1, struct.pack(">I", 50)),
                (0x8825, 4, 1, struct.pack(">I", 80))])
    exif = ifd([(0x829A, 5, 1, struct.pack(">I", 98)), (0xA001, 3, 1, b"\xff\xff")])
    gps = ifd([(0x0001, 2, 2, b"N\0")])
    tiff = b"MM\0\x2a" + struct.pack(">I", 8) + ifd0 + exif + gps + struct.pack(">II", 1, 125)
    assert len(b"MM\0\x2a\0\0\0\x08" + ifd0) == 50 and len(tiff) == 106

    def jpeg(block):
        app1 = b"Exif\0\0" + block
        return b"\xff\xd8\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + b"\xff\xd9"

    loop = bytearray(tiff)
    loop[8 + 2 + 12 + 8:8 + 2 + 12 + 12] = struct.pack(">I", 8)
    huge = bytearray(tiff)
    huge[50 + 2 + 4:50 + 2 + 8] = struct.pack(">I", 0x80000000)
    seeds = {
        "seed-camera.jpg": jpeg(tiff),
        "seed-bare.tif": tiff,
        "seed-truncated-ifd.jpg": jpeg(tiff[:50 + 2 + 12 + 5]),
        "seed-offset-loop.jpg": jpeg(bytes(loop)),
        "seed-count-2-31.jpg": jpeg(bytes(huge)),
    }
    for name, data in seeds.items():
        open(os.path.join(target, name), "wb").write(data)
    pixel_form_seeds()


def pixel_form_seeds():
    """Frames the 8- and 16-bit grey paths do not hold: a dose grid of 32-bit integers, Float and
    Double Float Pixel Data (big-endian too), one-bit frames packed across byte boundaries, and
    pydicom's own dose grids (native and RLE); plus a float frame that claims far more than it
    holds."""
    target = os.path.join(CORPUS, "dicom_parser_fuzz")
    os.makedirs(target, exist_ok=True)
    le, be = "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"

    def attrs(rows, cols, frames, bits, stored=True, modality="OT", big=False):
        a = element(0x0008, 0x0060, "CS", modality, big)
        a += us(0x0028, 0x0002, 1, big) + element(0x0028, 0x0004, "CS", "MONOCHROME2", big)
        a += element(0x0028, 0x0008, "IS", str(frames), big)
        a += us(0x0028, 0x0010, rows, big) + us(0x0028, 0x0011, cols, big)
        a += us(0x0028, 0x0100, bits, big)
        if stored:
            a += us(0x0028, 0x0101, bits, big) + us(0x0028, 0x0102, bits - 1, big)
            a += us(0x0028, 0x0103, 0, big)
        return a

    dose = attrs(4, 4, 3, 32, modality="RTDOSE")
    dose += element(0x3004, 0x0002, "CS", "GY") + element(0x3004, 0x000E, "DS", "1e-06")
    dose += element(0x7FE0, 0x0010, "OW", struct.pack("<48I", *range(0, 48000000, 1000000)))
    floats = struct.pack("<32f", *[x * 0.25 - 3 for x in range(32)])
    doubles = struct.pack(">18d", *[x * 1e-3 - 0.005 for x in range(18)])
    bits = bytes([0b10110010, 0b01101101, 0b11100001, 0b00011110, 0b10101010, 0b01010101,
                  0b11001100, 0b00110011, 0b11110000, 0b00001111])
    seeds = {
        "seed-dose-int32.dcm": meta(le, "1.2.840.10008.5.1.4.1.1.481.2") + dose,
        "seed-float32-map.dcm": meta(le, "1.2.840.10008.5.1.4.1.1.30") +
        attrs(4, 4, 2, 32, stored=False, modality="MR") + element(0x7FE0, 0x0008, "OF", floats),
        "seed-double-map-be.dcm": meta(be, "1.2.840.10008.5.1.4.1.1.30") +
        attrs(3, 3, 2, 64, stored=False, modality="MR", big=True) +
        element(0x7FE0, 0x0009, "OD", doubles, big=True),
        "seed-seg-1bit-5x5.dcm": meta(le, "1.2.840.10008.5.1.4.1.1.66.4") +
        attrs(5, 5, 3, 1, modality="SEG") + element(0x7FE0, 0x0010, "OB", bits),
        "repro-float-claims-16384.dcm": meta(le, "1.2.840.10008.5.1.4.1.1.30") +
        attrs(16384, 16384, 1, 32, stored=False) + element(0x7FE0, 0x0008, "OF", floats[:16]),
    }
    for name, data in seeds.items():
        open(os.path.join(target, name), "wb").write(data)
    try:
        import pydicom
        files = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
        for name in ("rtdose_1frame.dcm", "rtdose_rle_1frame.dcm"):
            data = open(os.path.join(files, name), "rb").read()
            open(os.path.join(target, "pydicom-" + name), "wb").write(data)
    except ImportError:
        print("pydicom missing: its dose grids are not copied")


if __name__ == "__main__":
    sys.exit(main())
