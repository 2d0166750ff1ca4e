"""The tests' Wine prefixes, small. wineboot copies each of Wine's builtin
DLLs and programs whole into a prefix's system32, some 650 MB of which nine
tenths is their debug information; the loader reads none of it.

    prefix.py slim PREFIX STRIP     strips that information from the copies
    prefix.py copy FROM TO...       prefixes made from another, side by side:
                                    Wine's copies hard links to FROM's, which
                                    no test writes, every other file (the
                                    registry above all) a copy of its own"""
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# What Wine writes into the DOS stub of each builtin it installs.
MARK = b"Wine builtin DLL"


def wines_own(path):
    with open(path, "rb") as f:
        head = f.read(0x40 + len(MARK))
    return head[:2] == b"MZ" and head[0x40:] == MARK


def files(top):
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                yield path


def slim(prefix, strip):
    copies = [path for path in files(prefix) if wines_own(path)]
    with ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        for done in pool.map(lambda path: subprocess.run([strip, "--strip-debug", path]), copies):
            done.check_returncode()


def copy_one(source, target):
    if os.path.lexists(target):
        shutil.rmtree(target)
    for top, folders, names in os.walk(source):
        into = os.path.join(target, os.path.relpath(top, source))
        os.makedirs(into)
        # dosdevices' drives are links to folders: copied as links.
        for name in folders + names:
            src, dst = os.path.join(top, name), os.path.join(into, name)
            if os.path.islink(src):
                os.symlink(os.readlink(src), dst)
            elif name in names:
                (os.link if wines_own(src) else shutil.copy2)(src, dst)


def copy(source, *targets):
    with ThreadPoolExecutor(len(targets)) as pool:
        for done in [pool.submit(copy_one, source, target) for target in targets]:
            done.result()


if __name__ == "__main__":
    {"slim": slim, "copy": copy}[sys.argv[1]](*sys.argv[2:])
