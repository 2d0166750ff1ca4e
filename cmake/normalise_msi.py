#!/usr/bin/env python3
"""Makes an MSI from wixl reproducible: wixl gives the package a random
package code and the build's time in its summary information. This puts
the given package code and time in their place, byte for byte in the file,
so that no stream changes length.

    normalise_msi.py PACKAGE.msi {PACKAGE-CODE} EPOCH
"""
import re
import subprocess
import sys
import time

# FILETIME counts 100 ns from 1601; the summary's times are within a day of now.
FILETIME_EPOCH = 116444736000000000
TICKS = 10_000_000
VT_FILETIME = b"\x40\x00\x00\x00"


def filetime(unix):
    return FILETIME_EPOCH + int(unix) * TICKS


def summary(path):
    return subprocess.run(["msiinfo", "suminfo", path], check=True, capture_output=True,
                          text=True).stdout


def main():
    path, code, epoch = sys.argv[1], sys.argv[2].upper(), int(sys.argv[3])
    with open(path, "rb") as f:
        data = bytearray(f.read())

    found = re.search(r"Revision number \(UUID\): (\{[0-9A-F-]{36}\})", summary(path))
    if not found or data.count(found[1].encode()) != 1:
        sys.exit(f"{path}: cannot find its package code once")
    at = data.index(found[1].encode())
    data[at:at + 38] = code.encode()

    now = filetime(time.time())
    times = 0
    for match in re.finditer(re.escape(VT_FILETIME) + b"(.{8})", bytes(data), re.DOTALL):
        value = int.from_bytes(match[1], "little")
        if abs(value - now) < 86400 * TICKS:
            data[match.start(1):match.end(1)] = filetime(epoch).to_bytes(8, "little")
            times += 1
    if times != 2:
        sys.exit(f"{path}: found {times} build times in its summary, not 2")

    with open(path, "wb") as f:
        f.write(data)
    check = summary(path)
    if f"Revision number (UUID): {code}" not in check:
        sys.exit(f"{path}: the package code did not take:\n{check}")


if __name__ == "__main__":
    main()
