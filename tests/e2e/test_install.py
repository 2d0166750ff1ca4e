"""The host as cmake --install lays it out: the Winelib program in
lib/halvern, its launcher in bin, and a systemd unit that runs the launcher
as a user of its own; the launcher serves halvern.dll through snmpd from the
installed tree. The Debian package holds the same, with what it needs."""
import os
import subprocess
import tempfile
import unittest

from harness import BIN, DEATHSIG, ENTERPRISE, LINE, Snmpd, windows_path

HOST_BUILD = os.environ["HALVERN_HOST_BUILD_DIR"]
CMAKE, CPACK = os.environ["HALVERN_CMAKE"], os.environ["HALVERN_CPACK"]
FILES = ["bin/agenthost", "lib/halvern/agenthost.exe.so", "lib/systemd/system/agenthost.service"]


def unit_settings(text):
    return dict(line.split("=", 1) for line in text.splitlines()
                if "=" in line and not line.startswith("#"))


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix="halvern-install-")
        cls.prefix = os.path.join(cls.root.name, "usr")
        subprocess.run([CMAKE, "--install", HOST_BUILD, "--prefix", cls.prefix],
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.root.cleanup()

    def test_files_and_unit(self):
        found = sorted(os.path.relpath(os.path.join(folder, name), self.prefix)
                       for folder, _, names in os.walk(self.prefix) for name in names)
        self.assertEqual(found, FILES)
        with open(os.path.join(self.prefix, FILES[2])) as f:
            unit = unit_settings(f.read())
        self.assertEqual(unit["ExecStart"].split()[0], os.path.join(self.prefix, FILES[0]))
        self.assertEqual(unit["User"], "agenthost")
        self.assertEqual(unit["Restart"], "always")

    def test_serves_from_the_installed_tree(self):
        launcher = os.path.join(self.prefix, FILES[0])
        snmpd = Snmpd(DEATHSIG + [launcher, "--agent", windows_path(os.path.join(BIN, "halvern.dll"))],
                      host_env={"WINEPREFIX": os.environ["HALVERN_WINEPREFIX"]})
        try:
            result = snmpd.tool("snmpwalk", "-v2c", ENTERPRISE)
        finally:
            snmpd.close()
        self.assertEqual(result.stdout.splitlines(), [LINE], result.stderr)

    def test_debian_package(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([CPACK, "-G", "DEB", "-B", out], cwd=HOST_BUILD, check=True,
                           stdout=subprocess.DEVNULL)
            (package,) = [os.path.join(out, n) for n in os.listdir(out) if n.endswith(".deb")]
            depends = subprocess.run(["dpkg-deb", "-f", package, "Depends"], check=True,
                                     capture_output=True, text=True).stdout
            self.assertEqual({d.strip() for d in depends.split(",")}, {"wine64", "snmpd", "adduser"})
            tree, control = os.path.join(out, "tree"), os.path.join(out, "control")
            subprocess.run(["dpkg-deb", "-x", package, tree], check=True)
            subprocess.run(["dpkg-deb", "-e", package, control], check=True)
            usr = os.path.join(tree, "usr")
            found = sorted(os.path.relpath(os.path.join(folder, name), usr)
                           for folder, _, names in os.walk(tree) for name in names)
            self.assertEqual(found, FILES)
            with open(os.path.join(usr, FILES[2])) as f:
                unit = unit_settings(f.read())
            self.assertEqual(unit["ExecStart"].split()[0], "/usr/bin/agenthost")
            with open(os.path.join(control, "postinst")) as f:
                self.assertIn("adduser --system --group --quiet --home /var/lib/agenthost agenthost",
                              f.read())

if __name__ == "__main__":
    unittest.main()
