#!/usr/bin/env python3
"""Makes an MSI from wixl reproducible: wixl gives the package a random
package code and the build's time in its summary information. This puts
the given time in place of the build's and a package code derived from the
package's content (hashed with a blank code) in place of wixl's, byte for
byte in the file, so that no stream changes length. Packages that differ
get different codes; run again, it changes nothing.

    normalise_msi.py PACKAGE.msi EPOCH
"""
import hashlib
import re
import subprocess
import sys
import time
import uuid

# FILETIME counts 100 ns from 1601; the summary's times are within a day of now.
FILETIME_EPOCH = 116444736000000000
TICKS = 10_000_000
VT_FILETIME = b"\x40\x00\x00\x00"
BLANK = b"{00000000-0000-0000-0000-000000000000}"


def filetime(unix):
    return FILETIME_EPOCH + int(unix) * TICKS


def summary(path):
    return subprocess.run(["msiinfo", "suminfo", path], check=True, capture_output=True,
                          text=True).stdout


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        data = bytearray(f.read())

    found = re.search(r"Revision number \(UUID\): (\{[0-9A-F-]{36}\})", summary(path))
    if not found or data.count(found[1].encode()) != 1:
        sys.exit(f"{path}: cannot find its package code once")
    at = data.index(found[1].encode())
    data[at:at + len(BLANK)] = BLANK

    now, release = filetime(time.time()), filetime(epoch)
    times = 0
    for match in re.finditer(re.escape(VT_FILETIME) + b"(.{8})", bytes(data), re.DOTALL):
        value = int.from_bytes(match[1], "little")
        if abs(value - now) < 86400 * TICKS or value == release:
            data[match.start(1):match.end(1)] = release.to_bytes(8, "little")
            times += 1
    if times != 2:
        sys.exit(f"{path}: found {times} build times in its summary, not 2")

    code = "{%s}" % str(uuid.UUID(bytes=hashlib.sha256(data).digest()[:16], version=5)).upper()
    data[at:at + len(BLANK)] = code.encode()
    with open(path, "wb") as f:
        f.write(data)
    check = summary(path)
    if f"Revision number (UUID): {code}" not in check:
        sys.exit(f"{path}: the package code did not take:\n{check}")


if __name__ == "__main__":
    main()
