"""The host serves several agents at once: every region, every value type."""
import subprocess
import unittest

from harness import ENTERPRISE, HALVERN, TESTAGENT, SnmpdTestCase, host_command

WALK = [
    ".1.3.6.1.4.1.572931.500.1 = INTEGER: -7",
    '.1.3.6.1.4.1.572931.500.2 = STRING: "hello"',
    ".1.3.6.1.4.1.572931.500.3 = Hex-STRING: 00 3F DD ",
    ".1.3.6.1.4.1.572931.1000 = INTEGER: 23",
    ".1.3.6.1.4.1.572931.2000.1 = OID: .1.3.6.1.4.1.572931.1000",
    ".1.3.6.1.4.1.572931.2000.2 = IpAddress: 10.1.2.3",
    ".1.3.6.1.4.1.572931.2000.3 = Counter32: 4294967295",
    ".1.3.6.1.4.1.572931.2000.4 = Gauge32: 7",
    ".1.3.6.1.4.1.572931.2000.5 = Timeticks: (100) 0:00:01.00",
    ".1.3.6.1.4.1.572931.2000.6 = Counter64: 18446744073709551615",
    ".1.3.6.1.4.1.572931.2000.7 = OPAQUE: 01 02 ",
    ".1.3.6.1.4.1.572931.2000.8 = Gauge32: 9",
]


class TwoAgents(SnmpdTestCase):
    agents = ("halvern.dll", "testagent.dll")
    read_write = True
    ready = (HALVERN,) + TESTAGENT

    def test_walk_returns_both_agents_in_snmp_order(self):
        for tool in ("snmpwalk", "snmpbulkwalk"):
            with self.subTest(tool):
                self.assertEqual(self.lines(self.snmpd.tool(tool, "-v2c", ENTERPRISE)), WALK)

    def test_get_answers_each_name_as_the_service_would(self):
        cases = [
            ("held by an agent", ENTERPRISE + ".2000.4", WALK[7].split(" = ")[1]),
            ("outside every region", ENTERPRISE + ".3000",
             "No Such Object available on this agent at this OID"),
            ("in a region, refused by its agent", ENTERPRISE + ".2000.99",
             "No Such Instance currently exists at this OID"),
        ]
        for what, name, value in cases:
            with self.subTest(what):
                self.assertEqual(self.lines(self.snmpd.tool("snmpget", "-v2c", name)),
                                 [f"{name} = {value}"])

    def test_set_is_carried_to_the_agent_and_refusals_mapped(self):
        name = ENTERPRISE + ".500.1"
        wrong = self.snmpd.tool("snmpset", "-v2c", name, "s", "text", community="private")
        self.assertIn("wrongType", wrong.stderr)
        read_only = self.snmpd.tool("snmpset", "-v2c", ENTERPRISE + ".500.2", "s", "x",
                                    community="private")
        self.assertIn("notWritable", read_only.stderr)
        self.assertEqual(self.lines(self.snmpd.tool("snmpget", "-v2c", name)), [WALK[0]])

        done = self.snmpd.tool("snmpset", "-v2c", name, "i", "5", community="private")
        try:
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(self.lines(self.snmpd.tool("snmpget", "-v2c", name)),
                             [name + " = INTEGER: 5"])
        finally:
            self.snmpd.tool("snmpset", "-v2c", name, "i", "-7", community="private")

    def test_host_walk_prints_what_snmpwalk_prints(self):
        # A leaf's walk finds nothing beneath it, and so asks for the leaf itself.
        for start in (ENTERPRISE, ENTERPRISE + ".2000.4", ENTERPRISE + ".500"):
            with self.subTest(start):
                host = subprocess.run(host_command("testagent.dll", "halvern.dll") + ["--walk", start],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(host.returncode, 0, host.stderr)
                self.assertEqual(host.stdout.splitlines(),
                                 self.lines(self.snmpd.tool("snmpwalk", "-v2c", start)))
                self.assertTrue(host.stdout)


if __name__ == "__main__":
    unittest.main()
