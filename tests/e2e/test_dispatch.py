"""The host hands requests to its agents as the Windows SNMP service does:
every region of an agent, the documented answer past an agent's view, no
call that the manager did not ask for, errors with the manager's index, one
list per agent and sets that stop at the first failing agent. The test
agent's "groups" mode is another maker's agent with adjacent regions 1, 2
and 3, and it logs each query it is asked."""
import os
import subprocess
import tempfile
import time
import unittest

from harness import (ENTERPRISE, HALVERN, LINE, TESTAGENT, Snmpd, SnmpdTestCase, host_command,
                     read_text, settled_text, windows_path)
from test_agents import WALK

GROUPS = ".1.3.6.1.4.1.64997"
GROUP_WALK = [
    GROUPS + ".1.1.0 = INTEGER: 11",
    GROUPS + ".1.2.0 = INTEGER: 0",
    GROUPS + ".2.1.0 = INTEGER: 21",
    GROUPS + ".3.1.0 = INTEGER: 31",
]
VERSIONS = ("-v1", "-v2c")
# Each of the groups' regions, found from its own name.
GROUPS_READY = tuple((GROUPS + f".{region}", GROUPS + f".{region}.1.0") for region in (1, 2, 3))


class LoggingAgent(SnmpdTestCase):
    """halvern.dll and the test agent in a mode, its queries logged."""
    agents = ("halvern.dll", "testagent.dll")
    mode = "groups"
    ready = (HALVERN,) + GROUPS_READY

    @classmethod
    def setUpClass(cls):
        cls.logs = tempfile.TemporaryDirectory(prefix="halvern-agent-")
        cls.log = os.path.join(cls.logs.name, "agent.log")
        open(cls.log, "w").close()
        cls.host_env = {"HALVERN_TESTAGENT_MODE": cls.mode,
                        "HALVERN_TESTAGENT_LOG": windows_path(cls.log)}
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.logs.cleanup()

    def calls(self, run, settle=False):
        """The queries the agent was asked while run() ran, and what run gave;
        settle for a set, whose cleanup may come after its answer."""
        before = len(read_text(self.log))
        result = run()
        text = (settled_text if settle else read_text)(self.log)
        return [line.split() for line in text[before:].splitlines()], result

    def tool(self, *args, **kwargs):
        return self.snmpd.tool(*args, **kwargs)


class Groups(LoggingAgent):
    read_write = True

    def test_adjacent_regions_are_walked_whole(self):
        for tool, version in (("snmpwalk", "-v1"), ("snmpwalk", "-v2c"), ("snmpbulkwalk", "-v2c")):
            with self.subTest(tool=tool, version=version):
                self.assertEqual(self.lines(self.tool(tool, version, GROUPS)), GROUP_WALK)
        for version in VERSIONS:
            with self.subTest("getnext from the end of region 1", version=version):
                self.assertEqual(self.lines(self.tool("snmpgetnext", version, GROUPS + ".1.2.0")),
                                 [GROUP_WALK[2]])
        host = subprocess.run(host_command("testagent.dll") + ["--walk", GROUPS], capture_output=True,
                              text=True, timeout=60, env=dict(os.environ, **self.host_env))
        self.assertEqual(host.returncode, 0, host.stderr)
        self.assertEqual(host.stdout.splitlines(), GROUP_WALK)

    def test_the_answer_past_a_view_is_no_fault(self):
        for version in VERSIONS:
            self.assertEqual(self.lines(self.tool("snmpwalk", version, GROUPS)), GROUP_WALK)
        self.assertNotIn("dropped", self.snmpd.host_report())

    def test_the_agent_is_asked_only_what_the_manager_asks(self):
        for version in VERSIONS:
            with self.subTest(version=version):
                calls, walk = self.calls(lambda: self.tool("snmpwalk", version, GROUPS))
                self.assertEqual(self.lines(walk), GROUP_WALK)
                self.assertEqual({call[0] for call in calls}, {"getnext"})
                names = [name for call in calls for name in call[1:]]
                self.assertEqual(len(names), len(set(names)), calls)

    def test_each_agent_gets_its_bindings_in_one_list(self):
        for version in VERSIONS:
            with self.subTest("halvern answers every binding", version=version):
                self.assertEqual(self.lines(self.tool("snmpgetnext", version, ENTERPRISE + ".999",
                                                      ENTERPRISE + ".0")), [LINE, LINE])
            with self.subTest("getnext in one region", version=version):
                calls, answer = self.calls(lambda: self.tool(
                    "snmpgetnext", version, GROUPS + ".1.1.0", GROUPS + ".1.2.0"))
                self.assertEqual(self.lines(answer), GROUP_WALK[1:3])
                self.assertEqual(calls[0], ["getnext", GROUPS + ".1.1.0", GROUPS + ".1.2.0"])
            with self.subTest("get across three regions", version=version):
                names = [line.split(" = ")[0] for line in GROUP_WALK[::-1]]
                calls, answer = self.calls(lambda: self.tool("snmpget", version, *names))
                self.assertEqual(self.lines(answer), GROUP_WALK[::-1])
                self.assertEqual(calls, [["get"] + names])

    def test_halvern_is_found_from_any_name_before_it(self):
        for version in VERSIONS:
            for name in (ENTERPRISE, ENTERPRISE + ".0", ENTERPRISE + ".999.7",
                         ENTERPRISE + ".999.4294967295"):
                with self.subTest(version=version, name=name):
                    self.assertEqual(self.lines(self.tool("snmpgetnext", version, name)), [LINE])

    def set(self, version, *bindings):
        args = [x for name, value in bindings for x in (name, "i", str(value))]
        return self.calls(lambda: self.tool("snmpset", version, *args, community="private"),
                          settle=True)

    def values(self, *names):
        return [line.split(": ")[1] for line in self.lines(self.tool("snmpget", "-v2c", *names))]

    def test_a_set_is_one_call_per_agent_and_stops_at_the_first_failing_one(self):
        writable = [GROUPS + ".1.1.0", GROUPS + ".2.1.0", GROUPS + ".3.1.0"]
        read_only, halvern = GROUPS + ".1.2.0", ENTERPRISE + ".1000"
        refusal = {"-v1": "noSuchName", "-v2c": "notWritable"}
        # what; the bindings; the object that fails the set (None: it is
        # done); the agent's calls; the writable values after it. halvern
        # has a worker of its own: snmpd asks each subagent to write.
        cases = (
            ("three regions, one call", tuple(zip(writable, (5, 6, 7))), None,
             [["set"] + writable], ["5", "6", "7"]),
            ("a read-only one last: nothing written",
             ((writable[1], 9), (writable[2], 9), (read_only, 9)), read_only,
             [["set", writable[1], writable[2], read_only]], ["5", "6", "7"]),
            ("the first agent fails: one in another worker writes",
             ((halvern, 1), (writable[0], 8)), halvern, [["set", writable[0]]], ["8", "6", "7"]),
            ("an earlier agent's write stays",
             ((writable[0], 8), (halvern, 1)), halvern, [["set", writable[0]]], ["8", "6", "7"]),
        )
        try:
            for version in VERSIONS:
                for what, bindings, failed, agent_calls, values in cases:
                    with self.subTest(what, version=version):
                        calls, done = self.set(version, *bindings)
                        if failed:
                            self.assertIn(refusal[version], done.stderr)
                            self.assertIn("Failed object: " + failed, done.stderr)
                        else:
                            self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual(calls, agent_calls)
                        self.assertEqual(self.values(*writable), values)
                    self.set(version, *zip(writable, (5, 6, 7)))
        finally:
            self.set("-v2c", *zip(writable, (11, 21, 31)))


