"""agenthost --check: halvern passes every check; each misbehaving mode of
the test agent fails the check it breaks; an image without unwind data or
ASLR says so; the text, JSON and JUnit reports tell the same findings; and
the exit status is 0, 1 or 2 as they say."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from harness import BIN, SOURCE, in_parallel, wine_command

# mode: the check it breaks, and the result that check must give; checked
# four at a time in this order, so the two longest first.
MODES = {
    # Its workers hang, one after another, until each is found silent.
    "thread-start-hangs": ("faults", "fail"),
    # A call past the deadline is a hang (faults), so time can only warn
    # here; checked with a deadline of its own (DEADLINES).
    "sometimes-slow": ("time", "warn"),
    "loading-hangs": ("start.load", "fail"),
    "init-faults": ("start.init", "fail"),
    "init-exits": ("start.init", "fail"),
    "empty-region": ("start.init", "fail"),
    "null-region": ("start.init", "fail"),
    "initex-forever": ("start.initex", "fail"),
    "same-region": ("start.regions", "fail"),
    "high-region": ("start.regions", "warn"),
    "not-after": ("walk.order", "fail"),
    "before-region": ("walk.region", "fail"),
    "long-name": ("walk.values", "fail"),
    "long-oid-value": ("walk.values", "fail"),
    "null-stream": ("walk.values", "fail"),
    "huge-string": ("walk.values", "fail"),
    "unknown-type": ("walk.values", "fail"),
    "forged-name": ("get.agrees", "fail"),
    "huge-get-name": ("get.agrees", "fail"),
    "first-only": ("lists.agree", "fail"),
    "any-pdu": ("refusals", "fail"),
    "odd-refusal": ("refusals", "fail"),
    "not-reentrant": ("threads.agree", "fail"),
    "row-per-thread": ("threads.agree", "fail"),
    "leaks": ("memory", "fail"),
    "static-name": ("memory", "fail"),
    "static-get-name": ("memory", "fail"),
    "query-faults": ("faults", "fail"),
    "query-hangs": ("faults", "fail"),
    "query-exits": ("faults", "fail"),
    "query-overflows": ("faults", "fail"),
    "thread-faults": ("faults", "fail"),
    "bad-stream": ("faults", "fail"),
    "bad-name-ids": ("faults", "fail"),
    "bad-oid-ids": ("faults", "fail"),
    "close-faults": ("close", "fail"),
    "odd-status": ("sets", "fail"),
}


# The deadline a mode is checked with, where not 500 ms: the slow calls
# that make the time check warn cost a tenth of it each.
DEADLINES = {"sometimes-slow": 200}


def check(*args, mode=None):
    """agenthost --check with args, the DLLs named from the build's folder; its result."""
    named = [os.path.join(BIN, a) if a.endswith(".dll") else a for a in args]
    env = dict(os.environ, HALVERN_TESTAGENT_MODE=mode or "")
    return subprocess.run(wine_command(os.path.join(BIN, "agenthost.exe.so"), "--check", *named),
                          capture_output=True, text=True, env=env, timeout=240)


def results(run):
    """{id: result} of the one agent of a JSON report."""
    return {c["id"]: c["result"] for c in json.loads(run.stdout)["checks"]}


class Check(unittest.TestCase):
    def test_halvern_passes_and_the_three_reports_agree(self):
        with tempfile.TemporaryDirectory() as folder:
            junit = os.path.join(folder, "check.xml")
            text = check("halvern.dll")
            data = check("halvern.dll", "--format", "json", "--junit", junit)
            self.assertEqual((text.returncode, data.returncode), (0, 0), text.stdout + text.stderr)
            report = json.loads(data.stdout)
            suite = ElementTree.parse(junit).getroot().find("testsuite")
        self.assertTrue(report["agent"].endswith("halvern.dll"))
        checks = report["checks"]
        self.assertNotIn("fail", [c["result"] for c in checks], data.stdout)
        shown = {"pass": "pass", "warn": "warn", "skip": "skip", "fail": "FAIL"}
        lines = text.stdout.splitlines()
        self.assertEqual(len(lines), len(checks) + 2, text.stdout)
        for line, c in zip(lines[1:], checks):
            self.assertEqual(line.split(None, 2)[:2], [shown[c["result"]], c["id"]])
        cases = suite.findall("testcase")
        self.assertEqual([case.get("name") for case in cases], [c["id"] for c in checks])
        for case, c in zip(cases, checks):
            self.assertEqual(case.find("failure") is not None, c["result"] == "fail")
            self.assertEqual(case.find("skipped") is not None, c["result"] == "skip")
        self.assertIn(f"{len(checks)} checks:", lines[-1])

    def test_each_misbehaving_mode_fails_the_check_it_breaks(self):
        def observe(mode):
            sets = ["--sets"] if MODES[mode][0] == "sets" else []
            deadline = str(DEADLINES.get(mode, 500))
            return check("testagent.dll", "--deadline", deadline, "--format", "json", *sets,
                         mode=mode)
        for mode, future in zip(MODES, in_parallel(observe, MODES)):
            with self.subTest(mode):
                run = future.result()
                check_id, result = MODES[mode]
                self.assertEqual(results(run)[check_id], result, run.stdout)
                self.assertEqual(run.returncode, 1 if result == "fail" else 0, run.stdout + run.stderr)

    def test_the_test_agent_passes_where_it_misbehaves_not(self):
        run = check("testagent.dll", "--sets", "--region", ".1.3.6.1.4.1.572931.2000")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("8 objects in 1 region", run.stdout)
        with tempfile.TemporaryDirectory() as folder:
            # Its file name gives it its region, MAKER.3000.
            agent = os.path.join(folder, "3000.dll")
            shutil.copy(os.path.join(BIN, "queryex.dll"), agent)
            run = check(agent, "--sets", "--format", "json")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(results(run)["sets"], "pass", run.stdout)

    def test_an_image_without_unwind_data_or_aslr_says_so(self):
        run = check("badimage.dll", "--format", "json")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        found = {c["id"]: c for c in json.loads(run.stdout)["checks"]}
        self.assertEqual(found["image.unwind"]["result"], "fail")
        self.assertIn("SnmpExtensionQuery", found["image.unwind"]["detail"])
        self.assertEqual(found["image.hardening"]["result"], "warn")
        self.assertIn("DYNAMIC_BASE", found["image.hardening"]["detail"])
        self.assertEqual(found["start.init"]["result"], "pass")

    def test_the_exit_status_tells_a_check_that_could_not_run(self):
        mib = os.path.join(SOURCE, "resources", "HALVERN-MIB.txt")
        no_dll = check(mib, "--format", "json")
        self.assertEqual(no_dll.returncode, 1, no_dll.stderr)
        self.assertEqual(results(no_dll)["image.pe"], "fail")
        self.assertEqual(results(no_dll)["start.load"], "fail")
        for args in (["no-such.dll"], [], ["halvern.dll", "--format", "yaml"]):
            with self.subTest(args):
                self.assertEqual(check(*args).returncode, 2)
        both = check("halvern.dll", "testagent.dll", "--format", "json")
        agents = [os.path.basename(a["agent"]) for a in json.loads(both.stdout)]
        self.assertEqual(agents, ["halvern.dll", "testagent.dll"])


if __name__ == "__main__":
    unittest.main()
