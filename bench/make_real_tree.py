#!/usr/bin/env python3
"""Copies real files (shared libraries, documentation, translations...) into a bundle-like tree,
DIR/Real.app/Contents/Resources/<n>/..., until about MIB MiB are copied. Regular files and
symbolic links are taken in name order from each SOURCE folder in turn; files this user cannot
read, device nodes and the like are skipped, and a file that would pass the cap is left out.
Usage: make_real_tree.py DIR MIB SOURCE [SOURCE ...]"""
import os, shutil, stat, sys


def main():
    root, mib, sources = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    if not sources:
        sys.exit(__doc__)
    budget = int(mib * 1024 * 1024)
    resources = os.path.join(root, 'Real.app', 'Contents', 'Resources')
    copied = files = 0
    for number, source in enumerate(sources):
        base = os.path.join(resources, '%d-%s' % (number, os.path.basename(source.rstrip('/')) or 'root'))
        for folder, subfolders, names in os.walk(source):
            subfolders.sort()
            target_folder = os.path.join(base, os.path.relpath(folder, source))
            os.makedirs(target_folder, exist_ok=True)
            for name in sorted(names):
                path = os.path.join(folder, name)
                target = os.path.join(target_folder, name)
                try:
                    st = os.lstat(path)
                    if stat.S_ISLNK(st.st_mode):
                        os.symlink(os.readlink(path), target)
                    elif stat.S_ISREG(st.st_mode):
                        if copied + st.st_size > budget:
                            continue
                        shutil.copyfile(path, target)
                        os.chmod(target, stat.S_IMODE(st.st_mode))
                        copied += st.st_size
                    else:
                        continue
                    files += 1
                except OSError:
                    continue
            if copied >= budget:
                break
        if copied >= budget:
            break
    print('%d entries, %.1f MiB copied' % (files, copied / 1048576))


main()
