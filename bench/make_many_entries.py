#!/usr/bin/env python3
"""Writes COUNT small files (in folders of 500) under DIR. Usage: make_many_entries.py DIR COUNT"""
import os, sys

root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, 'Many.app', 'Contents', 'd%04d' % (i // 500))
    if i % 500 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'entry-%06d' % i), 'w') as f:
        f.write(str(i))
