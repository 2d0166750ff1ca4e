"""Agents that misbehave, each served beside halvern.dll behind snmpd: the
host contains what they do, reports each fault once, serves on what the
agent answers right, and no manager gets a wrong answer. One mode of the
test agent per misbehaviour."""
import collections
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import (BIN, ENTERPRISE, HALVERN, LINE, Snmpd, host_command, in_parallel,
                     read_text, wine_command, windows_path)
from test_agents import WALK

SYS_UPTIME = ".1.3.6.1.2.1.1.3.0"
MET = ENTERPRISE + " = No Such Object available on this agent at this OID"
GETS = [ENTERPRISE + suffix for suffix in (".500.2", ".2000.1", ".2000.4")]
# The test agent's own objects, in SNMP order, and some of them.
AGENT = [line for line in WALK if line != LINE]
NONE = []
IN_500 = [line for line in AGENT if line.startswith(ENTERPRISE + ".500.")]
IN_2000 = [line for line in AGENT if line.startswith(ENTERPRISE + ".2000.")]


def without(*suffixes):
    return [line for line in AGENT if line.split(" = ")[0] not in [ENTERPRISE + s for s in suffixes]]


# A worker's failure is followed by "; its worker is restarted in 1 s", but
# not when it is met only as the host stops, as it is where the agent's
# worker came up late on a loaded machine: the restart is e2e.containment's.
# Each such failure is reported, that of the worker started again too where
# the test outlasts the back-off, as it may on a loaded machine: a fault
# that ends or hangs the agent's worker is reported once for each time the
# agent met it, which it logs as "fault", "hang" or "unreadable".
FAULTS = ("fault", "hang", "unreadable")
UNREADABLE = "SnmpExtensionQuery handed back a pointer that cannot be read (exception 0xc0000005)"
# report: what the host must report, once, or once for each fault the agent
# met (None: nothing to say); walked:
# the test agent's objects that a walk finds once the agent's first failure
# is past, those the mode leaves served (None: a fault strikes on the way
# each time, after which a walk may find any of them; a bad answer to a
# GetNext is none, which ends the walk of the agent's region); got: those
# the Gets find, where not the walked ones.
Mode = collections.namedtuple("Mode", "report walked got", defaults=(False,))
MODES = {
    "init-faults": Mode("SnmpExtensionInit raised exception 0xc0000005", NONE),
    "query-hangs": Mode("SnmpExtensionQuery did not return within 500 ms", NONE),
    "query-faults": Mode("SnmpExtensionQuery raised exception 0xc0000005", NONE),
    "initex-forever": Mode("registers more than 64 regions; the rest are refused", AGENT),
    "empty-region": Mode("a region of 0 sub-identifiers is refused", IN_2000),
    "null-region": Mode("a region of 8 sub-identifiers without ids is refused", IN_2000),
    "long-name": Mode("answered an empty or overlong name", NONE),
    "long-oid-value": Mode("answered a value of no SNMP type, or one SNMP cannot carry",
                           IN_500, without(".2000.1")),
    "null-stream": Mode("answered a value of no SNMP type, or one SNMP cannot carry",
                        IN_500[:1] + IN_2000, without(".500.2", ".500.3")),
    "huge-string": Mode("answered a value of no SNMP type, or one SNMP cannot carry",
                        IN_500[:1] + IN_2000, without(".500.2", ".500.3")),
    "unknown-type": Mode("answered a value of no SNMP type, or one SNMP cannot carry", NONE),
    "forged-name": Mode("answered a Get with another name than the one asked", AGENT, NONE),
    "not-after": Mode("answered a GetNext with a name not after the one asked", NONE, AGENT),
    "chatty": Mode(None, AGENT),
    "bad-stream": Mode(UNREADABLE, None),
    "bad-name-ids": Mode(UNREADABLE, NONE),
    "bad-oid-ids": Mode(UNREADABLE, None),
    "same-region": Mode(f"registers region {ENTERPRISE}.2000 more than once; the copies are refused",
                        AGENT),
    # made while the host stops
    "close-faults": Mode("SnmpExtensionClose raised exception 0xc0000005; the agent is disabled",
                         AGENT),
}


def got(mode):
    return mode.walked if mode.got is False else mode.got


def ready(mode):
    """halvern, the first object the mode leaves the agent in each of its
    regions, and each that the Gets find where the walks do not."""
    pairs = [HALVERN]
    for region in (".500", ".2000"):
        found = [line.split(" = ")[0] for line in mode.walked or []
                 if line.startswith(ENTERPRISE + region + ".")]
        if found:
            pairs.append((ENTERPRISE + region, found[0]))
    if mode.got:
        pairs += [(name, name) for name in GETS
                  if any(line.startswith(name + " = ") for line in mode.got)]
    return pairs


