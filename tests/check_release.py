"""The release ZIP holds what an administrator needs, with sums that match;
the MSI beside it holds the same DLL, and SHA256SUMS beside both matches
them; and two clean release builds, from copies of the source in different
folders, give a byte-identical halvern.dll, ZIP and MSI.

    check_release.py SOURCE CMAKE CPACK --msi|--no-msi

--no-msi: the build has no msitools, and the release no MSI."""
import filecmp
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

CONTENTS = ["HALVERN-MIB.txt", "INSTALL.txt", "SHA256SUMS", "halvern.dll", "register.cmd",
            "unregister.cmd"]


def check_contents(package):
    top = os.path.basename(package)[:-len(".zip")] + "/"
    with zipfile.ZipFile(package) as z:
        names = z.namelist()
        if names != [top + name for name in CONTENTS]:
            sys.exit(f"the ZIP holds {names}, not {CONTENTS} under {top}")
        sums = z.read(top + "SHA256SUMS").decode().splitlines()
        want = [f"{hashlib.sha256(z.read(top + n)).hexdigest()}  {n}"
                for n in CONTENTS if n != "SHA256SUMS"]
        if sums != want:
            sys.exit(f"SHA256SUMS does not match the files:\n{sums}\n{want}")
        if b"\r\n" not in z.read(top + "INSTALL.txt"):
            sys.exit("INSTALL.txt lacks Windows line ends")
        return z.read(top + "halvern.dll")


def check_sums(packages):
    with open(os.path.join(os.path.dirname(packages[0]), "SHA256SUMS")) as f:
        sums = f.read().splitlines()
    want = []
    for path in sorted(packages):
        with open(path, "rb") as f:
            want.append(f"{hashlib.sha256(f.read()).hexdigest()}  {os.path.basename(path)}")
    if sums != want:
        sys.exit(f"the packages' SHA256SUMS does not match them:\n{sums}\n{want}")


def check_msi(msi, dll):
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["msiextract", "-C", out, msi], stdout=subprocess.DEVNULL, check=True)
        found = glob.glob(os.path.join(out, "**", "halvern.dll"), recursive=True)
        if len(found) != 1:
            sys.exit(f"the MSI holds {len(found)} halvern.dll")
        with open(found[0], "rb") as f:
            if f.read() != dll:
                sys.exit("the MSI's halvern.dll is not the ZIP's")


def build(source, parent, name, cmake, cpack, msi):
    tree = os.path.join(parent, name)
    # Everything but the builds; .git stays, as it gives the release its time.
    shutil.copytree(source, tree, symlinks=True,
                    ignore=lambda d, names: ["build"] if os.path.samefile(d, source) else [])
    quiet = dict(stdout=subprocess.DEVNULL, check=True)
    # The release's files alone: cpack builds nothing more than asked for.
    subprocess.run([cmake, "--preset", "release", "-DBUILD_TESTING=OFF",
                    "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON"], cwd=tree, **quiet)
    subprocess.run([cmake, "--build", "--preset", "release", "--target", "halvern-release",
                    "--parallel", str(len(os.sched_getaffinity(0)))], cwd=tree, **quiet)
    binary = os.path.join(tree, "build", "release")
    subprocess.run([cpack], cwd=binary, **quiet)
    packages = glob.glob(os.path.join(binary, "package", "*.zip"))
    msis = glob.glob(os.path.join(binary, "package", "*.msi"))
    if len(packages) != 1 or len(msis) != msi:
        sys.exit(f"expected one ZIP and {int(msi)} MSI in {binary}/package, found {packages + msis}")
    return [os.path.join(binary, "bin", "halvern.dll")] + packages + msis


def main():
    source, cmake, cpack, msi = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "--msi"
    with tempfile.TemporaryDirectory(prefix="halvern-repro-") as parent:
        first = build(source, parent, "one", cmake, cpack, msi)
        dll = check_contents(first[1])
        check_sums(first[1:])
        if msi:
            check_msi(first[2], dll)
        else:
            print("no msitools: the release has no MSI to check")
        second = build(source, parent, "second-build-elsewhere", cmake, cpack, msi)
        differ = [os.path.basename(a) for a, b in zip(first, second)
                  if not filecmp.cmp(a, b, shallow=False)]
        for path in first:
            print(f"{os.path.basename(path)}: {os.path.getsize(path)} bytes")
        if differ:
            sys.exit(f"not reproducible: {', '.join(differ)} differ between the two builds")
        print("both builds are byte-identical")


if __name__ == "__main__":
    main()
