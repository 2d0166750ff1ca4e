"""A real manager walks halvern.dll through snmpd and the service host."""
import unittest

from harness import ENTERPRISE, LINE, SnmpdTestCase

REGION = ENTERPRISE + ".1000"


class Walks(SnmpdTestCase):
    def test_walks_find_exactly_the_one_object(self):
        for tool, version in (("snmpwalk", "-v1"), ("snmpwalk", "-v2c"),
                              ("snmpbulkwalk", "-v2c")):
            with self.subTest(tool=tool, version=version):
                self.assertEqual(self.lines(self.snmpd.tool(tool, version, ENTERPRISE)), [LINE])

    def test_walk_of_enterprises_passes_the_object_once_and_ends(self):
        lines = self.lines(self.snmpd.tool("snmpwalk", "-v2c", ".1.3.6.1.4.1"))
        self.assertEqual(lines.count(LINE), 1)
        ours = [line for line in lines if line.startswith(ENTERPRISE + ".")]
        self.assertEqual(ours, [LINE])
        self.assertGreater(len(lines), 1, "snmpd's own enterprise objects are missing")


class Refusals(SnmpdTestCase):
    read_write = True

    def test_get_is_refused(self):
        v1 = self.snmpd.tool("snmpget", "-v1", REGION)
        self.assertIn("noSuchName", v1.stderr + v1.stdout)
        self.assertNotIn("INTEGER", v1.stdout)
        v2 = self.snmpd.tool("snmpget", "-v2c", REGION)
        self.assertEqual(v2.stdout.strip(),
                         REGION + " = No Such Instance currently exists at this OID")

    def test_set_is_refused_and_changes_nothing(self):
        for version in ("-v1", "-v2c"):
            with self.subTest(version=version):
                result = self.snmpd.tool("snmpset", version, REGION, "i", "5",
                                         community="private")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("notWritable" if version == "-v2c" else "noSuchName",
                              result.stderr)
        self.assertEqual(self.lines(self.snmpd.tool("snmpwalk", "-v2c", ENTERPRISE)), [LINE])

    def test_read_only_community_cannot_set(self):
        result = self.snmpd.tool("snmpset", "-v2c", REGION, "i", "5")
        self.assertNotEqual(result.returncode, 0)


class GetNext(SnmpdTestCase):
    def test_getnext_table(self):
        cases = [
            ("before: the maker", ENTERPRISE, LINE),
            ("before: an earlier branch", ENTERPRISE + ".999.7", LINE),
            ("before: branch 0", ENTERPRISE + ".0", LINE),
        ]
        for what, name, answer in cases:
            with self.subTest(what):
                self.assertEqual(self.lines(self.snmpd.tool("snmpgetnext", "-v2c", name)),
                                 [answer])
        # At, beneath and after the region there is nothing more in the
        # maker's subtree, so snmpd goes on to its own next object past it.
        for what, name in (("at", REGION), ("beneath", REGION + ".0.5"),
                           ("after", ENTERPRISE + ".1001"), ("far after", ENTERPRISE + ".4294967295")):
            with self.subTest(what):
                lines = self.lines(self.snmpd.tool("snmpgetnext", "-v2c", name))
                self.assertEqual(len(lines), 1)
                self.assertFalse(lines[0].startswith(ENTERPRISE + "."), lines[0])
                self.assertTrue(lines[0].startswith(".1.3.6.1.6."), lines[0])


if __name__ == "__main__":
    unittest.main()
