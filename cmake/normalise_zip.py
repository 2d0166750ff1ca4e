"""Rewrites a ZIP so that it depends only on what it holds: entries sorted
by name, one fixed time in UTC, Unix modes kept, no extra fields (CPack's
archiver records each file's inode change time, which no build can fix)."""
import sys
import time
import zipfile


def normalise(path, epoch):
    stamp = time.gmtime(max(epoch, 315532800))[:6]   # a ZIP holds no time before 1980
    with zipfile.ZipFile(path) as source:
        entries = sorted((info.filename, info.external_attr, source.read(info))
                         for info in source.infolist())
    with zipfile.ZipFile(path, "w") as target:
        for name, attributes, data in entries:
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 3                    # Unix, so the modes mean what they say
            info.external_attr = attributes
            info.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: normalise_zip.py ZIP EPOCH")
    normalise(sys.argv[1], int(sys.argv[2]))