class MisbehavingAgents(unittest.TestCase):
    @staticmethod
    def observe(name):
        """Two walks, three Gets and sysUpTime with the agent in the mode beside
        halvern, then the host's exit status and log, and the faults the
        agent met."""
        with tempfile.TemporaryDirectory(prefix="halvern-agent-") as top:
            met = os.path.join(top, "agent.log")
            snmpd = Snmpd(host_command("testagent.dll", "halvern.dll") + ["--deadline", "500"],
                          host_env={"HALVERN_TESTAGENT_MODE": name,
                                    "HALVERN_TESTAGENT_LOG": windows_path(met)},
                          ready=ready(MODES[name]))
            try:
                walks = [snmpd.tool("snmpwalk", "-v2c", ENTERPRISE) for _ in range(2)]
                gets = [snmpd.tool("snmpget", "-v2c", name) for name in GETS]
                uptime = snmpd.tool("snmpget", "-v2c", SYS_UPTIME, wait=2)
                status = snmpd.stop_host()
                faults = [line for line in read_text(met).split() if line in FAULTS]
                return walks, gets, uptime, status, snmpd.host_report(), faults
            finally:
                snmpd.close()

    def test_each_is_contained_and_reported_once(self):
        observed = in_parallel(self.observe, MODES)
        for (name, mode), future in zip(MODES.items(), observed):
            with self.subTest(name):
                walks, gets, uptime, status, log, faults = future.result()
                self.assertEqual(status, 0, log)
                # The first walk may meet the agent's first failure (where its
                # first request does, snmpwalk gets the subtree itself); the
                # last passes it by.
                for walk in walks:
                    lines = walk.stdout.splitlines()
                    self.assertEqual([line for line in lines if line not in WALK + [MET]], [],
                                     "wrong answers")
                last = walks[-1].stdout.splitlines()
                self.assertIn(LINE, last)
                if mode.walked is not None:
                    self.assertEqual(last, [line for line in WALK if line == LINE or line in mode.walked])
                for asked, get in zip(GETS, gets):
                    lines = get.stdout.splitlines()
                    self.assertEqual(len(lines), 1, get.stderr)
                    found = [line for line in WALK if line.startswith(asked + " = ")
                             and (got(mode) is None or line in got(mode))]
                    if got(mode) is None:
                        self.assertTrue(lines[0] in found or "No Such" in lines[0], lines[0])
                    elif found:
                        self.assertEqual(lines, found)
                    else:
                        self.assertIn("No Such", lines[0])
                self.assertIn(SYS_UPTIME + " = Timeticks:", uptime.stdout)
                if mode.report:
                    self.assertEqual(log.count(mode.report), max(len(faults), 1),
                                     f"{log}the agent met: {faults}")

    def test_a_status_snmp_has_not_fails_a_set_as_generr(self):
        snmpd = Snmpd(host_command("testagent.dll", "halvern.dll"), read_write=True,
                      host_env={"HALVERN_TESTAGENT_MODE": "odd-status"})
        try:
            sets = [snmpd.tool("snmpset", "-v2c", ENTERPRISE + ".500.1", "i", "5",
                               community="private") for _ in range(2)]
            value = snmpd.tool("snmpget", "-v2c", ENTERPRISE + ".500.1")
            log = snmpd.host_report()
        finally:
            snmpd.close()
        for result in sets:
            self.assertNotEqual(result.returncode, 0, result.stdout)
            self.assertIn("genError", result.stderr)
        self.assertEqual(value.stdout.strip(), ENTERPRISE + ".500.1 = INTEGER: -7")
        self.assertEqual(log.count("answered error status 65536, which SNMP has not; "
                                   "such statuses are taken as genErr"), 1, log)

    def test_a_region_registered_again_is_asked_once(self):
        with tempfile.TemporaryDirectory() as top:
            queries = os.path.join(top, "agent.log")
            snmpd = Snmpd(host_command("testagent.dll", "halvern.dll"),
                          host_env={"HALVERN_TESTAGENT_MODE": "same-region",
                                    "HALVERN_TESTAGENT_LOG": windows_path(queries)})
            try:
                missing = snmpd.tool("snmpget", "-v2c", ENTERPRISE + ".2000.99")
            finally:
                snmpd.close()
            with open(queries) as f:
                asked = [line for line in f.read().splitlines() if line.startswith("get ")]
        self.assertIn("No Such Instance", missing.stdout)
        self.assertEqual(asked, ["get " + ENTERPRISE + ".2000.99"])



class Loading(unittest.TestCase):
    def host_walk(self, agent, cwd, log):
        return subprocess.run(
            wine_command(os.path.join(BIN, "agenthost.exe.so"), "--agent", agent, "--walk", ENTERPRISE),
            cwd=cwd, capture_output=True, text=True, timeout=120,
            env=dict(os.environ, HALVERN_TESTAGENT_MODE="helper", HALVERN_TESTAGENT_LOG=windows_path(log)))

    def test_only_full_paths_and_never_the_working_directory(self):
        with tempfile.TemporaryDirectory() as top:
            agents, work = os.path.join(top, "agents"), os.path.join(top, "work")
            os.mkdir(agents)
            os.mkdir(work)
            shutil.copy(os.path.join(BIN, "testagent.dll"), agents)
            # A DLL the agent asks for by name, planted in the working directory.
            shutil.copy(os.path.join(BIN, "halvern.dll"), os.path.join(work, "halvern-helper.dll"))
            log = os.path.join(top, "agent.log")

            relative = self.host_walk("testagent.dll", agents, log)
            self.assertNotEqual(relative.returncode, 0)
            self.assertIn("testagent.dll: not an absolute path", relative.stderr)

            served = self.host_walk(windows_path(os.path.join(agents, "testagent.dll")), work, log)
            self.assertEqual(served.returncode, 0, served.stderr)
            self.assertIn(ENTERPRISE + ".2000.4 = Gauge32: 7", served.stdout)
            with open(log) as f:
                self.assertEqual(f.readline().strip(), "helper: none")

    def test_a_file_that_is_no_dll_is_named_in_its_report(self):
        with tempfile.TemporaryDirectory() as top:
            text = os.path.join(top, "notes.dll")
            with open(text, "w") as f:
                f.write("no DLL\n")
            result = self.host_walk(windows_path(text), top, os.path.join(top, "agent.log"))
        self.assertNotEqual(result.returncode, 0)
        # "PATH: cannot load: Bad EXE format for PATH. (error 193)": the message's insert filled in
        reason = result.stderr.partition(f"{windows_path(text)}: cannot load: ")[2]
        self.assertIn(windows_path(text), reason.split("\n")[0], result.stderr)
        self.assertNotIn("%1", result.stderr)


if __name__ == "__main__":
    unittest.main()
