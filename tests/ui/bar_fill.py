#!/usr/bin/env python3
"""bar_fill.py SHOT.ppm: prints how far the progress bar in a screenshot of the progress window
is filled, as 'filled=<blue pixels> empty=<white pixels>' for the row of the bar that shows the
most of its fill colour."""
import sys


def read_ppm(path):
    data = open(path, "rb").read()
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
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos:]


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    best = (0, 0)
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        blue = [x for x in range(width) if row[3 * x + 2] > 180 and row[3 * x] < 120]
        if len(blue) <= best[0]:
            continue
        last = blue[-1]
        white = sum(1 for x in range(last + 1, width)
                    if min(row[3 * x], row[3 * x + 1], row[3 * x + 2]) > 230)
        best = (len(blue), white)
    print(f"filled={best[0]} empty={best[1]}")


main()
