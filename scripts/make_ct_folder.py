# Writes three 256 x 256 CT slices (12 of 16 bits, window 40/400, a disc phantom with a ramp)
# into a folder: python3 scripts/make_ct_folder.py FOLDER [COUNT [SIZE]]
# With COUNT and SIZE, COUNT slices of SIZE x SIZE 1 mm apart; the inner disc then grows and
# shrinks along the stack (a sphere), so that reslices and projections show something.
import struct, sys, os, math
def el(g, e, vr, val):
    if isinstance(val, str):
        b = val.encode()
        if len(b) % 2: b += b'\0' if vr == 'UI' else b' '
    else:
        b = val
    if vr in ('OB', 'OW', 'SQ', 'UN', 'UT'):
        return struct.pack('<HH2sHI', g, e, vr.encode(), 0, len(b)) + b
    return struct.pack('<HH2sH', g, e, vr.encode(), len(b)) + b
def pixels(size, idx=None, count=None):
    c = size / 2
    if idx is None:
        px = bytearray()
        for y in range(size):
            for x in range(size):
                r = math.hypot(x - c, y - c)
                v = 0
                if r < size * 0.45: v = 1024 + int(200 * x / size)
                if r < size * 0.15: v = 1024 + 400
                px += struct.pack('<H', v)
        return bytes(px)
    # Row by row as runs of the ramp and of the inner value: quick enough in plain Python.
    t = (idx - 1 - (count - 1) / 2) / max((count - 1) / 2, 1)
    inner = size * 0.3 * max(0.0, 1 - t * t) ** 0.5
    ramp = b''.join(struct.pack('<H', 1024 + int(200 * x / size)) for x in range(size))
    bright = struct.pack('<H', 1024 + 400)
    def run(dy, radius):
        if dy * dy >= radius * radius: return 0, 0
        half = math.sqrt(radius * radius - dy * dy)
        return max(0, math.floor(c - half) + 1), min(size, math.ceil(c + half))
    rows = []
    for y in range(size):
        row = bytearray(2 * size)
        a, b = run(y - c, size * 0.45)
        row[2 * a:2 * b] = ramp[2 * a:2 * b]
        a, b = run(y - c, inner)
        row[2 * a:2 * b] = bright * (b - a)
        rows.append(bytes(row))
    return b''.join(rows)
def write(path, n, idx, size=256, px=None):
    sop = '1.2.826.0.1.3680043.9.7777.1.%d' % idx
    meta = el(2, 1, 'OB', b'\0\1') + el(2, 2, 'UI', '1.2.840.10008.5.1.4.1.1.2') + el(2, 3, 'UI', sop) + \
        el(2, 0x10, 'UI', '1.2.840.10008.1.2.1') + el(2, 0x12, 'UI', '1.2.826.0.1.3680043.9.7777')
    meta = el(2, 0, 'UL', struct.pack('<I', len(meta))) + meta
    if px is None: px = pixels(size)
    ds = el(8, 0x16, 'UI', '1.2.840.10008.5.1.4.1.1.2') + el(8, 0x18, 'UI', sop) + el(8, 0x60, 'CS', 'CT') + \
        el(0x10, 0x10, 'PN', 'Drag^Test') + el(0x10, 0x20, 'LO', 'DRAG1') + \
        el(0x20, 0xD, 'UI', '1.2.826.0.1.3680043.9.7777.2') + el(0x20, 0xE, 'UI', '1.2.826.0.1.3680043.9.7777.3') + \
        el(0x20, 0x13, 'IS', str(idx)) + el(0x20, 0x32, 'DS', '0\\0\\%d' % idx) + el(0x20, 0x37, 'DS', '1\\0\\0\\0\\1\\0') + \
        el(0x28, 2, 'US', struct.pack('<H', 1)) + el(0x28, 4, 'CS', 'MONOCHROME2') + \
        el(0x28, 0x10, 'US', struct.pack('<H', size)) + el(0x28, 0x11, 'US', struct.pack('<H', size)) + \
        el(0x28, 0x30, 'DS', '0.7\\0.7') + \
        el(0x28, 0x100, 'US', struct.pack('<H', 16)) + el(0x28, 0x101, 'US', struct.pack('<H', 12)) + \
        el(0x28, 0x102, 'US', struct.pack('<H', 11)) + el(0x28, 0x103, 'US', struct.pack('<H', 0)) + \
        el(0x28, 0x1050, 'DS', '40') + el(0x28, 0x1051, 'DS', '400') + \
        el(0x28, 0x1052, 'DS', '-1024') + el(0x28, 0x1053, 'DS', '1') + el(0x7FE0, 0x10, 'OW', bytes(px))
    with open(path, 'wb') as f:
        f.write(b'\0' * 128 + b'DICM' + meta + ds)
out = sys.argv[1]; os.makedirs(out, exist_ok=True)
if len(sys.argv) > 2:
    count = int(sys.argv[2]); size = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    for i in range(1, count + 1):
        write(os.path.join(out, 'ct%04d.dcm' % i), count, i, size, pixels(size, i, count))
else:
    px = pixels(256)
    for i in range(1, 4): write(os.path.join(out, 'ct%d.dcm' % i), 3, i, 256, px)
