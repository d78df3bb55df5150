#!/usr/bin/env python3
"""Writes a ~300 MB application-like folder: text-like files, incompressible files, structured
binary files and many small files. The same seed gives the same tree."""
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(20261212)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(5000)]
weights = [1.0 / (i + 1) for i in range(len(words))]  # Zipf-like, as in real text


def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choices(words, weights, k=rng.randint(4, 14))) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def structured(size):
    # Tables of small integers and repeated records, like resources or data files.
    rec = bytearray()
    while len(rec) < size:
        rec += rng.randint(0, 300).to_bytes(2, "little") * rng.randint(1, 4)
        rec += bytes(rng.randint(0, 12))
        rec += rng.choice(words).encode()
    return bytes(rec[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


total = 0
for i in range(24):  # ~120 MB of text
    size = rng.randint(2, 8) * 1000000
    write(f"{root}/docs/part{i:02}/doc{i:02}.txt", text(size)); total += size
for i in range(6):  # ~60 MB incompressible (media, already compressed)
    size = rng.randint(6, 14) * 1000000
    write(f"{root}/media/clip{i}.bin", rng.randbytes(size)); total += size
for i in range(10):  # ~60 MB structured binary
    size = rng.randint(3, 9) * 1000000
    write(f"{root}/data/table{i}.dat", structured(size)); total += size
i = 0
while total < 300000000:  # many small files
    size = rng.randint(200, 12000)
    kind = i % 3
    data = text(size) if kind == 0 else structured(size) if kind == 1 else rng.randbytes(size)
    write(f"{root}/lib/pkg{i // 400:03}/mod{i:05}.{['py', 'res', 'pyc'][kind]}", data)
    total += size
    i += 1
write(f"{root}/app.exe", structured(2000000))
print(f"{root}: {total} bytes, {i} small files")
