"""An agent's traps reach a trap receiver through snmpd as SNMPv2
notifications, mapped from SNMPv1 as RFC 3584 says, and an agent that
misbehaves with its traps is contained: its bad traps dropped and reported
once, the host never spinning, halvern served on."""
import os
import tempfile
import time
import unittest

from harness import ENTERPRISE, HALVERN, LINE, TESTAGENT, Snmpd, Snmptrapd, host_command, in_parallel

TRIGGER = ENTERPRISE + ".500.9"   # the test agent's write-only object that raises its traps
UPTIME = ".1.3.6.1.2.1.1.3.0 = Timeticks: "
TRAP_OID = ".1.3.6.1.6.3.1.1.4.1.0 = OID: "
TRAP_ENTERPRISE = ".1.3.6.1.6.3.1.1.4.3.0 = OID: "
# linkDown (generic 2) is snmpTraps.3, and keeps its enterprise in snmpTrapEnterprise.0.
LINK_DOWN = [UPTIME + "(4242) 0:00:42.42", TRAP_OID + ".1.3.6.1.6.3.1.1.5.3",
             ENTERPRISE + ".500.1 = INTEGER: -7", ENTERPRISE + '.500.2 = STRING: "hello"',
             TRAP_ENTERPRISE + ENTERPRISE + ".500"]
# enterpriseSpecific 17 of enterprise .500 is .500.0.17.
SPECIFIC = [UPTIME + "(4343) 0:00:43.43", TRAP_OID + ENTERPRISE + ".500.0.17",
            ENTERPRISE + ".2000.1 = OID: " + ENTERPRISE + ".1000",
            ENTERPRISE + ".2000.3 = Counter32: 4294967295"]
SYS_UPTIME = ".1.3.6.1.2.1.1.3.0"


