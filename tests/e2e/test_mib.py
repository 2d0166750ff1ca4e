"""The MIB module: clean under smilint, and managers that load it show the
object's name instead of its numbers."""
import os
import subprocess
import unittest

from harness import SOURCE, TOOL_ENV, SnmpdTestCase

MODULE = os.path.join(SOURCE, "resources", "HALVERN-MIB.txt")
# The base modules it imports, for machines without the IETF modules.
BASE = os.path.join(SOURCE, "tests", "mibs")
MIB_ENV = dict(TOOL_ENV, MIBS="HALVERN-MIB",
               MIBDIRS=BASE + ":" + os.path.dirname(MODULE), SMIPATH=BASE)
NAME = "HALVERN-MIB::halvernValue"


def run(*args):
    return subprocess.run(args, env=MIB_ENV, capture_output=True, text=True, timeout=60)


class MibModule(SnmpdTestCase):
    def test_smilint_reports_nothing_at_the_strictest_level(self):
        # smilint exits 0 whatever it finds, so its report must be empty.
        result = run("smilint", "-l", "6", MODULE)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_snmptranslate_names_the_object_both_ways(self):
        self.assertEqual(run("snmptranslate", ".1.3.6.1.4.1.572931.1000").stdout, NAME + "\n")
        self.assertEqual(run("snmptranslate", "-On", NAME).stdout, ".1.3.6.1.4.1.572931.1000\n")

    def test_snmpwalk_with_the_module_shows_the_name(self):
        result = run("snmpwalk", "-v2c", "-c", "public", "-m", "HALVERN-MIB", self.snmpd.address,
                     ".1.3.6.1.4.1.572931")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, NAME + " = INTEGER: 23\n")


if __name__ == "__main__":
    unittest.main()
