"""Agents that export SnmpExtensionQueryEx alone are served beside halvern:
Get and GetNext through SNMP_EXTENSION_GET and GET_NEXT, and sets through
SET_TEST, SET_COMMIT, SET_UNDO and SET_CLEANUP, each agent's share of a
request in one call, with the request's transaction. The agents log each
call; copies of queryex.dll named N.dll serve MAKER.N (see
tests/testagent/queryex.cpp)."""
import os
import shutil
import tempfile
import unittest

from harness import (BIN, ENTERPRISE, HALVERN, LINE, TESTAGENT, Snmpd, read_text, settled_text,
                     wine_command, windows_path)
from test_agents import WALK

SOUND, FAILS_TEST, FAILS_COMMIT, BOTH = "3000", "4000", "5000", "6000"
COPIES = (("queryex.dll", SOUND + ".dll"), ("queryex.dll", FAILS_TEST + "-fails-test.dll"),
          ("queryex.dll", FAILS_COMMIT + "-fails-commit.dll"), ("queryex-both.dll", BOTH + ".dll"))


def objects(region, first=1, second=2):
    return [f"{ENTERPRISE}.{region}.1 = INTEGER: {first}",
            f"{ENTERPRISE}.{region}.2 = INTEGER: {second}",
            f'{ENTERPRISE}.{region}.3 = STRING: "ex"']


