"""The Windows Installer package under Wine's msiexec: silent install beside
two agents already registered, serving through the host in registry mode,
a major upgrade, and an uninstall that leaves the registry as it was; a
failed install or removal that puts back what stood before, a refused
downgrade, an upgrade that keeps the folder, the SNMP service (a stand-in
that logs its starts and stops) restarted only where it was running; and
the package's tables checked for the rules Windows Installer's validation
applies, since msitools has no validation of its own."""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import (AGENTS, BIN, ENTERPRISE, LINE, SOURCE, Snmpd, agents_values, host_command,
                     read_text, wine, windows_path)

MSI, NEXT_MSI = os.environ["HALVERN_MSI"], os.environ["HALVERN_NEXT_MSI"]
PREFIX = os.environ["HALVERN_WINEPREFIX"]
FOLDER = os.path.join(PREFIX, "drive_c", "Program Files", "halvern")
OURS = r"SOFTWARE\halvern\SNMPAgent\CurrentVersion"
RECORD = r"HKLM\SOFTWARE\halvern\SNMPAgent"
SERVED, MISSING = r"SOFTWARE\other\testagent", r"SOFTWARE\other\missing"
SERVICE = r"HKLM\SYSTEM\CurrentControlSet\Services\SNMP"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


def msiexec(*args):
    """msiexec, silent, with a verbose log: its exit status (Wine keeps only
    the low byte of it) and the log."""
    with tempfile.TemporaryDirectory() as logs:
        log = os.path.join(logs, "msi.log")
        result = wine("msiexec", *args, "/qn", "/l*v", windows_path(log))
        if not os.path.exists(log):
            return result.returncode, result.stderr
        with open(log, errors="replace") as f:
            return result.returncode, f.read()


def table(name, package=MSI):
    rows = subprocess.run(["msiinfo", "export", package, name], capture_output=True, text=True,
                          check=True).stdout.splitlines()[3:]
    return [row.split("\t") for row in rows]


def properties(package=MSI):
    return dict(table("Property", package))


def package_code(package):
    summary = subprocess.run(["msiinfo", "suminfo", package], capture_output=True, text=True,
                             check=True).stdout
    return re.search(r"Revision number \(UUID\): (\S+)", summary)[1]


def query(key, value):
    """A registry value's data, or None."""
    result = wine("reg", "query", key, "/v", value)
    for line in result.stdout.splitlines():
        parts = line.split(None, 2)
        if result.returncode == 0 and len(parts) == 3 and parts[0] == value:
            return parts[2]
    return None


def failing_copy(folder):
    """The package with two deferred actions that exit 3 when FAIL is set:
    one after the registration, one after the removal of the registration
    and before the files go."""
    copy = os.path.join(folder, "failing.msi")
    shutil.copy(MSI, copy)
    for action, condition, sequence in (("FailInstall", 'FAIL AND NOT REMOVE~="ALL"', 4012),
                                        ("FailRemoval", 'FAIL AND REMOVE~="ALL"', 1532)):
        for sql in (f"INSERT INTO CustomAction (Action, Type, Source, Target) VALUES "
                    f"('{action}', 3106, 'SystemFolder', 'cmd.exe /c exit 3')",
                    f"INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES "
                    f"('{action}', '{condition}', {sequence})"):
            subprocess.run(["msibuild", copy, "-q", sql], check=True)
    return copy


