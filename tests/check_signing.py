"""A release built with a code-signing certificate: a throwaway CA and
certificate made here with openssl, the key's password given only through
the environment. The DLL in the ZIP and in the MSI, the custom actions' DLL
in the MSI and the MSI itself verify against that CA; the signed MSI has a
package code of its own, not the unsigned one's; one byte changed in the
DLL fails; the signed DLL passes the image check and the agent's tests; the
password is in no log. It signs in the clean release build that
release.build made for the release's checks (check_release.py), configured
again to sign.

    check_signing.py TREE CMAKE CPACK --msi|--no-msi EPOCH BIN WINE WINEPREFIX [UNSIGNED_MSI]

TREE: that build's copy of the source; EPOCH: its release's time; --no-msi:
the build has no msitools, and the release no MSI to sign; with --msi,
UNSIGNED_MSI is the unsigned build's package.
"""
import re
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

PASSWORD = "correct horse battery staple"


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, **{"text": True, **kw})


def must(result, what):
    if result.returncode:
        sys.exit(f"{what} failed:\n{result.stdout[-2000:]}\n{result.stderr[-2000:]}")
    return result


def make_certificates(folder):
    """A CA, and a code-signing key and certificate it issued, as PEM and PKCS#12."""
    ca_key, ca, key, csr, cert, p12 = (os.path.join(folder, n) for n in
                                       ("ca.key", "ca.pem", "sign.key", "sign.csr", "sign.pem", "sign.p12"))
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
    for args in (
        ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
         "-days", "2", "-subj", "/CN=halvern test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"],
        ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
         "-subj", "/CN=halvern test signer"],
        ["x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
         "-out", cert, "-days", "2", "-extfile", ext],
        ["pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", ca, "-out", p12,
         "-passout", "env:HALVERN_SIGN_PASSWORD"],
    ):
        must(run("openssl", *args, env=dict(os.environ, HALVERN_SIGN_PASSWORD=PASSWORD)), "openssl")
    return ca, key, cert, p12


def verify(ca, path):
    return run("osslsigncode", "verify", "-CAfile", ca, "-in", path).returncode == 0


def build_signed(tree, parent, p12, cmake, cpack, msi, epoch):
    env = dict(os.environ, HALVERN_SIGN_PASSWORD=PASSWORD, SOURCE_DATE_EPOCH=epoch)
    logs = must(run(cmake, "--preset", "release", f"-DHALVERN_SIGN_PKCS12={p12}", cwd=tree, env=env),
                "configure")
    logs2 = must(run(cmake, "--build", "--preset", "release", "--target", "halvern-release",
                     "--parallel", str(len(os.sched_getaffinity(0))), cwd=tree, env=env), "build")
    binary = os.path.join(tree, "build", "release")
    logs3 = must(run(cpack, cwd=binary, env=env), "cpack")
    with open(os.path.join(binary, "CMakeCache.txt")) as f:
        cache = f.read()
    for text in (logs.stdout, logs.stderr, logs2.stdout, logs2.stderr, logs3.stdout, logs3.stderr, cache):
        if PASSWORD in text:
            sys.exit("the key's password appears in the build's output or cache")
    (package,) = glob.glob(os.path.join(binary, "package", "*.zip"))
    msis = glob.glob(os.path.join(binary, "package", "*.msi"))
    if len(msis) != msi:
        sys.exit(f"expected {int(msi)} MSI in {binary}/package, found {msis}")
    dll = os.path.join(parent, "halvern.dll")
    with zipfile.ZipFile(package) as z:
        (name,) = [n for n in z.namelist() if n.endswith("/halvern.dll")]
        with open(dll, "wb") as f:
            f.write(z.read(name))
    return dll, msis


def package_code(msi):
    summary = must(run("msiinfo", "suminfo", msi), "msiinfo").stdout
    return re.search(r"Revision number \(UUID\): (\S+)", summary)[1]


def main():
    tree, cmake, cpack, msi, epoch, bin_dir, wine, prefix = sys.argv[1:9]
    unsigned = sys.argv[9] if msi == "--msi" else None
    with tempfile.TemporaryDirectory(prefix="halvern-signing-") as parent:
        ca, key, cert, p12 = make_certificates(parent)
        dll, msis = build_signed(tree, parent, p12, cmake, cpack, msi == "--msi", epoch)
        for path in [dll] + msis:
            if not verify(ca, path):
                sys.exit(f"{os.path.basename(path)} does not verify against the test CA")
        for signed_msi in msis:
            with tempfile.TemporaryDirectory() as out:
                must(run("msiextract", "-C", out, signed_msi), "msiextract")
                (inner,) = glob.glob(os.path.join(out, "**", "halvern.dll"), recursive=True)
                if not verify(ca, inner):
                    sys.exit("the MSI's halvern.dll does not verify")
                setup = os.path.join(out, "halvern-setup.dll")
                with open(setup, "wb") as f:
                    f.write(must(run("msiinfo", "extract", signed_msi, "Binary.Registration",
                                     text=False), "msiinfo extract").stdout)
                if not verify(ca, setup):
                    sys.exit("the MSI's halvern-setup.dll does not verify")
            if package_code(signed_msi) == package_code(unsigned):
                sys.exit("the signed and the unsigned MSI share a package code")

        # The PEM form and a password file, through the same signing step.
        password_file = os.path.join(parent, "password")
        with open(password_file, "w") as f:
            f.write(PASSWORD)
        pem_signed = os.path.join(parent, "pem", "halvern.dll")
        must(run(cmake, f"-DIN={os.path.join(bin_dir, 'halvern.dll')}", f"-DOUT={pem_signed}",
                 f"-DCERT={cert}", f"-DKEY={key}", f"-DPASSWORD_FILE={password_file}",
                 "-P", os.path.join(tree, "cmake", "sign.cmake")), "signing with PEM files")
        if not verify(ca, pem_signed):
            sys.exit("the DLL signed with PEM files does not verify")

        tampered = os.path.join(parent, "tampered.dll")
        with open(dll, "rb") as f:
            data = bytearray(f.read())
        data[0x400 + 16] ^= 0xFF   # a byte of code
        with open(tampered, "wb") as f:
            f.write(data)
        if verify(ca, tampered):
            sys.exit("a DLL with one byte changed still verifies")

        must(run(sys.executable, os.path.join(tree, "tests", "check_image.py"), dll, "--stripped"),
             "the image check of the signed DLL")
        tests = os.path.join(parent, "tests")
        os.mkdir(tests)
        shutil.copy(dll, tests)
        shutil.copy(os.path.join(bin_dir, "agent_tests.exe"), tests)
        must(run(wine, "agent_tests.exe", cwd=tests,
                 env=dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")),
             "the agent's tests on the signed DLL")
    print("signed DLL and MSI verify; a changed byte fails; the signed DLL passes its checks")


if __name__ == "__main__":
    main()
