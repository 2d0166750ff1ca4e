"""The host as cmake --install lays it out: the Winelib program and halvern.dll
in lib/halvern, its launcher in bin, a systemd unit that runs the launcher as
a user of its own on the agents its configuration lists, and a drop-in for
snmpd; the unit's command serves halvern.dll through snmpd from the installed
tree. The Debian package holds the same, with what it needs, reproducibly."""
import filecmp
import os
import shlex
import subprocess
import tempfile
import unittest

from harness import BIN, DEATHSIG, ENTERPRISE, LINE, Snmpd, windows_path
from test_agents import WALK

HOST_BUILD = os.environ["HALVERN_HOST_BUILD_DIR"]
CMAKE, CPACK = os.environ["HALVERN_CMAKE"], os.environ["HALVERN_CPACK"]
LAUNCHER, UNIT = "bin/agenthost", "lib/systemd/system/agenthost.service"
CONFIG, DROP_IN = "etc/agenthost/agents.conf", "etc/snmp/snmpd.conf.d/agenthost.conf"
UNDER_PREFIX = [LAUNCHER, "lib/halvern/agenthost.exe.so", "lib/halvern/halvern.dll", UNIT,
                "share/doc/halvern-agenthost/changelog.gz", "share/doc/halvern-agenthost/copyright",
                "share/man/man1/agenthost.1.gz"]
# The unit's status for "no agent to serve", which it does not restart.
NOT_CONFIGURED = 6


def unit_settings(text):
    return dict(line.split("=", 1) for line in text.splitlines()
                if "=" in line and not line.startswith("#"))


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


def listed_agents(path):
    with open(path) as f:
        return [line for line in f.read().splitlines() if line and not line.startswith("#")]


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix="halvern-install-")
        cls.prefix = os.path.join(cls.root.name, "usr")
        subprocess.run([CMAKE, "--install", HOST_BUILD, "--prefix", cls.prefix],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(cls.prefix, UNIT)) as f:
            cls.unit = unit_settings(f.read())
        cls.env = {"WINEPREFIX": os.environ["HALVERN_WINEPREFIX"]}

    @classmethod
    def tearDownClass(cls):
        cls.root.cleanup()

    def launcher(self, *args, **kwargs):
        return subprocess.run([os.path.join(self.prefix, LAUNCHER), *args], capture_output=True,
                              text=True, timeout=60, env=dict(os.environ, **self.env), **kwargs)

    def test_files_unit_and_configuration(self):
        self.assertEqual(files_under(self.prefix), sorted(UNDER_PREFIX + [CONFIG, DROP_IN]))
        self.assertEqual(shlex.split(self.unit["ExecStart"]),
                         [os.path.join(self.prefix, LAUNCHER), "--agents-from",
                          os.path.join(self.prefix, CONFIG), "--agentx", "/var/agentx/master"])
        self.assertEqual((self.unit["User"], self.unit["Restart"]), ("agenthost", "always"))
        self.assertEqual(self.unit["RestartPreventExitStatus"], str(NOT_CONFIGURED))
        self.assertEqual(listed_agents(os.path.join(self.prefix, CONFIG)),
                         [os.path.join(self.prefix, "lib/halvern/halvern.dll")])

    def test_the_units_command_serves_halvern_from_the_installed_tree(self):
        command = shlex.split(self.unit["ExecStart"])
        snmpd = Snmpd(DEATHSIG + command[:command.index("--agentx")], host_env=self.env)
        try:
            result = snmpd.tool("snmpwalk", "-v2c", ENTERPRISE)
        finally:
            snmpd.close()
        self.assertEqual(result.stdout.splitlines(), [LINE], result.stderr)

    def test_agents_from_takes_linux_and_windows_paths_and_skips_comments(self):
        with tempfile.NamedTemporaryFile("w", suffix=".conf") as conf:
            conf.write("# the agents\n\n   # indented\n"
                       f"  {os.path.join(BIN, 'halvern.dll')}  \n"
                       f"{windows_path(os.path.join(BIN, 'testagent.dll'))}")
            conf.flush()
            walked = self.launcher("--agents-from", conf.name, "--walk", ENTERPRISE)
        self.assertEqual((walked.returncode, walked.stdout.splitlines()), (0, WALK), walked.stderr)

    def test_with_no_agent_listed_or_registered_it_says_so_once_and_is_not_restarted(self):
        # The test bed's prefix lists no ExtensionAgents.
        with tempfile.NamedTemporaryFile("w", suffix=".conf") as conf:
            conf.write("# none\n")
            conf.flush()
            result = self.launcher("--agents-from", conf.name, "--agentx", "/nonexistent")
        self.assertEqual(result.returncode, NOT_CONFIGURED, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("ExtensionAgents", result.stderr)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.TemporaryDirectory(prefix="halvern-deb-")
        cls.packages = []
        for run in ("first", "second"):
            folder = os.path.join(cls.out.name, run)
            subprocess.run([CPACK, "-G", "DEB", "-B", folder], cwd=HOST_BUILD, check=True,
                           stdout=subprocess.DEVNULL)
            (name,) = [n for n in os.listdir(folder) if n.endswith(".deb")]
            cls.packages.append(os.path.join(folder, name))
        cls.tree = os.path.join(cls.out.name, "tree")
        cls.control = os.path.join(cls.out.name, "control")
        subprocess.run(["dpkg-deb", "-x", cls.packages[0], cls.tree], check=True)
        subprocess.run(["dpkg-deb", "-e", cls.packages[0], cls.control], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.out.cleanup()

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.packages[0], name], check=True,
                              capture_output=True, text=True).stdout.strip()

    def test_depends_on_what_it_runs_with_and_the_libraries_it_links(self):
        depends = {d.strip().split(" ")[0] for d in self.field("Depends").split(",")}
        self.assertLessEqual({"wine64", "snmpd", "adduser", "libsnmp40", "libc6"}, depends)

    def test_files_in_usr_and_etc_the_configuration_kept_as_conffiles(self):
        self.assertEqual(files_under(self.tree),
                         sorted([CONFIG, DROP_IN] + ["usr/" + f for f in UNDER_PREFIX]))
        with open(os.path.join(self.control, "conffiles")) as f:
            self.assertEqual(sorted(f.read().split()), ["/" + CONFIG, "/" + DROP_IN])
        with open(os.path.join(self.tree, "usr", UNIT)) as f:
            unit = unit_settings(f.read())
        self.assertEqual(shlex.split(unit["ExecStart"])[:3],
                         ["/usr/bin/agenthost", "--agents-from", "/" + CONFIG])
        self.assertEqual(listed_agents(os.path.join(self.tree, CONFIG)),
                         ["/usr/lib/halvern/halvern.dll"])
        with open(os.path.join(self.tree, DROP_IN)) as f:
            self.assertIn("agentXPerms 0660 0755 Debian-snmp agenthost", f.read())

    def test_maintainer_scripts_are_executable_shell(self):
        for script in ("postinst", "prerm", "postrm"):
            with self.subTest(script):
                path = os.path.join(self.control, script)
                self.assertTrue(os.access(path, os.X_OK))
                subprocess.run(["sh", "-n", path], check=True)

    def test_two_packs_are_byte_for_byte_alike_with_the_sources_time(self):
        self.assertTrue(filecmp.cmp(*self.packages, shallow=False))
        epoch = int(os.environ["HALVERN_EPOCH"])
        times = {os.stat(os.path.join(folder, name)).st_mtime
                 for folder, _, names in os.walk(self.tree) for name in names}
        self.assertEqual(times, {epoch})


if __name__ == "__main__":
    unittest.main()