class GenErr(LoggingAgent):
    """The test agent answers genErr for 64997.2.2.0."""
    mode = "generr"
    FAULTY = GROUPS + ".2.2.0"

    def failure(self, result):
        self.assertNotEqual(result.returncode, 0)
        return result.stderr

    def test_generr_fails_the_request_with_the_managers_index(self):
        names = [GROUPS + ".1.1.0", self.FAULTY, GROUPS + ".2.1.0"]
        for version in VERSIONS:
            with self.subTest("getnext", version=version):
                error = self.failure(self.tool("snmpgetnext", "-Cf", version, GROUPS + ".2.1.0"))
                self.assertIn("genError", error)
            with self.subTest("walk", version=version):
                walk = self.tool("snmpwalk", version, GROUPS)
                self.assertEqual(walk.stdout.splitlines(), GROUP_WALK[:3])
                self.assertIn("genError", walk.stderr)
        get = self.failure(self.tool("snmpget", "-Cf", "-v2c", *names))
        self.assertIn("genError", get)
        self.assertIn("Failed object: " + self.FAULTY, get)
        # snmpd's master answers an SNMPv1 Get that a subagent fails with
        # noSuchName, at the last binding it holds no value for.
        get = self.tool("snmpget", "-Cf", "-v1", *names)
        self.assertNotEqual(get.returncode, 0)
        self.assertNotIn("INTEGER", get.stdout + get.stderr)


class Regions(unittest.TestCase):
    def test_regions_snmpd_cannot_take_are_reported_at_start(self):
        snmpd = Snmpd(host_command("halvern.dll", "testagent.dll"),
                      host_env={"HALVERN_TESTAGENT_MODE": "high-region"}, ready=(HALVERN,) + TESTAGENT)
        try:
            for version in VERSIONS:
                with self.subTest(version=version):
                    walk = snmpd.tool("snmpwalk", version, ENTERPRISE)
                    # SNMPv1 has no Counter64: its walk passes it by.
                    self.assertEqual(walk.stdout.splitlines(),
                                     [line for line in WALK if version != "-v1" or "Counter64" not in line])
            # A second host of halvern: snmpd refuses its region, held already.
            second = os.path.join(snmpd.dir.name, "second.log")
            host = subprocess.Popen(host_command("halvern.dll") + ["--agentx", snmpd.socket, "--log", second],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                deadline = time.monotonic() + 30
                while "refused" not in read_text(second) and time.monotonic() < deadline:
                    time.sleep(0.2)
            finally:
                host.terminate()
                host.wait(timeout=20)
            reports = snmpd.host_report(), read_text(second)
        finally:
            snmpd.close()
        self.assertIn("testagent.dll: region .1.3.6.1.4.1.572931.2147483648 has a sub-identifier of "
                      "2^31 or more", reports[0])
        self.assertIn("halvern.dll: region .1.3.6.1.4.1.572931.1000 is refused by snmpd", reports[1])


if __name__ == "__main__":
    unittest.main()
