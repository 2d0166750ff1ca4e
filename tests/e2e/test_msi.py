"""The Windows Installer package under Wine's msiexec: silent install beside
two agents already registered, serving through the host in registry mode,
a major upgrade, and an uninstall that leaves the registry as it was."""
import filecmp
import os
import re
import subprocess
import tempfile
import unittest

from harness import (AGENTS, BIN, ENTERPRISE, LINE, Snmpd, agents_values, host_command, wine,
                     windows_path)

MSI, NEXT_MSI = os.environ["HALVERN_MSI"], os.environ["HALVERN_NEXT_MSI"]
PREFIX = os.environ["HALVERN_WINEPREFIX"]
FOLDER = os.path.join(PREFIX, "drive_c", "Program Files", "halvern")
OURS = r"SOFTWARE\halvern\SNMPAgent\CurrentVersion"
SERVED, MISSING = r"SOFTWARE\other\testagent", r"SOFTWARE\other\missing"
SERVICE = r"HKLM\SYSTEM\CurrentControlSet\Services\SNMP"


def msiexec(*args):
    with tempfile.TemporaryDirectory() as logs:
        log = os.path.join(logs, "msi.log")
        result = wine("msiexec", *args, "/qn", "/l*v", windows_path(log))
        if not os.path.exists(log):
            return result.returncode, result.stderr
        with open(log, errors="replace") as f:
            return result.returncode, f.read()


def table(name):
    rows = subprocess.run(["msiinfo", "export", MSI, name], capture_output=True, text=True,
                          check=True).stdout.splitlines()[3:]
    return [row.split("\t") for row in rows]


class Package(unittest.TestCase):
    def setUp(self):
        # Two agents listed before ours: one the host can serve, one without a DLL.
        wine("reg", "add", AGENTS, "/v", "1", "/d", SERVED, "/f")
        wine("reg", "add", "HKLM\\" + SERVED, "/v", "Pathname", "/d",
             windows_path(os.path.join(BIN, "testagent.dll")), "/f")
        wine("reg", "add", AGENTS, "/v", "2", "/d", MISSING, "/f")
        self.before = agents_values()

    def tearDown(self):
        for package in (NEXT_MSI, MSI):
            msiexec("/x", windows_path(package))
        for key in (SERVICE, r"HKLM\SOFTWARE\other", r"HKLM\SOFTWARE\halvern"):
            wine("reg", "delete", key, "/f")

    def install(self, package):
        status, log = msiexec("/i", windows_path(package))
        self.assertEqual(status, 0, log[-3000:])

    def test_install_serve_upgrade_uninstall(self):
        self.install(MSI)
        self.assertTrue(filecmp.cmp(os.path.join(FOLDER, "halvern.dll"),
                                    os.path.join(BIN, "halvern.dll"), shallow=False))
        self.assertTrue(os.path.exists(os.path.join(FOLDER, "HALVERN-MIB.txt")))
        self.assertEqual(agents_values(), sorted(self.before + ["3=" + OURS]))
        pathname = wine("reg", "query", "HKLM\\" + OURS, "/v", "Pathname").stdout
        self.assertIn(r"C:\Program Files\halvern\halvern.dll", pathname)

        snmpd = Snmpd(host_command())
        try:
            walk = snmpd.tool("snmpwalk", "-v2c", ENTERPRISE).stdout.splitlines()
            report = snmpd.host_report()
        finally:
            snmpd.close()
        self.assertIn(LINE, walk)
        self.assertIn(ENTERPRISE + ".2000.4 = Gauge32: 7", walk)
        self.assertIn(MISSING + " has no Pathname", report)

        self.install(NEXT_MSI)
        self.assertEqual(agents_values(), sorted(self.before + ["3=" + OURS]),
                         "the upgrade left other than one registration")
        status, log = msiexec("/x", windows_path(NEXT_MSI))
        self.assertEqual(status, 0, log[-3000:])
        self.assertEqual(agents_values(), self.before)
        self.assertNotEqual(wine("reg", "query", r"HKLM\SOFTWARE\halvern").returncode, 0)
        self.assertFalse(os.path.exists(FOLDER))

    def test_installs_where_the_snmp_service_is_not_yet(self):
        wine("reg", "delete", SERVICE, "/f")
        self.install(MSI)
        # The service reads the value once it is added.
        self.assertEqual(agents_values(), ["1=" + OURS])
        status, log = msiexec("/x", windows_path(MSI))
        self.assertEqual(status, 0, log[-3000:])
        self.assertEqual(agents_values(), [])


class Tables(unittest.TestCase):
    def test_custom_actions_run_deferred_as_the_system_with_a_rollback(self):
        # 0x1 a DLL in the Binary table, 0x40 result ignored, 0x100 rollback,
        # 0x400 deferred, 0x800 not impersonated.
        actions = {row[0]: (int(row[1]), row[2], row[3]) for row in table("CustomAction")}
        self.assertEqual(actions["RegisterAgent"], (0xC01, "Registration", "RegisterAgent"))
        self.assertEqual(actions["RollbackRegisterAgent"], (0xD41, "Registration", "UnregisterAgent"))
        self.assertEqual(actions["UnregisterAgent"], (0xC41, "Registration", "UnregisterAgent"))
        self.assertEqual(actions["SetRegisterAgent"][1:], ("RegisterAgent", "[INSTALLDIR]halvern.dll"))

        sequence = {row[0]: int(row[2]) for row in table("InstallExecuteSequence")}
        for action in ("UnregisterAgent", "RollbackRegisterAgent", "RegisterAgent"):
            self.assertLess(sequence["InstallInitialize"], sequence[action])
            self.assertLess(sequence[action], sequence["InstallFinalize"])
        self.assertLess(sequence["SetRegisterAgent"], sequence["RegisterAgent"])
        self.assertLess(sequence["RollbackRegisterAgent"], sequence["RegisterAgent"])
        self.assertLess(sequence["InstallFiles"], sequence["RegisterAgent"])
        self.assertLess(sequence["RemoveExistingProducts"], sequence["InstallInitialize"])

    def test_components_are_64_bit_in_program_files(self):
        for component, _, directory, attributes, *_ in table("Component"):
            with self.subTest(component):
                self.assertEqual(directory, "INSTALLDIR")
                self.assertTrue(int(attributes) & 0x100, "not a 64-bit component")
        directories = {row[0]: row[1] for row in table("Directory")}
        self.assertEqual(directories["INSTALLDIR"], "ProgramFiles64Folder")
        summary = subprocess.run(["msiinfo", "suminfo", MSI], capture_output=True, text=True).stdout
        self.assertTrue(re.search(r"Template: x64;1033", summary), summary)


if __name__ == "__main__":
    unittest.main()