def ticks(pid, fields):
    """utime, stime, then cutime and cstime, as many as fields, summed; 0
    for a process that is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        return 0
    return sum(int(n) for n in stat[11:11 + fields])


def cpu_seconds(snmpd):
    """The user and system time the host has used: its workers', then the
    supervisor's with that of the workers it has waited for, so that a
    worker that exits (and the one started in its place) while this
    measures is counted all the same."""
    workers = sum(ticks(pid, 2) for pid in snmpd.host_pids()[1:])
    return (workers + ticks(snmpd.host.pid, 4)) / os.sysconf("SC_CLK_TCK")


class Bed:
    """snmptrapd, snmpd sending to it, and the host serving the test agent
    in mode beside halvern."""

    def __init__(self, mode, agent_log=None):
        self.receiver = Snmptrapd()
        env = {"HALVERN_TESTAGENT_MODE": mode}
        if agent_log:
            env["HALVERN_TESTAGENT_LOG"] = agent_log
        try:
            self.snmpd = Snmpd(host_command("halvern.dll", "testagent.dll") + ["--deadline", "500"],
                               read_write=True, host_env=env, conf=self.receiver.sink,
                               ready=(HALVERN,) + TESTAGENT)
        except Exception:
            self.receiver.close()
            raise

    def raise_traps(self):
        return self.snmpd.tool("snmpset", "-v2c", TRIGGER, "i", "1", community="private")

    def traps(self, count=0, timeout=20.0):
        """The agents' notifications (not snmpd's own coldStart), once there are count."""
        deadline = time.monotonic() + timeout
        while True:
            ours = [t for t in self.receiver.traps() if any(ENTERPRISE + "." in b for b in t)]
            if len(ours) >= count or time.monotonic() > deadline:
                return ours
            time.sleep(0.1)

    def close(self):
        try:
            self.snmpd.close()
        finally:
            self.receiver.close()


class Traps(unittest.TestCase):
    def test_each_trap_reaches_the_receiver_as_an_snmpv2_notification(self):
        with tempfile.TemporaryDirectory() as logs:
            agent_log = os.path.join(logs, "agent.log")
            bed = Bed("traps", agent_log)
            try:
                for round in (1, 2):
                    done = bed.raise_traps()
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(bed.traps(2 * round), [LINK_DOWN, SPECIFIC] * round)
                walk = bed.snmpd.tool("snmpwalk", "-v2c", ENTERPRISE)
                status = bed.snmpd.stop_host()
                report = bed.snmpd.host_report()
            finally:
                bed.close()
            self.assertIn(LINE, walk.stdout.splitlines())
            self.assertNotIn("agenthost:", report)
            # The watch ends before the agent is closed and unloaded.
            self.assertEqual(status, 0, report)
            with open(agent_log) as f:
                self.assertEqual(f.read().split(), ["close", "unload"])


RESTARTED = "; its worker is restarted in 1 s"
# mode: the reports the host makes, once each; the agent's traps that still
# arrive after two rounds (None: not counted). A fault in a trap call ends the
# agent's worker, which is started again a second later: one round is raised.
CONTAINED = {
    "bad-traps": (["SnmpExtensionTrap handed back an enterprise or trap number SNMP cannot carry;"
                   " such traps are dropped",
                   "SnmpExtensionTrap handed back a binding SNMP cannot carry; such traps are dropped"],
                  [LINK_DOWN, LINK_DOWN]),
    "stuck-traps": (["its trap event stays set while SnmpExtensionTrap has no trap"], []),
    "endless-traps": (["SnmpExtensionTrap gave a round's worth of traps without returning FALSE"],
                      None),
    "trap-faults": (["SnmpExtensionTrap raised exception 0xc0000005" + RESTARTED], []),
    "trap-hangs": (["SnmpExtensionTrap did not return within 500 ms" + RESTARTED], []),
    "bad-trap-event": (["its trap event cannot be waited on (Invalid handle"], []),
    "bad-trap-pointer": (["SnmpExtensionTrap handed back a pointer that cannot be read"
                          " (exception 0xc0000005)" + RESTARTED], []),
}
def restarts(mode):
    """Whether the mode's fault restarts the agent's worker."""
    return any(RESTARTED in report for report in CONTAINED[mode][0])


# Over this window the host may use a tenth of one CPU at most: a host that
# spins on an event uses all of one.
WINDOW = 3.0
CPU_SHARE = 0.1
# An agent that never returns FALSE gives at most 64 traps each 100 ms.
MOST_TRAPS_A_SECOND = 640


class Containment(unittest.TestCase):
    @staticmethod
    def observe(mode):
        """What the host does with the agent in mode: the sets that raise its
        traps (one round where the fault restarts its worker), the CPU its
        processes use and the traps that flood in over a window, the traps
        that arrive, a walk, sysUpTime, its exit status and log."""
        bed = Bed(mode)
        try:
            seen = {"sets": [bed.raise_traps() for _ in range(1 if restarts(mode) else 2)]}
            # A worker that faulted ends over a second later: it first answers
            # what snmpd sent it before its regions went.
            time.sleep(2.5 if restarts(mode) else 1)
            before, counted, start = cpu_seconds(bed.snmpd), len(bed.traps()), time.monotonic()
            time.sleep(WINDOW)
            seen["used"], seen["elapsed"] = cpu_seconds(bed.snmpd) - before, time.monotonic() - start
            seen["flood"] = len(bed.traps()) - counted
            seen["traps"] = bed.traps(len(CONTAINED[mode][1] or []), timeout=2)
            seen["walk"] = bed.snmpd.tool("snmpwalk", "-v2c", ENTERPRISE)
            seen["uptime"] = bed.snmpd.tool("snmpget", "-v2c", SYS_UPTIME)
            seen["status"] = bed.snmpd.stop_host()
            seen["log"] = bed.snmpd.host_report()
            return seen
        finally:
            bed.close()

    def test_each_misbehaviour_is_contained_and_reported_once(self):
        observed = in_parallel(self.observe, CONTAINED)
        for (mode, (reports, expected)), future in zip(CONTAINED.items(), observed):
            with self.subTest(mode):
                seen = future.result()
                log = seen["log"]
                for done in seen["sets"]:
                    self.assertEqual(done.returncode, 0, done.stderr)
                for report in reports:
                    self.assertEqual(log.count(report), 1, log)
                if expected is not None:
                    self.assertEqual(seen["traps"], expected)
                    self.assertLess(seen["used"], CPU_SHARE * seen["elapsed"], "the host spins")
                else:
                    self.assertLessEqual(seen["flood"], MOST_TRAPS_A_SECOND * (seen["elapsed"] + 0.2))
                walk = seen["walk"].stdout.splitlines()
                self.assertIn(LINE, walk)
                if restarts(mode):   # the agent serves again after the back-off
                    self.assertIn(ENTERPRISE + ".2000.4 = Gauge32: 7", walk)
                self.assertIn(SYS_UPTIME + " = Timeticks:", seen["uptime"].stdout)
                self.assertEqual(seen["status"], 0, log)


if __name__ == "__main__":
    unittest.main()
