#!/usr/bin/env python3
"""Draws the launcher's icon (a parcel with an arrow leaving it) at 16, 24, 32, 48 and 64 pixels,
so that each scale up to 200% finds its own image, and writes it as a Windows .ico file (32-bit
BGRA images with their AND masks)."""
import struct
import sys


def draw(size):
    """Returns rows (top first) of (r, g, b, a) pixels."""
    s = size / 32.0
    pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), int(round(y1 * s))):
            for x in range(int(x0 * s), int(round(x1 * s))):
                if 0 <= x < size and 0 <= y < size:
                    pixels[y][x] = colour

    outline = (40, 52, 74, 255)
    body = (214, 160, 82, 255)
    tape = (246, 226, 170, 255)
    arrow = (36, 140, 84, 255)
    fill(3, 13, 29, 30, outline)     # the parcel
    fill(5, 15, 27, 28, body)
    fill(14, 15, 18, 28, tape)
    fill(13, 2, 19, 12, arrow)       # the arrow's shaft, rising out of the parcel
    for row in range(6):             # and its head
        fill(16 - row - 1, 1 + row, 16 + row + 1, 2 + row, arrow)
    return pixels


def image(size):
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def main(out):
    sizes = (16, 24, 32, 48, 64)
    images = [image(n) for n in sizes]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
