#!/usr/bin/env python3
"""make_app_icon.py OUT.ico [other]: an application icon for the tests that is not the launcher's:
a blue disc with a yellow square (with "other": a red disc with a white square, for the icon that
replaces it), as 16x16 and 32x32 32-bit bitmaps, a 48x48 4-bit bitmap with a palette
and a 64x64 PNG, so that every kind of image an .ico holds is carried."""
import struct
import sys
import zlib


DISC, SQUARE = (30, 90, 200), (250, 210, 40)


def pixel(size, x, y):
    c = (size - 1) / 2
    if abs(x - c) < size / 6 and abs(y - c) < size / 6:
        return SQUARE + (255,)
    if (x - c) ** 2 + (y - c) ** 2 <= (size / 2 - 1) ** 2:
        return DISC + (255,)
    return (0, 0, 0, 0)


def mask(size, rows):
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in rows:
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bits
    return bytes(out)


def bitmap32(size):
    rows = [[pixel(size, x, y) for x in range(size)] for y in reversed(range(size))]
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in rows for (r, g, b, a) in row)
    return header + xor + mask(size, rows), 32


def bitmap4(size):
    palette = [(0, 0, 0), DISC, SQUARE] + [(0, 0, 0)] * 13
    rows = [[pixel(size, x, y) for x in range(size)] for y in reversed(range(size))]
    index = {(0, 0, 0, 0): 0, DISC + (255,): 1, SQUARE + (255,): 2}
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    stride = ((size * 4 + 31) // 32) * 4
    xor = bytearray()
    for row in rows:
        line = bytearray(stride)
        for x, p in enumerate(row):
            line[x // 2] |= index[p] << (4 if x % 2 == 0 else 0)
        xor += line
    return header + pal + bytes(xor) + mask(size, rows), 4


def png(size):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(size, x, y)) for x in range(size))
                   for y in range(size))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    return data, 32


def main(out):
    images = [(16, bitmap32(16)), (32, bitmap32(32)), (48, bitmap4(48)), (64, png(64))]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, (image, depth) in images:
        colours = 16 if depth == 4 else 0
        data += struct.pack("<BBBBHHII", size, size, colours, 0, 1, depth, len(image), offset)
        offset += len(image)
    data += b"".join(image for _, (image, _) in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if sys.argv[2:] == ["other"]:
        DISC, SQUARE = (200, 40, 40), (255, 255, 255)
    main(sys.argv[1])
