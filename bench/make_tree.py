#!/usr/bin/env python3
"""Writes a bundle-like tree of FILES files and about MIB MiB of mixed content:
text (compressible), structured binary, and random bytes standing in for data
that is already compressed. Usage: make_tree.py DIR FILES MIB"""
import os, random, sys

def main():
    root, files, mib = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    rng = random.Random(1)
    words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(3000)]
    text_pool = ' '.join(rng.choice(words) for _ in range(800000)).encode()
    pieces = []
    for _ in range(20000):  # code-like binary: random words, zero runs, small counters
        pieces.append(os.urandom(rng.randint(16, 256)))
        pieces.append(bytes(rng.randint(16, 512)))
        pieces.append(b''.join(i.to_bytes(4, 'little') for i in range(rng.randint(4, 64))))
    binary_pool = b''.join(pieces)
    total = int(mib * 1024 * 1024)
    weights = [rng.lognormvariate(0, 1.6) for _ in range(files)]
    scale = total / sum(weights)
    for i in range(files):
        size = int(weights[i] * scale)
        folder = os.path.join(root, 'Bench.app', 'Contents', 'Resources', 'd%03d' % (i // 200))
        if i % 200 == 0:
            os.makedirs(folder, exist_ok=True)
        kind = i % 10
        if kind < 4:
            start = rng.randrange(max(1, len(text_pool) - size)) if size < len(text_pool) else 0
            data = (text_pool * (size // len(text_pool) + 1))[start:start + size]
        elif kind < 7:
            start = rng.randrange(max(1, len(binary_pool) - size)) if size < len(binary_pool) else 0
            data = (binary_pool * (size // len(binary_pool) + 1))[start:start + size]
        else:
            data = os.urandom(size)
        with open(os.path.join(folder, 'f%05d.%s' % (i, ('txt', 'bin', 'dat')[0 if kind < 4 else 1 if kind < 7 else 2])), 'wb') as f:
            f.write(data)

main()
