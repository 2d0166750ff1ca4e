"""register.cmd and unregister.cmd under Wine, and the host in registry mode."""
import os
import unittest

from harness import (AGENTS, BIN, ENTERPRISE, LINE, SOURCE, Snmpd, agents_values,
                     host_command, wine, windows_path)

OTHER = r"SOFTWARE\other\agent"


def script(name, *args):
    return wine("cmd", "/c", windows_path(os.path.join(SOURCE, "scripts", name)), *args)


class Registration(unittest.TestCase):
    def setUp(self):
        # The SNMP service's key, with another agent listed first, as on a
        # machine where the service is installed.
        wine("reg", "add", AGENTS, "/v", "1", "/d", OTHER, "/f")
        self.before = agents_values()
        self.dll = windows_path(os.path.join(BIN, "halvern.dll"))

    def tearDown(self):
        wine("reg", "delete", r"HKLM\SYSTEM\CurrentControlSet\Services\SNMP", "/f")
        wine("reg", "delete", r"HKLM\SOFTWARE\halvern", "/f")

    def test_bad_paths_are_refused(self):
        for path, reason in (("halvern.dll", "not an absolute path"),
                             (r"Z:\nowhere\halvern.dll", "does not exist"), ("", "usage")):
            with self.subTest(path=path):
                result = script("register.cmd", path) if path else script("register.cmd")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(reason, result.stderr)
        self.assertEqual(agents_values(), self.before)

    def test_register_serve_unregister(self):
        self.assertEqual(script("register.cmd", self.dll).returncode, 0)
        registered = agents_values()
        self.assertEqual(script("register.cmd", self.dll).returncode, 0)
        self.assertEqual(agents_values(), registered, "running register twice added more")
        self.assertEqual(sorted(set(registered) - set(self.before)),
                         [r"2=SOFTWARE\halvern\SNMPAgent\CurrentVersion"])

        snmpd = Snmpd(host_command())
        try:
            result = snmpd.tool("snmpwalk", "-v2c", ENTERPRISE)
            report = snmpd.host_report()
        finally:
            snmpd.close()
        self.assertEqual(result.stdout.splitlines(), [LINE], result.stderr)
        # The other listed agent has no DLL: reported and skipped.
        self.assertIn(OTHER + " has no Pathname", report)

        self.assertEqual(script("unregister.cmd").returncode, 0)
        self.assertEqual(agents_values(), self.before)
        self.assertNotEqual(wine("reg", "query", r"HKLM\SOFTWARE\halvern").returncode, 0)


if __name__ == "__main__":
    unittest.main()
