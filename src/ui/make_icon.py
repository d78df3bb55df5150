#!/usr/bin/env python3
"""Draws the launcher's icon (a parcel with an arrow leaving it) at 16, 24, 32, 48 and 64 pixels,
so that each scale up to 200% finds its own image, and writes it as a Windows .ico file. The
drawing has five colours and hard edges, so each image is a 16-colour one with its AND mask for
the transparent pixels: a sixth of the size of 32-bit images, and read by every Windows."""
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


def image(size, palette):
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    colours = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    colours += bytes(4 * (16 - len(palette)))
    xor = bytearray()
    for row in reversed(rows):
        index = [palette.index((r, g, b)) if a else 0 for (r, g, b, a) in row]
        for x in range(0, size, 2):
            xor.append((index[x] << 4) | index[x + 1])
        xor += bytes(-len(xor) % 4)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colours + bytes(xor) + bytes(mask)


def main(out):
    sizes = (16, 24, 32, 48, 64)
    # Black first: transparent pixels are black under their mask, as Windows expects.
    palette = [(0, 0, 0)]
    for n in sizes:
        for row in draw(n):
            for (r, g, b, a) in row:
                if a and (r, g, b) not in palette:
                    palette.append((r, g, b))
    assert len(palette) <= 16
    images = [image(n, palette) for n in sizes]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", n, n, 16, 0, 1, 4, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
