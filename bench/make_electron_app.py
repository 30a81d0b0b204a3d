#!/usr/bin/env python3
"""Writes an unsigned app shaped like an Electron app, for the signing benchmark.

make_electron_app.py APP [FILES] [MIB] [FRAMEWORK_MIB]

APP gets a universal main executable, a framework (Versions/A, Current and the top-level links)
whose universal binary takes FRAMEWORK_MIB (150) of the MIB (250) in all, three helper apps with
universal executables, and resources up to FILES (3,000) files: localizations, icons, an archive
of the app's scripts and many small files under it. Every Mach-O file is unsigned, laid out as a
linker lays it out (load commands, room for LC_CODE_SIGNATURE, __TEXT, __LINKEDIT last).
"""
import os
import random
import struct
import sys

PAGE = 0x4000


def slice_bytes(cpu, file_type, size, rng):
    text = max(PAGE, (size - 0x4000) // PAGE * PAGE)
    linkedit = 0x4000
    commands = b""
    commands += struct.pack("<II16sQQQQIIII", 0x19, 72 + 80, b"__TEXT", 0x100000000, text, 0, text, 5, 5, 1, 0)
    commands += struct.pack("<16s16sQQIIIIIIII", b"__text", b"__TEXT", 0x100000000 + 0x1000, text - 0x1000, 0x1000,
                            4, 0, 0, 0x80000400, 0, 0, 0)
    commands += struct.pack("<II16sQQQQIIII", 0x19, 72, b"__LINKEDIT", 0x100000000 + text, linkedit, text, linkedit,
                            1, 1, 0, 0)
    commands += struct.pack("<IIIIII", 0x32, 24, 1, 0x000B0000, 0x000E0000, 0)
    header = struct.pack("<IiiIIIII", 0xFEEDFACF, cpu, 0 if cpu == 0x0100000C else 3, file_type, 3, len(commands),
                         0x00200085, 0)
    head = (header + commands).ljust(0x1000, b"\0")
    return head + rng.randbytes(text - 0x1000 + linkedit)


def universal(path, file_type, size, rng):
    slices = [slice_bytes(0x01000007, file_type, size // 2, rng), slice_bytes(0x0100000C, file_type, size // 2, rng)]
    header = struct.pack(">II", 0xCAFEBABE, len(slices))
    offset = PAGE
    layout = []
    for body in slices:
        layout.append(offset)
        header += struct.pack(">IIIII", 0x01000007 if len(layout) == 1 else 0x0100000C, 3 if len(layout) == 1 else 0,
                              offset, len(body), 14)
        offset = (offset + len(body) + PAGE - 1) // PAGE * PAGE
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(header.ljust(PAGE, b"\0"))
        for start, body in zip(layout, slices):
            out.seek(start)
            out.write(body)
    os.chmod(path, 0o755)


def info_plist(path, identifier, executable):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
                  f"\t<key>CFBundleExecutable</key>\n\t<string>{executable}</string>\n"
                  f"\t<key>CFBundleIdentifier</key>\n\t<string>{identifier}</string>\n</dict>\n</plist>\n")


def main():
    app = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 250
    framework_mib = int(sys.argv[4]) if len(sys.argv) > 4 else 150
    rng = random.Random(20270105)
    contents = os.path.join(app, "Contents")
    info_plist(os.path.join(contents, "Info.plist"), "com.example.electron", "Electron")
    universal(os.path.join(contents, "MacOS", "Electron"), 2, 2 << 20, rng)
    framework = os.path.join(contents, "Frameworks", "Electron Framework.framework")
    version = os.path.join(framework, "Versions", "A")
    universal(os.path.join(version, "Electron Framework"), 6, framework_mib << 20, rng)
    info_plist(os.path.join(version, "Resources", "Info.plist"), "com.example.electron.framework", "Electron Framework")
    os.symlink("A", os.path.join(framework, "Versions", "Current"))
    os.symlink("Versions/Current/Electron Framework", os.path.join(framework, "Electron Framework"))
    os.symlink("Versions/Current/Resources", os.path.join(framework, "Resources"))
    for helper in ("Electron Helper", "Electron Helper (GPU)", "Electron Helper (Renderer)"):
        root = os.path.join(contents, "Frameworks", helper + ".app", "Contents")
        info_plist(os.path.join(root, "Info.plist"), "com.example.electron.helper." + str(len(helper)), helper)
        universal(os.path.join(root, "MacOS", helper), 2, 1 << 20, rng)
    used = 2 + framework_mib + 3
    made = 8
    resources = os.path.join(contents, "Resources")
    os.makedirs(resources, exist_ok=True)
    with open(os.path.join(resources, "app.asar"), "wb") as out:
        out.write(rng.randbytes(max(1, (mib - used) // 2) << 20))
    made += 1
    left = ((mib - used) << 20) - os.path.getsize(os.path.join(resources, "app.asar"))
    small = max(1, files - made)
    each = max(1, left // small)
    for n in range(small):
        folder = os.path.join(resources, f"locale{n % 60}.lproj" if n % 3 == 0 else f"app/node_modules/m{n % 200}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"file{n}.dat"), "wb") as out:
            out.write(rng.randbytes(each))


if __name__ == "__main__":
    main()