class QueryEx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="halvern-queryex-")
        cls.log = os.path.join(cls.dir.name, "calls.log")
        host = wine_command(os.path.join(BIN, "agenthost.exe.so"),
                            "--agent", windows_path(os.path.join(BIN, "halvern.dll")),
                            "--agent", windows_path(os.path.join(BIN, "testagent.dll")))
        for built, copy in COPIES:
            shutil.copy(os.path.join(BIN, built), os.path.join(cls.dir.name, copy))
            host += ["--agent", windows_path(os.path.join(cls.dir.name, copy))]
        try:
            regions = [f"{ENTERPRISE}.{region}" for region in (SOUND, FAILS_TEST, FAILS_COMMIT, BOTH)]
            cls.snmpd = Snmpd(host, read_write=True,
                              host_env={"HALVERN_TESTAGENT_LOG": windows_path(cls.log)},
                              ready=(HALVERN,) + TESTAGENT + tuple((r, r + ".1") for r in regions))
        except Exception:
            cls.dir.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.snmpd.close()
        cls.dir.cleanup()

    def calls(self, action, settle=False):
        """The agents' calls that action makes, as (region, phase, transaction,
        names); settle for a set, whose cleanup may come after its answer."""
        before = len(read_text(self.log).splitlines())
        result = action()
        lines = (settled_text if settle else read_text)(self.log).splitlines()[before:]
        return result, [(line.split()[0], line.split()[1], line.split()[2], line.split()[3:])
                        for line in lines]

    def tool(self, *args):
        return self.snmpd.tool(*args, community="private")

    def phases(self, calls):
        return [(region, phase, names) for region, phase, _, names in calls]

    def each_agent(self, calls):
        """Each agent's phases, in its own order. Each agent has a worker of its
        own, and snmpd sends each stage of a set to every subagent before it
        sends the next: all tests, then all commits, then undos and cleanups."""
        phases = self.phases(calls)
        stages = {"test": 0, "commit": 1, "undo": 2, "cleanup": 2}
        ranks = [stages[phase] for _, phase, _ in phases]
        self.assertEqual(ranks, sorted(ranks), phases)
        return {region: [(phase, names) for r, phase, names in phases if r == region]
                for region, _, _ in phases}

    def test_walk_get_and_getnext_go_through_queryex(self):
        walk, calls = self.calls(lambda: self.tool("snmpwalk", "-v2c", ENTERPRISE))
        self.assertEqual([line for line in walk.stdout.splitlines() if line not in WALK],
                         objects(SOUND) + objects(FAILS_TEST) + objects(FAILS_COMMIT)
                         + objects(BOTH))
        self.assertIn(LINE, walk.stdout.splitlines())
        self.assertEqual({phase for _, phase, _, _ in calls}, {"getnext"})
        for region in (SOUND, BOTH):
            cases = [("snmpget", f"{ENTERPRISE}.{region}.2", objects(region)[1], "get"),
                     ("snmpgetnext", f"{ENTERPRISE}.{region}.1", objects(region)[1], "getnext")]
            for tool, name, line, phase in cases:
                for version in ("-v1", "-v2c"):
                    with self.subTest(tool=tool, version=version, region=region):
                        answer, calls = self.calls(lambda: self.tool(tool, version, name))
                        self.assertEqual(answer.stdout.splitlines(), [line])
                        self.assertEqual(self.phases(calls),
                                         [(region, phase, [name.rsplit(".", 1)[1]])])

    def set_values(self, *pairs):
        """A Set of (name, INTEGER) pairs, or (name, type, value) triples."""
        args = []
        for pair in pairs:
            args += [pair[0], "i", str(pair[1])] if len(pair) == 2 else list(pair)
        return self.calls(lambda: self.tool("snmpset", "-v2c", *args), settle=True)

    def values(self, region):
        return self.tool("snmpwalk", "-v2c", f"{ENTERPRISE}.{region}").stdout.splitlines()

    def test_a_set_runs_its_phases_in_order_in_one_transaction(self):
        # The agent that also exports SnmpExtensionQuery is called only through QueryEx.
        for region in (SOUND, BOTH):
            with self.subTest(region):
                one, two = f"{ENTERPRISE}.{region}.1", f"{ENTERPRISE}.{region}.2"
                try:
                    done, calls = self.set_values((one, 5), (two, 6))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(self.phases(calls), [(region, "test", ["1", "2"]),
                                                          (region, "commit", ["1", "2"]),
                                                          (region, "cleanup", ["1", "2"])])
                    self.assertEqual(len({transaction for _, _, transaction, _ in calls}), 1)
                    self.assertEqual(self.values(region), objects(region, 5, 6))
                    _, again = self.set_values((one, 1), (two, 2))
                    self.assertNotEqual(again[0][2], calls[0][2], "a new request, a new transaction")
                finally:
                    self.set_values((one, 1), (two, 2))

    def test_a_failed_set_test_commits_nothing_and_cleans_up_both(self):
        done, calls = self.set_values((f"{ENTERPRISE}.{SOUND}.1", 7),
                                      (f"{ENTERPRISE}.{FAILS_TEST}.1", 8))
        self.assertIn("wrongValue", done.stderr)
        self.assertIn(f"Failed object: {ENTERPRISE}.{FAILS_TEST}.1", done.stderr)
        # snmpd may send the failing agent's worker the test first, and then asks no other.
        tested = self.each_agent(calls)
        self.assertIn(FAILS_TEST, tested)
        self.assertLessEqual(set(tested), {SOUND, FAILS_TEST})
        for region, phases in tested.items():
            self.assertEqual(phases, [("test", ["1"]), ("cleanup", ["1"])], region)
        self.assertEqual(self.values(SOUND), objects(SOUND))

    def test_a_failed_commit_undoes_the_commits_made_before_it(self):
        done, calls = self.set_values((f"{ENTERPRISE}.{SOUND}.1", 7),
                                      (f"{ENTERPRISE}.{FAILS_COMMIT}.1", 8))
        self.assertIn("commitFailed", done.stderr)
        self.assertEqual(self.each_agent(calls),
                         {SOUND: [("test", ["1"]), ("commit", ["1"]), ("undo", ["1"]), ("cleanup", ["1"])],
                          FAILS_COMMIT: [("test", ["1"]), ("commit", ["1"]), ("cleanup", ["1"])]})
        self.assertEqual(self.values(SOUND), objects(SOUND))

    def test_a_query_agent_failing_after_the_commits_has_them_undone(self):
        # The test agent has SnmpExtensionQuery alone: it writes after the commits.
        done, calls = self.set_values((f"{ENTERPRISE}.{SOUND}.1", 7),
                                      (f"{ENTERPRISE}.500.1", "s", "text"))
        self.assertIn("wrongType", done.stderr)
        self.assertEqual(self.phases(calls), [(SOUND, "test", ["1"]), (SOUND, "commit", ["1"]),
                                              (SOUND, "undo", ["1"]), (SOUND, "cleanup", ["1"])])
        self.assertEqual(self.values(SOUND), objects(SOUND))
        self.assertEqual(self.values("500")[0], WALK[0])


if __name__ == "__main__":
    unittest.main()
