"""The Windows Installer package under Wine's msiexec: silent install beside
two agents already registered, serving through the host in registry mode,
a major upgrade, and an uninstall that leaves the registry as it was; a
failed install, upgrade or removal that puts back what stood before, a
refused downgrade, an upgrade that keeps the folder, the SNMP service (a
stand-in that logs its starts and stops) restarted only where it was
running, and neither restarted nor registered again by the same install run
again; and the package's tables checked for the rules Windows Installer's
validation applies, since msitools has no validation of its own.

Each Wine program costs a process start, msiexec several: the registry is
changed with one reg import and read a key at a time, and a test removes
only the packages it installed. The prefix is made afresh for each run, so
that no package of an earlier run is installed in it."""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import (AGENTS, BIN, ENTERPRISE, LINE, REG_LINE, SOURCE, Snmpd, agents_values,
                     host_command, read_text, reg_import, reg_query, reg_string, wine,
                     windows_path)

MSI, NEXT_MSI = os.environ["HALVERN_MSI"], os.environ["HALVERN_NEXT_MSI"]
PREFIX = os.environ["HALVERN_WINEPREFIX"]
FOLDER = os.path.join(PREFIX, "drive_c", "Program Files", "halvern")
DLL_PATH = r"C:\Program Files\halvern\halvern.dll"
OURS = r"SOFTWARE\halvern\SNMPAgent\CurrentVersion"
SERVED, MISSING = r"SOFTWARE\other\testagent", r"SOFTWARE\other\missing"
SERVICE = r"HKLM\SYSTEM\CurrentControlSet\Services\SNMP"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# A failed install's status: ERROR_INSTALL_FAILURE (1603), as Windows gives
# it and Wine for a refused downgrade, or ERROR_FUNCTION_FAILED (1627), as
# Wine's msi gives it for a failed action; Wine keeps only the low byte.
FAILED = {1603 & 0xFF, 1627 & 0xFF}


