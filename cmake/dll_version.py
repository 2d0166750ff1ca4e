#!/usr/bin/env python3
"""Prints a DLL's file version and language from its version record, as
Windows Installer's File table takes them: "1.0.0.0;1033".

    dll_version.py FILE.dll
"""
import struct
import sys

SIGNATURE = struct.pack("<I", 0xFEEF04BD)
TRANSLATION = "Translation\0".encode("utf-16-le")


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if data.count(SIGNATURE) != 1 or data.count(TRANSLATION) != 1:
        sys.exit(f"{sys.argv[1]}: no single version record")
    # VS_FIXEDFILEINFO: signature, structure version, then the file version.
    at = data.index(SIGNATURE) + 8
    high, low = struct.unpack_from("<II", data, at)
    version = f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"
    # The Translation value, 32-bit aligned after its name: language, code page.
    at = data.index(TRANSLATION) + len(TRANSLATION)
    at += -at % 4
    (language,) = struct.unpack_from("<H", data, at)
    print(f"{version};{language}", end="")


if __name__ == "__main__":
    main()
