"""Where the host once answered otherwise than the Windows SNMP service, it
answers as the service does, each case with a probe agent of its own
(tests/testagent/probe.cpp: probe-NAME.dll), all in one host behind snmpd,
which sends its notifications to snmptrapd."""
import os
import shutil
import signal
import tempfile
import time
import unittest

from harness import BIN, ENTERPRISE, Snmpd, Snmptrapd, read_text, wine_command, windows_path

PROBE = ".1.3.6.1.4.1.64996"
PROBES = ("adjacent", "values", "clock", "first", "second", "nested", "fails")
# An object of each probe's worker.
PROBE_OBJECTS = tuple(PROBE + name for name in (".1.3.0", ".2.1.1.0", ".3.1.1.0", ".5.1.0", ".6.2.0"))
QUERYEX = "7000"   # a copy of queryex.dll, named N.dll, serves ENTERPRISE.N
VERSIONS = ("-v1", "-v2c")
TRAP_OID = ".1.3.6.1.6.3.1.1.4.1.0 = OID: "
SYS_UPTIME = ".1.3.6.1.2.1.1.3.0"
# Hundredths of a second that two readings of one clock may differ by: snmpd
# reads sysUpTime.0 before it hands the agent's binding on, on a busy machine.
SLACK = 20


class Likeness(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="halvern-likeness-")
        cls.log = os.path.join(cls.dir.name, "calls.log")
        queryex = os.path.join(cls.dir.name, QUERYEX + ".dll")
        shutil.copy(os.path.join(BIN, "queryex.dll"), queryex)
        host = wine_command(os.path.join(BIN, "agenthost.exe.so"), "--agent", windows_path(queryex))
        for probe in PROBES:
            host += ["--agent", windows_path(os.path.join(BIN, f"probe-{probe}.dll"))]
        cls.receiver = Snmptrapd()
        try:
            # snmpd sends authenticationFailure traps, its own and its subagents', only when told.
            # Ready once each probe's worker has registered with snmpd: a Get of an object of each.
            cls.snmpd = Snmpd(host, read_write=True, conf=cls.receiver.sink + "\nauthtrapenable 1",
                              host_env={"HALVERN_TESTAGENT_LOG": windows_path(cls.log)},
                              ready=tuple((name, name) for name in PROBE_OBJECTS))
        except Exception:
            cls.receiver.close()
            cls.dir.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.snmpd.close()
        finally:
            cls.receiver.close()
            cls.dir.cleanup()

    def calls(self, action):
        """The agents' logged calls that action makes, each split into words, and what action gave."""
        before = len(read_text(self.log))
        result = action()
        return [line.split() for line in read_text(self.log)[before:].splitlines()], result

    def tool(self, *args):
        return self.snmpd.tool(*args, community="private")

    def lines(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def test_entering_a_view_after_its_own_asks_the_views_own_name(self):
        # The agent answers a name past a view with the next view's own name and a value left in it:
        # its first view is entered from just before it, its second, after the first, at its own name.
        for version in VERSIONS:
            with self.subTest(version=version):
                calls, walk = self.calls(lambda: self.tool("snmpwalk", version, PROBE + ".2"))
                self.assertEqual(self.lines(walk), [PROBE + ".2.1.1.0 = INTEGER: 11",
                                                    PROBE + ".2.2.1.0 = INTEGER: 21"])
                self.assertEqual([call[2] for call in calls if call[0] == "adjacent"],
                                 [PROBE + ".2.0.4294967295", PROBE + ".2.1.1.0", PROBE + ".2.2",
                                  PROBE + ".2.2.1.0"])

    def test_a_failed_getnext_is_not_asked_again(self):
        # .3.1.3.0 fails with genErr; regions .3.1, .3.2, .3.4 and .3.7 follow one another.
        names = (PROBE + ".3.1.1.0", PROBE + ".3.1.2.0", PROBE + ".3.4")
        for version in VERSIONS:
            with self.subTest(version=version):
                calls, failed = self.calls(lambda: self.tool("snmpgetnext", "-Cf", version, *names))
                self.assertIn("genError", failed.stderr)
                self.assertIn("Failed object: " + names[1], failed.stderr)
                self.assertEqual([call for call in calls if call[0] == "fails"],
                                 [["fails", "getnext", *names]])

    def shared(self, values):
        return [f"{PROBE}.{name} = INTEGER: {value}"
                for name, value in zip(("5.1.0", "5.2.0", "5.3.1.0", "5.3.2.0"), values)]

    def test_shared_and_nested_regions_follow_load_order(self):
        # first and second share .5 (both hold .5.1.0); nested holds .5.3, where first has .5.3.2.0.
        names = [line.split(" = ")[0] for line in self.shared((0,) * 4)]
        for version in VERSIONS:
            with self.subTest("walk and get", version=version):
                self.assertEqual(self.lines(self.tool("snmpwalk", version, PROBE + ".5")),
                                 self.shared((11, 22, 31, 32)))
                self.assertEqual(self.lines(self.tool("snmpget", version, *names)),
                                 self.shared((11, 22, 31, 32)))
        try:
            for version in VERSIONS:
                with self.subTest("set", version=version):
                    args = [x for name, n in zip(names, (1, 2, 3, 4)) for x in (name, "i", str(n))]
                    self.lines(self.tool("snmpset", version, *args))
                    # Each name written by the first agent in load order that holds it: a walk shows it.
                    self.assertEqual(self.lines(self.tool("snmpwalk", version, PROBE + ".5")),
                                     self.shared((1, 2, 3, 4)))
        finally:
            args = [x for name, n in zip(names, (11, 22, 31, 32)) for x in (name, "i", str(n))]
            self.tool("snmpset", "-v2c", *args)
        self.assertNotIn("refused", self.snmpd.host_report())

    def test_opaque_values_are_their_ber_both_ways(self):
        name = PROBE + ".6.1.0"
        # net-snmp's tools print a double as "Float" too; 2^24 + 1 has no float of its own.
        cases = (("F", "1.5", "Opaque: Float: 1.500000"),
                 ("D", "16777217", "Opaque: Float: 16777217.000000"))
        for version in VERSIONS:
            for kind, value, printed in cases:
                with self.subTest(version=version, kind=kind):
                    self.lines(self.tool("snmpset", version, name, kind, value))
                    self.assertEqual(self.lines(self.tool("snmpget", version, name)),
                                     [f"{name} = {printed}"])
            with self.subTest("an agent's Opaque UInt64", version=version):
                self.assertEqual(self.lines(self.tool("snmpget", version, PROBE + ".6.2.0")),
                                 [PROBE + ".6.2.0 = Opaque: UInt64: 5"])

    def uptimes(self, *names):
        """The Timeticks of each name, read in one Get."""
        return [int(line.split("(")[1].split(")")[0])
                for line in self.lines(self.tool("snmpget", "-v2c", *names))]

    def test_every_generic_trap_reaches_the_receiver_on_snmpds_clock(self):
        before = self.uptimes(SYS_UPTIME)[0]
        self.lines(self.tool("snmpset", "-v2c", PROBE + ".1.9.0", "i", "1"))
        after = self.uptimes(SYS_UPTIME)[0]
        expected = [TRAP_OID + f".1.3.6.1.6.3.1.1.5.{generic + 1}" for generic in range(6)]
        expected.append(TRAP_OID + PROBE + ".1.0.1")
        deadline, seen = time.monotonic() + 20, []
        while len(seen) < len(expected) and time.monotonic() < deadline:
            time.sleep(0.1)
            seen = [trap for trap in self.receiver.traps() if any(PROBE in b for b in trap)]
        self.assertEqual([trap[1] for trap in seen], expected)
        for trap in seen:   # the agent stamps each with SnmpSvcGetUptime()
            stamp = int(trap[0].split("(")[1].split(")")[0])
            self.assertTrue(before - SLACK <= stamp <= after + SLACK, (before, stamp, after))
        self.assertNotIn("dropped", self.snmpd.host_report())

    def clock_worker(self):
        """The pid of the clock probe's worker."""
        for pid in self.snmpd.host_pids()[1:]:
            if "probe-clock.dll" in read_text(f"/proc/{pid}/cmdline"):
                return pid
        self.fail("no worker serves probe-clock.dll")

    def test_the_agents_clock_is_snmpds_across_a_restart(self):
        # .1.1.0 is SnmpSvcGetUptime() now, .1.3.0 what it was at SnmpExtensionInit.
        for version in VERSIONS:
            with self.subTest(version=version):
                lines = self.lines(self.tool("snmpget", version, SYS_UPTIME, PROBE + ".1.1.0"))
                ticks = [int(line.split("(")[1].split(")")[0]) for line in lines]
                self.assertLessEqual(abs(ticks[0] - ticks[1]), SLACK, lines)
        started = self.uptimes(PROBE + ".1.3.0")[0]
        self.assertGreater(started, 0, "snmpd's clock ran before the host started")
        killed = self.uptimes(SYS_UPTIME)[0]
        os.kill(self.clock_worker(), signal.SIGKILL)
        deadline, again = time.monotonic() + 30, None
        while time.monotonic() < deadline:
            time.sleep(0.2)
            answer = self.tool("snmpget", "-v2c", PROBE + ".1.3.0", SYS_UPTIME, PROBE + ".1.1.0")
            if answer.returncode == 0 and "Timeticks" in answer.stdout.splitlines()[0]:
                again = [int(line.split("(")[1].split(")")[0]) for line in answer.stdout.splitlines()]
                break
        self.assertIsNotNone(again, "the clock probe's worker did not come back")
        self.assertGreaterEqual(again[0], killed, "a restarted worker's clock goes on from snmpd's")
        self.assertLessEqual(abs(again[1] - again[2]), SLACK)

    def test_queryex_gets_the_requests_transaction_for_get_and_getnext(self):
        name = f"{ENTERPRISE}.{QUERYEX}"
        for tool, args in (("snmpget", (name + ".1", name + ".2")),
                           ("snmpgetnext", (name + ".1", name + ".2"))):
            with self.subTest(tool):
                first, _ = self.calls(lambda: self.lines(self.tool(tool, "-v2c", *args)))
                again, _ = self.calls(lambda: self.lines(self.tool(tool, "-v2c", *args)))
                first, again = ([c for c in calls if c[0] == QUERYEX] for calls in (first, again))
                self.assertEqual(len(first), 1)
                self.assertNotEqual(first[0][2], "0")
                self.assertNotEqual(first[0][2], again[0][2], "a new request, a new transaction")


if __name__ == "__main__":
    unittest.main()