def msiexec(*args, fails=False):
    """msiexec, silent, with a verbose log: the log. It must succeed (with
    fails, fail as an install does) and write its log, else the test fails
    with its status, its output and the log's end."""
    with tempfile.TemporaryDirectory() as logs:
        log = os.path.join(logs, "msi.log")
        result = wine("msiexec", *args, "/qn", "/l*v", windows_path(log), allow=None)
        try:
            with open(log, errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            text = ""
    if (result.returncode in FAILED if fails else result.returncode == 0) and text:
        return text
    raise AssertionError(
        f"msiexec {' '.join(args)}: exit status {result.returncode} where "
        f"{'a failure' if fails else 'success'} was expected, {len(text)} characters of log\n"
        f"{result.stdout[-1000:]}{result.stderr[-1000:]}{text[-3000:]}")


def table(name, package=MSI):
    rows = subprocess.run(["msiinfo", "export", package, name], capture_output=True, text=True,
                          check=True).stdout.splitlines()[3:]
    return [row.split("\t") for row in rows]


def properties(package=MSI):
    return dict(table("Property", package))


# Make removes a package whose making a build stopped or failed in, and the
# build that follows makes it again.
for package in (MSI, NEXT_MSI):
    if not os.path.exists(package):
        sys.exit(f"{package} is missing: a build was stopped or failed while it made it; "
                 "build again")
CODES = {package: properties(package)["ProductCode"] for package in (MSI, NEXT_MSI)}


def package_code(package):
    summary = subprocess.run(["msiinfo", "suminfo", package], capture_output=True, text=True,
                             check=True).stdout
    return re.search(r"Revision number \(UUID\): (\S+)", summary)[1]


def values(key):
    """A key's values and those of the keys beneath it, by name, in one run
    of reg; None where the key is not there."""
    lines = reg_query(key, "/s")
    if lines is None:
        return None
    return {m[1]: m[3] or "" for m in map(REG_LINE.match, lines) if m}


def registration():
    """The ExtensionAgents values and halvern's own (Pathname,
    ExtensionAgentsValue, InstallDir, CreatedKey, by name; None where
    HKLM\\SOFTWARE\\halvern is not there)."""
    return agents_values(), values(r"HKLM\SOFTWARE\halvern")


def installed():
    """The packages, of this version and the next, that Programs and
    Features lists."""
    keys = {line.rsplit("\\", 1)[-1].upper() for line in reg_query(UNINSTALL) or ()}
    return {package for package, code in CODES.items() if code.upper() in keys}


def forget(*keys):
    """Deletes keys and all beneath them, in one run of reg."""
    reg_import([f"[-{key}]" for key in keys])


def failing_copy(folder, package=MSI):
    """The package with two deferred actions that exit 3 when FAIL is set:
    one after the registration, one after the removal of the registration
    and before the files go."""
    copy = os.path.join(folder, "failing-" + os.path.basename(package))
    shutil.copy(package, copy)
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


class PackageTestCase(unittest.TestCase):
    """Removes, after each test, the packages it installed; with copies of
    the packages that fail when FAIL is set."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.failing = failing_copy(cls.scratch.name)
        cls.failing_next = failing_copy(cls.scratch.name, NEXT_MSI)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def tearDown(self):
        # What Programs and Features lists, by product code, whichever copy
        # of the package installed it; the newer first, since the older one's
        # removal is refused while it is there.
        left = installed()
        for package in (NEXT_MSI, MSI):
            if package in left:
                msiexec("/x", CODES[package])

    def install(self, package, *args, fails=False):
        return msiexec("/i", windows_path(package), *args, fails=fails)

    def remove(self, package, *args, fails=False):
        return msiexec("/x", windows_path(package), *args, fails=fails)


class Package(PackageTestCase):
    def setUp(self):
        # Two agents listed before ours: one the host can serve, one without a
        # DLL; and nothing else, whatever a test cut short has left.
        reg_import([f"[-{SERVICE}]", r"[-HKLM\SOFTWARE\other]", r"[-HKLM\SOFTWARE\halvern]",
                    f"[{AGENTS}]", f'"1"={reg_string(SERVED)}', f'"2"={reg_string(MISSING)}',
                    f"[HKLM\\{SERVED}]",
                    f'"Pathname"={reg_string(windows_path(os.path.join(BIN, "testagent.dll")))}'])
        self.before = agents_values()
        self.assertEqual(self.before, ["1=" + SERVED, "2=" + MISSING])

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(os.path.join(PREFIX, "drive_c", "Custom"), ignore_errors=True)

    def test_install_serve_upgrade_refuse_a_downgrade_uninstall(self):
        log = self.install(MSI)
        self.assertIn(f"halvern: registers {DLL_PATH} as ExtensionAgents value 3, the first free name",
                      log)
        self.assertTrue(filecmp.cmp(os.path.join(FOLDER, "halvern.dll"),
                                    os.path.join(BIN, "halvern.dll"), shallow=False))
        self.assertTrue(os.path.exists(os.path.join(FOLDER, "HALVERN-MIB.txt")))
        listed, ours = registration()
        self.assertEqual(listed, sorted(self.before + ["3=" + OURS]))
        self.assertEqual(ours, {"Pathname": DLL_PATH, "ExtensionAgentsValue": "3",
                                "InstallDir": "C:\\Program Files\\halvern\\"})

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
        self.assertEqual(registration(), (listed, ours),
                         "the upgrade left other than the one registration")
        self.assertIn(f"halvern: registers {DLL_PATH} as ExtensionAgents value 3", log)
        self.assertEqual(installed(), {NEXT_MSI})
        entry = values(UNINSTALL + "\\" + CODES[NEXT_MSI])
        self.assertEqual(entry["HelpLink"], os.environ["HALVERN_NEXT_HELP_URL"])

        # The older version again: a downgrade, refused.
        log = self.install(MSI, fails=True)
        self.assertIn("NEWERVERSIONFOUND = " + CODES[NEXT_MSI], log)
        self.assertEqual(installed(), {NEXT_MSI})
        self.assertEqual(registration(), (listed, ours))
        self.assertTrue(os.path.exists(os.path.join(FOLDER, "halvern.dll")))

        log = self.remove(NEXT_MSI)
        self.assertIn("halvern: removes ExtensionAgents value 3, which this package took", log)
        self.assertEqual(registration(), (self.before, None))
        self.assertFalse(os.path.exists(FOLDER))

    def test_installs_where_the_snmp_service_is_not_yet(self):
        forget(SERVICE)
        self.install(MSI)
        # The service reads the value once it is added.
        self.assertEqual(agents_values(), ["1=" + OURS])
        self.remove(MSI)
        self.assertIsNone(reg_query(SERVICE), "the keys the install made are left behind")

    def test_a_failed_install_puts_back_what_stood_before(self):
        dll = windows_path(os.path.join(BIN, "halvern.dll"))
        for made_before in (False, True):
            with self.subTest(registered_by_register_cmd=made_before):
                if made_before:
                    register_cmd(dll)
                before = registration()
                log = self.install(self.failing, "FAIL=1", fails=True)
                self.assertEqual(registration(), before)
                self.assertEqual((before[1] or {}).get("Pathname"), dll if made_before else None)
                self.assertEqual(installed(), set())
                self.assertIn("halvern: rollback: the registration as it stood before", log)
                # The package says that it takes register.cmd's registration over.
                self.assertEqual(f"halvern: takes over the registration of {dll}" in log,
                                 made_before)

    def test_a_failed_upgrade_keeps_the_older_registration(self):
        self.install(MSI)
        before = registration()
        log = self.install(self.failing_next, "FAIL=1", fails=True)
        self.assertEqual(registration(), before)
        self.assertIn("halvern: rollback: the registration as it stood before, ExtensionAgents "
                      f"value 3, Pathname {DLL_PATH}", log)
        self.assertNotIn(NEXT_MSI, installed())
        # Not checked: the older version's files and its entry in Programs and
        # Features. Wine's msi removes the older version in a process of its
        # own, which the upgrade's rollback cannot undo; Windows Installer
        # removes it inside the upgrade's transaction, and puts both back.

    def test_a_failed_removal_keeps_the_registration(self):
        self.install(self.failing)
        registered = registration()
        log = self.remove(self.failing, "FAIL=1", fails=True)
        self.assertIn("halvern: removes ExtensionAgents value 3", log)
        self.assertEqual(registration(), registered)
        self.assertEqual(registered[1]["Pathname"], DLL_PATH)
        self.assertTrue(os.path.exists(os.path.join(FOLDER, "halvern.dll")))
        # Not checked: the entry in Programs and Features, which Wine's
        # rollback of a removal does not put back (Windows does).

    def test_an_upgrade_keeps_the_folder(self):
        custom = "C:\\Custom\\halvern\\"
        self.install(MSI, "INSTALLDIR=" + custom)
        self.install(NEXT_MSI)
        self.assertEqual(registration()[1]["Pathname"], custom + "halvern.dll")
        self.assertTrue(os.path.exists(os.path.join(PREFIX, "drive_c", "Custom", "halvern",
                                                    "halvern.dll")))
        self.assertFalse(os.path.exists(FOLDER))
        self.assertEqual(values(UNINSTALL + "\\" + CODES[NEXT_MSI])["InstallLocation"], custom)

    def test_long_names_and_expandable_values_hide_no_registration(self):
        # Listed before halvern's own value: a name longer than any fixed
        # buffer; halvern's own is expandable, which the service reads as well.
        long_name, other = "0" + "x" * 299, r"SOFTWARE\other\long"
        expandable = ",".join(f"{b:02x}" for b in (OURS + "\0").encode("utf-16-le"))
        reg_import([f"[{AGENTS}]", f'"{long_name}"={reg_string(other)}', f'"7"=hex(2):{expandable}'])
        before = agents_values()
        self.assertIn(f"7={OURS} (REG_EXPAND_SZ)", before)
        log = self.install(MSI)
        self.assertIn("as ExtensionAgents value 7, which named halvern's key already", log)
        self.assertEqual(agents_values(), sorted(set(before) - {f"7={OURS} (REG_EXPAND_SZ)"}
                                                 | {"7=" + OURS}))
        self.remove(MSI)
        self.assertEqual(agents_values(), sorted(self.before + [f"{long_name}={other}"]))


class Service(PackageTestCase):
    """A stand-in SNMP service, running, stopped or disabled."""

    def setUp(self):
        self.log = os.path.join(self.scratch.name, self._testMethodName + ".log")
        forget(SERVICE, r"HKLM\SOFTWARE\halvern")

    def tearDown(self):
        # Wine's sc exits 1 for a service that is not running or not there.
        self.batch(["sc stop SNMP >nul", "if errorlevel 2 exit /b 2", "sc delete SNMP >nul"],
                   allow=(0, 1))
        super().tearDown()

    def batch(self, lines, allow=(0,)):
        """Lines of a batch file, in one run of cmd: its status must be one of allow."""
        path = os.path.join(self.scratch.name, "lines.cmd")
        with open(path, "w", newline="\r\n") as f:
            f.write("@echo off\n" + "\n".join(lines) + "\n")
        return wine("cmd", "/c", windows_path(path), allow=allow)

    def service(self, start):
        """The stand-in as the SNMP service: "running", "stopped" or "disabled"."""
        command = windows_path(os.path.join(BIN, "snmp-standin.exe")) + " " + windows_path(self.log)
        mode = "disabled" if start == "disabled" else "demand"
        create = f'sc create SNMP binPath= "{command}" start= {mode}'
        if start != "running":
            self.batch([create])
            return
        self.batch([create, "if errorlevel 1 exit /b 1", "sc start SNMP"])
        self.assertEqual(self.events(), ["start"])

    def events(self):
        return read_text(self.log).split()

    def running(self):
        return "RUNNING" in wine("sc", "query", "SNMP").stdout

    def test_a_running_service_is_restarted_once(self):
        self.service("running")
        log = self.install(MSI)
        self.assertIn("halvern: the SNMP service is running: it is restarted once", log)
        self.assertEqual(self.events(), ["start", "stop", "start"])
        self.remove(MSI)
        self.assertEqual(self.events(), ["start", "stop", "start", "stop", "start"])
        self.assertTrue(self.running())

    def test_a_stopped_or_disabled_service_is_left_alone(self):
        for start in ("stopped", "disabled"):
            with self.subTest(start):
                wine("sc", "delete", "SNMP", allow=(0, 1))
                self.service(start)
                for log in (self.install(MSI), self.remove(MSI)):
                    self.assertIn("halvern: the SNMP service is not running: it is left as it is",
                                  log)
                self.assertEqual(self.events(), [])
                self.assertFalse(self.running())

    def test_the_same_install_again_changes_nothing_and_a_repair_restarts_only_a_running_service(
            self):
        self.service("running")
        self.install(MSI)
        self.assertEqual(self.events(), ["start", "stop", "start"])
        # An administrator's change, which installing again must keep and a
        # repair puts right.
        moved = r"C:\Elsewhere\halvern.dll"
        reg_import([f"[HKLM\\{OURS}]", f'"Pathname"={reg_string(moved)}'])
        changed = registration()
        log = self.install(MSI)
        self.assertNotIn("halvern:", log)
        self.assertEqual(self.events(), ["start", "stop", "start"])
        self.assertEqual(registration(), changed)
        self.assertTrue(self.running())

        log = self.install(MSI, "REINSTALL=ALL")
        self.assertIn(f"halvern: registers {DLL_PATH} as ExtensionAgents value 1", log)
        self.assertEqual(self.events(), ["start", "stop", "start", "stop", "start"])
        self.assertEqual(registration()[1]["Pathname"], DLL_PATH)
        wine("sc", "stop", "SNMP")
        reg_import([f"[HKLM\\{OURS}]", f'"Pathname"={reg_string(moved)}'])
        log = self.install(MSI, "REINSTALL=ALL")
        self.assertIn("halvern: the SNMP service is not running: it is left as it is", log)
        self.assertEqual(registration()[1]["Pathname"], DLL_PATH)
        self.assertEqual(self.events(), ["start", "stop", "start", "stop", "start", "stop"])
        self.assertFalse(self.running())

    def test_a_failed_install_starts_the_service_again(self):
        self.service("running")
        self.install(self.failing, "FAIL=1", fails=True)
        self.assertEqual(self.events(), ["start", "stop", "start"])
        self.assertTrue(self.running())

    def test_the_removal_half_of_an_upgrade_leaves_the_start_to_the_install(self):
        self.service("running")
        self.install(MSI)
        # Windows Installer sets UPGRADINGPRODUCTCODE in the removal that an
        # upgrade runs; Wine's msiexec does not, so it is given here.
        self.remove(MSI, "UPGRADINGPRODUCTCODE=" + CODES[NEXT_MSI])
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
        # 51 sets a property, immediate: no bit of a deferred action's.
        self.assertEqual(actions["SetInstallLocation"], (51, "ARPINSTALLLOCATION", "[INSTALLDIR]"))
        self.assertEqual(actions["KeepInstallDir"], (51, "INSTALLDIR", "[OLDINSTALLDIR]"))

        # The older version removed inside the transaction, at once after
        # InstallInitialize, once the plans have read its registration.
        rows = table("InstallExecuteSequence")
        sequence = {row[0]: int(row[2]) for row in rows}
        order = ["FindRelatedProducts", "AppSearch", "LaunchConditions", "KeepInstallDir",
                 "CostFinalize", "SetInstallLocation", "InstallValidate", "PlanService",
                 "PlanRegistration", "PlanUnregistration", "InstallInitialize",
                 "RemoveExistingProducts", "RollbackStopSnmp", "StopSnmp",
                 "RollbackUnregisterAgent", "UnregisterAgent", "RemoveFiles", "InstallFiles",
                 "RollbackRegisterAgent", "RegisterAgent", "StartSnmp", "InstallFinalize"]
        self.assertEqual(sorted(order, key=sequence.get), order)
        numbers = sorted(sequence.values())
        self.assertEqual(numbers[numbers.index(sequence["InstallInitialize"]) + 1],
                         sequence["RemoveExistingProducts"], "an action between them (ICE63)")
        # A failed upgrade leaves the service's start to the older version's rollback.
        conditions = {row[0]: row[1] for row in rows}
        self.assertEqual(conditions["RollbackStopSnmp"], "SnmpRunning AND NOT OLDERVERSIONFOUND")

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
        self.assertEqual(props["MSIRESTARTMANAGERCONTROL"], "Disable")
        # The next version's link holds a quote, which a query would have cut.
        self.assertEqual(properties(NEXT_MSI)["ARPHELPLINK"], os.environ["HALVERN_NEXT_HELP_URL"])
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
