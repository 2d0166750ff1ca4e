"""Agents that misbehave, each served beside halvern.dll behind snmpd: the
host contains what they do, reports it once, and no manager gets a wrong
answer. One mode of the test agent per misbehaviour."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import (BIN, ENTERPRISE, LINE, Snmpd, host_command, in_parallel, wine_command,
                     windows_path)
from test_agents import WALK

SYS_UPTIME = ".1.3.6.1.2.1.1.3.0"
# A worker's failure is followed by "; its worker is restarted in 1 s", but
# not when it is met only as the host stops, as it is where the agent's
# worker came up late on a loaded machine: the restart is e2e.containment's.
UNREADABLE = "SnmpExtensionQuery handed back a pointer that cannot be read (exception 0xc0000005)"
# mode: what the agent does; the report the host must make (None: nothing to say).
MODES = {
    "init-faults": "SnmpExtensionInit raised exception 0xc0000005",
    "query-hangs": "SnmpExtensionQuery did not return within 500 ms",
    "query-faults": "SnmpExtensionQuery raised exception 0xc0000005",
    "initex-forever": "registers more than 64 regions; the rest are refused",
    "empty-region": "a region of 0 sub-identifiers is refused",
    "null-region": "a region of 8 sub-identifiers without ids is refused",
    "long-name": "answered an empty or overlong name",
    "long-oid-value": "answered a value of no SNMP type, or one SNMP cannot carry",
    "null-stream": "answered a value of no SNMP type, or one SNMP cannot carry",
    "huge-string": "answered a value of no SNMP type, or one SNMP cannot carry",
    "unknown-type": "answered a value of no SNMP type, or one SNMP cannot carry",
    "forged-name": "answered a Get with another name than the one asked",
    "not-after": "answered a GetNext with a name not after the one asked",
    "chatty": None,
    "bad-stream": UNREADABLE,
    "bad-name-ids": UNREADABLE,
    "bad-oid-ids": UNREADABLE,
    "same-region": f"registers region {ENTERPRISE}.2000 more than once; the copies are refused",
    # made while the host stops
    "close-faults": "SnmpExtensionClose raised exception 0xc0000005; the agent is disabled",
}


class MisbehavingAgents(unittest.TestCase):
    @staticmethod
    def observe(mode):
        """Two walks, three Gets and sysUpTime with the agent in mode beside
        halvern, then the host's exit status and log."""
        snmpd = Snmpd(host_command("testagent.dll", "halvern.dll") + ["--deadline", "500"],
                      host_env={"HALVERN_TESTAGENT_MODE": mode})
        try:
            walks = [snmpd.tool("snmpwalk", "-v2c", ENTERPRISE) for _ in range(2)]
            gets = [snmpd.tool("snmpget", "-v2c", ENTERPRISE + suffix)
                    for suffix in (".500.2", ".2000.1", ".2000.4")]
            uptime = snmpd.tool("snmpget", "-v2c", SYS_UPTIME, wait=2)
            return walks, gets, uptime, snmpd.stop_host(), snmpd.host_report()
        finally:
            snmpd.close()

    def test_each_is_contained_and_reported_once(self):
        observed = in_parallel(self.observe, MODES)
        for (mode, report), future in zip(MODES.items(), observed):
            with self.subTest(mode):
                walks, gets, uptime, status, log = future.result()
                self.assertEqual(status, 0, log)
                for walk in walks:
                    lines = walk.stdout.splitlines()
                    self.assertEqual([line for line in lines if line not in WALK], [], "wrong answers")
                # The first walk may meet the agent's first failure; the last passes it by.
                self.assertIn(LINE, walks[-1].stdout.splitlines())
                for get in gets:
                    lines = get.stdout.splitlines()
                    self.assertEqual(len(lines), 1, get.stderr)
                    self.assertTrue(lines[0] in WALK or "No Such" in lines[0], lines[0])
                self.assertIn(SYS_UPTIME + " = Timeticks:", uptime.stdout)
                if report:
                    self.assertEqual(log.count(report), 1, log)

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
