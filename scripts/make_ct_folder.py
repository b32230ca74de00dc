# Writes three 256 x 256 CT slices (12 of 16 bits, window 40/400, a disc phantom with a ramp)
# into a folder: python3 scripts/make_ct_folder.py FOLDER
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
def write(path, n, idx, size=256):
    sop = '1.2.826.0.1.3680043.9.7777.1.%d' % idx
    meta = el(2, 1, 'OB', b'\0\1') + el(2, 2, 'UI', '1.2.840.10008.5.1.4.1.1.2') + el(2, 3, 'UI', sop) + \
        el(2, 0x10, 'UI', '1.2.840.10008.1.2.1') + el(2, 0x12, 'UI', '1.2.826.0.1.3680043.9.7777')
    meta = el(2, 0, 'UL', struct.pack('<I', len(meta))) + meta
    px = bytearray()
    c = size / 2
    for y in range(size):
        for x in range(size):
            r = math.hypot(x - c, y - c)
            v = 0
            if r < size * 0.45: v = 1024 + int(200 * x / size)
            if r < size * 0.15: v = 1024 + 400
            px += struct.pack('<H', v)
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
for i in range(1, 4): write(os.path.join(out, 'ct%d.dcm' % i), 3, i)
