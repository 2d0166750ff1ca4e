"""The release's checks share one clean build of the release's files alone,
from a copy of the source in the build tree (build, the fixture release.build),
in which release.signing then signs. check: the ZIP holds what an
administrator needs, with sums that match; the MSI beside it holds the same
DLL, and SHA256SUMS beside both matches them; this build, from a copy of
the source in another folder, gives a byte-identical halvern.dll and MSI to
the project's own build (DLL, MSI), and a ZIP packed again elsewhere is
byte-identical.

    check_release.py build|check SOURCE TREE CMAKE CPACK --msi|--no-msi EPOCH HELP_URL [DLL [MSI]]

TREE: the copy's folder; EPOCH and HELP_URL: the project build's, which the
copy is built with. Without DLL (the project's build is no unsigned release
build), check makes a second clean build to compare with. --no-msi: the
build has no msitools, and the release no MSI."""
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


def build(source, tree, cmake, cpack, epoch, help_url):
    """A clean build of the release's files in a copy of the source at tree."""
    if os.path.lexists(tree):
        shutil.rmtree(tree)
    # Everything but the builds and the history: the release's time is EPOCH.
    shutil.copytree(source, tree, symlinks=True, ignore=lambda d, names:
                    ["build", ".git"] if os.path.samefile(d, source) else [])
    quiet = dict(stdout=subprocess.DEVNULL, check=True, env=dict(os.environ, SOURCE_DATE_EPOCH=epoch))
    # The release's files alone: cpack builds nothing more than asked for.
    subprocess.run([cmake, "--preset", "release", "-DBUILD_TESTING=OFF",
                    "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON", f"-DHALVERN_HELP_URL={help_url}"],
                   cwd=tree, **quiet)
    subprocess.run([cmake, "--build", "--preset", "release", "--target", "halvern-release",
                    "--parallel", str(len(os.sched_getaffinity(0)))], cwd=tree, **quiet)
    subprocess.run([cpack], cwd=os.path.join(tree, "build", "release"), **quiet)


def outputs(tree, msi, packages=None):
    """The tree's DLL, ZIP and MSI (packages: the folder cpack packed into)."""
    binary = os.path.join(tree, "build", "release")
    packages = packages or os.path.join(binary, "package")
    zips = glob.glob(os.path.join(packages, "*.zip"))
    msis = glob.glob(os.path.join(binary, "package", "*.msi"))
    if len(zips) != 1 or len(msis) != msi:
        sys.exit(f"expected one ZIP and {int(msi)} MSI in {binary}/package, found {zips + msis}")
    return [os.path.join(binary, "bin", "halvern.dll")] + zips + msis


def differing(first, second):
    return [os.path.basename(a) for a, b in zip(first, second) if not filecmp.cmp(a, b, shallow=False)]


def check(source, tree, cmake, cpack, msi, epoch, help_url, like):
    first = outputs(tree, msi)
    dll = check_contents(first[1])
    check_sums(first[1:])
    if msi:
        check_msi(first[2], dll)
    else:
        print("no msitools: the release has no MSI to check")
    for path in first:
        print(f"{os.path.basename(path)}: {os.path.getsize(path)} bytes")
    # The ZIP packed again, at another time and in another folder.
    again = os.path.join(os.path.dirname(tree), "packed-again")
    shutil.rmtree(again, ignore_errors=True)
    subprocess.run([cpack, "-B", again], cwd=os.path.join(tree, "build", "release"),
                   stdout=subprocess.DEVNULL, check=True)
    differ = differing(first[1:2], outputs(tree, msi, again)[1:2])
    missing = [path for path in like if not os.path.exists(path)]
    if missing:
        # Make removes a file whose making a build stopped or failed in.
        sys.exit(f"{', '.join(missing)} missing: a build was stopped or failed while it made "
                 "it; build again")
    if like:
        differ += differing([first[0]] + first[2:], like)
        print("compared with the project's build:", " ".join(like))
    else:
        second = tree + "-elsewhere"
        build(source, second, cmake, cpack, epoch, help_url)
        differ += differing(first, outputs(second, msi))
        shutil.rmtree(second)
    if differ:
        sys.exit(f"not reproducible: {', '.join(differ)} differ between the two builds")
    print("both builds are byte-identical")


def main():
    verb, source, tree, cmake, cpack, msi, epoch, help_url, *like = sys.argv[1:]
    if verb == "build":
        build(source, tree, cmake, cpack, epoch, help_url)
    else:
        check(source, tree, cmake, cpack, msi == "--msi", epoch, help_url, like)


if __name__ == "__main__":
    main()
