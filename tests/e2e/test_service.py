"""The host behaves as the Windows SNMP service does towards its agents:
agents sharing a region, stopping, and snmpd going away and coming back."""
import os
import signal
import tempfile
import unittest

from harness import ENTERPRISE, HALVERN, LINE, TESTAGENT, Snmpd, SnmpdTestCase, host_command

SHADOW = ENTERPRISE + ".1000.0"


class SharedRegion(SnmpdTestCase):
    """halvern and the test agent both hold 1000; halvern is asked first."""
    agents = ("halvern.dll", "testagent.dll")
    read_write = True
    host_env = {"HALVERN_TESTAGENT_MODE": "shadow"}
    ready = (HALVERN,) + TESTAGENT

    def test_a_refused_get_or_set_is_asked_of_the_next_agent(self):
        self.assertEqual(self.lines(self.snmpd.tool("snmpget", "-v2c", SHADOW)),
                         [SHADOW + " = INTEGER: 1000"])
        done = self.snmpd.tool("snmpset", "-v2c", SHADOW, "i", "5", community="private")
        try:
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(self.lines(self.snmpd.tool("snmpget", "-v2c", SHADOW)),
                             [SHADOW + " = INTEGER: 5"])
        finally:
            self.snmpd.tool("snmpset", "-v2c", SHADOW, "i", "1000", community="private")

    def test_getnext_moves_on_to_the_next_agent_of_the_region(self):
        walk = self.lines(self.snmpd.tool("snmpwalk", "-v2c", ENTERPRISE + ".1000"))
        self.assertEqual(walk, [SHADOW + " = INTEGER: 1000"])
        self.assertIn(LINE, self.lines(self.snmpd.tool("snmpwalk", "-v2c", ENTERPRISE)))


class Lifecycle(unittest.TestCase):
    def test_stop_closes_and_unloads_each_agent_and_exits_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name), tempfile.TemporaryDirectory() as logs:
                log = os.path.join(logs, "agent.log")
                snmpd = Snmpd(host_command("halvern.dll", "testagent.dll"),
                              host_env={"HALVERN_TESTAGENT_LOG": log}, ready=(HALVERN,) + TESTAGENT)
                try:
                    status = snmpd.stop_host(sig)
                finally:
                    snmpd.close()
                self.assertEqual(status, 0, snmpd.host_report())
                with open(log) as f:
                    self.assertEqual(f.read().split(), ["close", "unload"])

    def test_the_host_comes_back_when_snmpd_restarts(self):
        snmpd = Snmpd(host_command("halvern.dll"))
        try:
            snmpd.stop_snmpd()
            snmpd.start_snmpd()
            # The host looks for the master again every second.
            self.assertLess(snmpd.wait_until_answering(timeout=10), 5)
            self.assertEqual(self.lines(snmpd.tool("snmpwalk", "-v2c", ENTERPRISE)), [LINE])
        finally:
            snmpd.close()

    def lines(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()


if __name__ == "__main__":
    unittest.main()