def register_cmd(dll):
    return wine("cmd", "/c", windows_path(os.path.join(SOURCE, "scripts", "register.cmd")), dll)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.failing = failing_copy(cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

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
        shutil.rmtree(os.path.join(PREFIX, "drive_c", "Custom"), ignore_errors=True)

    def install(self, package, *args):
        status, log = msiexec("/i", windows_path(package), *args)
        self.assertEqual(status, 0, log[-3000:])
        return log

    def remove(self, package):
        status, log = msiexec("/x", windows_path(package))
        self.assertEqual(status, 0, log[-3000:])
        return log

    def assertInstalled(self, package, installed=True):
        code = properties(package)["ProductCode"]
        found = wine("reg", "query", UNINSTALL + "\\" + code).returncode == 0
        self.assertEqual(found, installed, f"{os.path.basename(package)} installed: {found}")

    def test_install_serve_upgrade_uninstall(self):
        log = self.install(MSI)
        self.assertIn("halvern: registers C:\\Program Files\\halvern\\halvern.dll as "
                      "ExtensionAgents value 3, the first free name", log)
        self.assertTrue(filecmp.cmp(os.path.join(FOLDER, "halvern.dll"),
                                    os.path.join(BIN, "halvern.dll"), shallow=False))
        self.assertTrue(os.path.exists(os.path.join(FOLDER, "HALVERN-MIB.txt")))
        self.assertEqual(agents_values(), sorted(self.before + ["3=" + OURS]))
        self.assertEqual(query("HKLM\\" + OURS, "Pathname"), r"C:\Program Files\halvern\halvern.dll")

        snmpd = Snmpd(host_command())
        try:
            walk = snmpd.tool("snmpwalk", "-v2c", ENTERPRISE).stdout.splitlines()
            report = snmpd.host_report()
        finally:
            snmpd.close()
        self.assertIn(LINE, walk)
        self.assertIn(ENTERPRISE + ".2000.4 = Gauge32: 7", walk)
        self.assertIn(MISSING + " has no Pathname", report)

        log = self.install(NEXT_MSI)
        self.assertEqual(agents_values(), sorted(self.before + ["3=" + OURS]),
                         "the upgrade left other than one registration")
        self.assertIn("halvern: registers C:\\Program Files\\halvern\\halvern.dll as "
                      "ExtensionAgents value 3", log)
        self.assertInstalled(MSI, False)
        log = self.remove(NEXT_MSI)
        self.assertIn("halvern: removes ExtensionAgents value 3, which this package took", log)
        self.assertEqual(agents_values(), self.before)
        self.assertNotEqual(wine("reg", "query", r"HKLM\SOFTWARE\halvern").returncode, 0)
        self.assertFalse(os.path.exists(FOLDER))

    def test_installs_where_the_snmp_service_is_not_yet(self):
        wine("reg", "delete", SERVICE, "/f")
        self.install(MSI)
        # The service reads the value once it is added.
        self.assertEqual(agents_values(), ["1=" + OURS])
        self.remove(MSI)
        self.assertEqual(agents_values(), [])
        self.assertNotEqual(wine("reg", "query", SERVICE).returncode, 0,
                            "the keys the install made are left behind")

    def test_a_failed_install_puts_back_what_stood_before(self):
        dll = windows_path(os.path.join(BIN, "halvern.dll"))
        for made_before in (False, True):
            with self.subTest(registered_by_register_cmd=made_before):
                if made_before:
                    self.assertEqual(register_cmd(dll).returncode, 0)
                before = agents_values()
                status, log = msiexec("/i", windows_path(self.failing), "FAIL=1")
                self.assertNotEqual(status, 0, "the install did not fail")
                self.assertEqual(agents_values(), before)
                self.assertEqual(query("HKLM\\" + OURS, "Pathname"), dll if made_before else None)
                self.assertIsNone(query(RECORD, "ExtensionAgentsValue"))
                self.assertEqual(wine("reg", "query", r"HKLM\SOFTWARE\halvern").returncode == 0,
                                 made_before)
                self.assertInstalled(MSI, False)
                self.assertIn("halvern: rollback: the registration as it stood before", log)

    def test_a_failed_removal_keeps_the_registration(self):
        self.install(self.failing)
        registered = agents_values()
        status, log = msiexec("/x", windows_path(self.failing), "FAIL=1")
        self.assertNotEqual(status, 0, "the removal did not fail")
        self.assertIn("halvern: removes ExtensionAgents value 3", log)
        self.assertEqual(agents_values(), registered)
        self.assertEqual(query("HKLM\\" + OURS, "Pathname"), r"C:\Program Files\halvern\halvern.dll")
        self.assertEqual(query(RECORD, "ExtensionAgentsValue"), "3")
        self.assertTrue(os.path.exists(os.path.join(FOLDER, "halvern.dll")))
        # Not checked: the entry in Programs and Features, which Wine's
        # rollback of a removal does not put back (Windows does).

    def test_a_downgrade_is_refused(self):
        self.install(NEXT_MSI)
        registered = agents_values()
        status, log = msiexec("/i", windows_path(MSI))
        self.assertNotEqual(status, 0, "the older version installed over the newer")
        self.assertIn("NEWERVERSIONFOUND = " + properties(NEXT_MSI)["ProductCode"], log)
        self.assertInstalled(MSI, False)
        self.assertInstalled(NEXT_MSI)
        self.assertEqual(agents_values(), registered)
        self.assertTrue(os.path.exists(os.path.join(FOLDER, "halvern.dll")))

    def test_an_upgrade_keeps_the_folder(self):
        custom = "C:\\Custom\\halvern\\"
        self.install(MSI, "INSTALLDIR=" + custom)
        self.install(NEXT_MSI)
        self.assertEqual(query("HKLM\\" + OURS, "Pathname"), custom + "halvern.dll")
        self.assertTrue(os.path.exists(os.path.join(PREFIX, "drive_c", "Custom", "halvern",
                                                    "halvern.dll")))
        self.assertFalse(os.path.exists(FOLDER))
        code = properties(NEXT_MSI)["ProductCode"]
        self.assertEqual(query(UNINSTALL + "\\" + code, "InstallLocation"), custom)

    def test_long_value_names_do_not_hide_a_registration(self):
        # Listed before halvern's own value: a name longer than any fixed buffer.
        long_name = "0" + "x" * 299
        wine("reg", "add", AGENTS, "/v", long_name, "/d", r"SOFTWARE\other\long", "/f")
        wine("reg", "add", AGENTS, "/v", "7", "/d", OURS, "/f")
        before = agents_values()
        log = self.install(MSI)
        self.assertIn("as ExtensionAgents value 7, which named halvern's key already", log)
        self.assertEqual(agents_values(), before)
        self.remove(MSI)
        self.assertEqual(agents_values(), sorted(self.before + [long_name + r"=SOFTWARE\other\long"]))


class Service(unittest.TestCase):
    """A stand-in SNMP service, running, stopped or disabled."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.scratch.name, "service.log")

    def tearDown(self):
        wine("sc", "stop", "SNMP")
        wine("sc", "delete", "SNMP")
        for package in (NEXT_MSI, MSI):
            msiexec("/x", windows_path(package))
        for key in (SERVICE, r"HKLM\SOFTWARE\halvern"):
            wine("reg", "delete", key, "/f")
        self.scratch.cleanup()

    def service(self, start):
        """The stand-in as the SNMP service: "running", "stopped" or "disabled"."""
        command = windows_path(os.path.join(BIN, "snmp-standin.exe")) + " " + windows_path(self.log)
        mode = "disabled" if start == "disabled" else "demand"
        self.assertEqual(wine("sc", "create", "SNMP", "binPath=", command, "start=", mode).returncode, 0)
        if start == "running":
            self.assertEqual(wine("sc", "start", "SNMP").returncode, 0)
            self.assertEqual(self.events(), ["start"])

    def events(self):
        return read_text(self.log).split()

    def running(self):
        return "RUNNING" in wine("sc", "query", "SNMP").stdout

    def run_msi(self, *args, fails=False):
        status, log = msiexec(*args)
        self.assertEqual(status != 0, fails, log[-3000:])
        return log

    def test_a_running_service_is_restarted_once(self):
        self.service("running")
        log = self.run_msi("/i", windows_path(MSI))
        self.assertIn("halvern: the SNMP service is running: it is restarted once", log)
        self.assertEqual(self.events(), ["start", "stop", "start"])
        self.run_msi("/x", windows_path(MSI))
        self.assertEqual(self.events(), ["start", "stop", "start", "stop", "start"])
        self.assertTrue(self.running())

    def test_a_stopped_or_disabled_service_is_left_alone(self):
        for start in ("stopped", "disabled"):
            with self.subTest(start):
                wine("sc", "delete", "SNMP")
                self.service(start)
                for args in (("/i", windows_path(MSI)), ("/x", windows_path(MSI))):
                    log = self.run_msi(*args)
                    self.assertIn("halvern: the SNMP service is not running: it is left as it is",
                                  log)
                self.assertEqual(self.events(), [])
                self.assertFalse(self.running())

    def test_a_failed_install_starts_the_service_again(self):
        with tempfile.TemporaryDirectory() as folder:
            failing = failing_copy(folder)
            self.service("running")
            self.run_msi("/i", windows_path(failing), "FAIL=1", fails=True)
        self.assertEqual(self.events(), ["start", "stop", "start"])
        self.assertTrue(self.running())

    def test_the_removal_half_of_an_upgrade_leaves_the_start_to_the_install(self):
        self.service("running")
        self.run_msi("/i", windows_path(MSI))
        # Windows Installer sets UPGRADINGPRODUCTCODE in the removal that an
        # upgrade runs; Wine's msiexec does not, so it is given here.
        self.run_msi("/x", windows_path(MSI),
                     "UPGRADINGPRODUCTCODE=" + properties(NEXT_MSI)["ProductCode"])
        self.assertEqual(self.events(), ["start", "stop", "start", "stop"])


class Tables(unittest.TestCase):
    def test_custom_actions_plan_then_run_deferred_as_the_system_with_rollbacks(self):
        # 0x1 a DLL in the Binary table, 0x40 result ignored, 0x100 rollback,
        # 0x400 deferred, 0x800 not impersonated.
        actions = {row[0]: (int(row[1]), row[2], row[3]) for row in table("CustomAction")}
        for action, kind, entry in (
                ("PlanService", 0x1, "PlanService"),
                ("PlanRegistration", 0x1, "PlanRegistration"),
                ("PlanUnregistration", 0x1, "PlanUnregistration"),
                ("RollbackStopSnmp", 0xD41, "StartSnmp"),
                ("StopSnmp", 0xC41, "StopSnmp"),
                ("RollbackUnregisterAgent", 0xD41, "MakeRegistration"),
                ("UnregisterAgent", 0xC01, "MakeRegistration"),
                ("RollbackRegisterAgent", 0xD41, "MakeRegistration"),
                ("RegisterAgent", 0xC01, "MakeRegistration"),
                ("StartSnmp", 0xC41, "StartSnmp")):
            with self.subTest(action):
                self.assertEqual(actions[action], (kind, "Registration", entry))
        self.assertEqual(actions["SetInstallLocation"][1:], ("ARPINSTALLLOCATION", "[INSTALLDIR]"))
        self.assertEqual(actions["KeepInstallDir"][1:], ("INSTALLDIR", "[OLDINSTALLDIR]"))

        sequence = {row[0]: int(row[2]) for row in table("InstallExecuteSequence")}
        order = ["FindRelatedProducts", "AppSearch", "LaunchConditions", "KeepInstallDir",
                 "CostFinalize", "SetInstallLocation", "PlanService", "RemoveExistingProducts",
                 "InstallInitialize", "PlanRegistration", "RollbackStopSnmp", "StopSnmp",
                 "RollbackUnregisterAgent", "UnregisterAgent", "RemoveFiles", "InstallFiles",
                 "RollbackRegisterAgent", "RegisterAgent", "StartSnmp", "InstallFinalize"]
        self.assertEqual(sorted(order, key=sequence.get), order)

    def test_validation_rules(self):
        for name in ("InstallExecuteSequence", "InstallUISequence"):
            with self.subTest(f"{name}: each action its own sequence number (ICE82)"):
                numbers = [row[2] for row in table(name)]
                self.assertEqual(len(numbers), len(set(numbers)), table(name))
        # ICE03: a long name that is no valid short name carries one.
        short = re.compile(r"^[^\s.\\/:*?\"<>|+,;=\[\]]{1,8}(\.[^\s.\\/:*?\"<>|+,;=\[\]]{1,3})?$")
        names = [row[2] for row in table("File")] + [row[2] for row in table("Directory")]
        for name in names:
            with self.subTest(name=name):
                for part in name.split(":"):
                    first = part.split("|")[0]
                    self.assertTrue(first in (".", "SourceDir") or short.match(first),
                                    f"{name}: no valid short name")
        for component, _, directory, attributes, *_ in table("Component"):
            with self.subTest(component):
                self.assertEqual(directory, "INSTALLDIR")
                self.assertTrue(int(attributes) & 0x100, "not a 64-bit component")
        directories = {row[0]: row[1] for row in table("Directory")}
        self.assertEqual(directories["INSTALLDIR"], "ProgramFiles64Folder")
        summary = subprocess.run(["msiinfo", "suminfo", MSI], capture_output=True, text=True).stdout
        self.assertTrue(re.search(r"Template: x64;1033", summary), summary)

    def test_the_dll_is_a_versioned_file(self):
        version = subprocess.run(
            [sys.executable, os.path.join(SOURCE, "cmake", "dll_version.py"),
             os.path.join(BIN, "halvern.dll")], capture_output=True, text=True, check=True).stdout
        files = {row[0]: row for row in table("File")}
        self.assertEqual(";".join(files["halvern.dll"][4:6]), version)
        self.assertRegex(version, r"^\d+\.\d+\.\d+\.\d+;1033$")
        self.assertNotIn("halvern.dll", [row[0] for row in table("MsiFileHash")],
                         "a versioned file has no hash")

    def test_upgrades_downgrades_and_the_entry_in_programs_and_features(self):
        props = properties()
        version = props["ProductVersion"]
        upgrades = sorted((row[1], row[2], int(row[4]), row[6]) for row in table("Upgrade"))
        # 0x100 the minimum included; 0x2 only detected, never removed.
        self.assertEqual(upgrades, [("0.0.0", version, 0x100, "OLDERVERSIONFOUND"),
                                    (version, "", 0x2, "NEWERVERSIONFOUND")])
        (condition, message), = table("LaunchCondition")
        self.assertEqual(condition, "Installed OR NOT NEWERVERSIONFOUND")
        self.assertIn("A newer version of halvern is already installed", message)
        self.assertEqual(set(props["SecureCustomProperties"].split(";")),
                         {"INSTALLDIR", "OLDERVERSIONFOUND", "NEWERVERSIONFOUND"})
        self.assertEqual((props["ARPNOMODIFY"], props["ARPNOREPAIR"]), ("1", "1"))
        self.assertEqual([row[1:4] for row in table("RegLocator")],
                         [["2", r"SOFTWARE\halvern\SNMPAgent", "InstallDir"]])
        self.assertNotEqual(properties(NEXT_MSI)["ProductCode"], props["ProductCode"])
        self.assertEqual(properties(NEXT_MSI)["UpgradeCode"], props["UpgradeCode"])

    def test_the_package_code_follows_the_content(self):
        epoch = os.environ["HALVERN_EPOCH"]
        normalise = [sys.executable, os.path.join(SOURCE, "cmake", "normalise_msi.py")]
        with tempfile.TemporaryDirectory() as folder:
            same, changed = (os.path.join(folder, name) for name in ("same.msi", "changed.msi"))
            shutil.copy(MSI, same)
            shutil.copy(MSI, changed)
            subprocess.run([*normalise, same, epoch], check=True)
            self.assertTrue(filecmp.cmp(MSI, same, shallow=False), "normalising again changed it")
            subprocess.run(["msibuild", changed, "-q",
                            "UPDATE Property SET Value='halvern, changed' WHERE Property='Manufacturer'"],
                           check=True)
            subprocess.run([*normalise, changed, epoch], check=True)
            self.assertNotEqual(package_code(changed), package_code(MSI))
        self.assertNotEqual(package_code(NEXT_MSI), package_code(MSI))


if __name__ == "__main__":
    unittest.main()
