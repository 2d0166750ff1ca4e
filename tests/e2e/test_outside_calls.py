"""Faults of an agent outside its calls, each served beside halvern.dll:
an unload that hangs, a slow Init, a crash on the agent's own thread, kills
from outside, a child process the agent starts, memory that grows, the
supervisor's own end. Each case has its own snmpd; managers asking for
halvern's object get every answer right, the fault is reported once and
blamed on the agent that caused it, and the host stops leaving no process
of its own or of its agents."""
import collections
import concurrent.futures
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest
import uuid

import harness
from harness import BIN, Snmpd, host_command, windows_path
from test_containment import (ANSWER_WITHIN, GAUGE, GAUGE_GET, RESTART, SLOW, SLOW_ASKERS, TAG,
                              Tally, ask, join, load, wait_for, workers)
import snmpwire as w

DEADLINE = 500
WINDOW = 3.0
# halvern's managers in each case: ten cases run at once.
MANAGERS = 3
PATH = re.escape(windows_path(os.path.join(BIN, "testagent.dll")))
HALVERN_PATH = re.escape(windows_path(os.path.join(BIN, "halvern.dll")))
# What a report of halvern never holds: it is blamed for nothing here.
HALVERN_BLAMED = HALVERN_PATH + r": .*(restarted|disabled|did not return|raised|exited|ended)"
DISABLED = PATH + r": failed 5 times within 10 minutes; it is disabled for 10 minutes"
FREE_HANGS = rf"{PATH}: FreeLibrary did not return within {DEADLINE} ms"

Case = collections.namedtuple(
    "Case", "mode report first args action shared",
    defaults=((), None, False))
# mode: the test agent's; report: a pattern that must be in the log (once
# for each time the fault strikes, as the worker is started again);
# first: what must be reported before the load starts (None: nothing);
# args: the host's own; action: what the test does beside the load;
# shared: the agent shares halvern's worker, and faults once: the load waits
# for the report and for that worker to serve halvern again.
CASES = (
    # Init returns FALSE, the unload waits for the agent's thread.
    Case("unload-hangs", FREE_HANGS + RESTART, FREE_HANGS),
    # The same in the first workers that a merge with halvern's closes.
    Case("enclosing-unload-hangs", FREE_HANGS, FREE_HANGS),
    # 8 s in Init, past the deadline, within Init's own: halvern serves meanwhile.
    Case("init-slow", PATH + r": its worker has not told its regions within 5000 ms; "
         r"the others serve without it", None, action="agent-serves"),
    # Its own thread crashes, in a DLL it calls, in the worker it shares with
    # halvern: its fault alone.
    Case("thread-crashes-later",
         rf"{PATH}: a thread of its own raised exception 0xc0000005{RESTART}", None,
         shared=True),
    # Killed from outside, as an out-of-memory killer would.
    Case("", DISABLED, None, action="kill-worker"),
    # Each worker's child process ends with it.
    Case("child-then-faults", rf"{PATH}: SnmpExtensionQuery raised exception 0xc0000005",
         None, action="count-children"),
    Case("memory-grows", rf"{PATH}: its worker grew to \d+ MB, past the bound of 256 MB{RESTART}",
         None, ("--memory-limit", "256")),
    # The supervisor killed: its workers end with it, whatever their agents do.
    Case("thread-start-hangs", None, None, action="kill-supervisor"),
    # The request in flight is answered without the agent, then its worker ends:
    # a walk goes on past it to halvern's object.
    Case("query-faults", rf"{PATH}: SnmpExtensionQuery raised exception 0xc0000005{RESTART}",
         None, action="walk"),
    Case("query-hangs", rf"{PATH}: SnmpExtensionQuery did not return within {DEADLINE} ms{RESTART}",
         None, action="walk"),
)
KILLS = 5


def tagged(tag):
    """Every process of this run's environment: the host's, its workers', their children's."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"{TAG}={tag}".encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


def children(tag, supervisor):
    """The processes the test agent started (rundll32 running its Linger),
    alive: this run's that are neither the supervisor nor a worker, and hold
    Linger in their command line, which Wine rewrites once the process runs
    (from its loader's to the Windows one; both name Linger). Wine's own that
    a child brings up in the worker's group (explorer.exe, the desktop), and
    one that has ended but not been waited for, are none."""
    found = []
    for pid in set(tagged(tag)) - set(workers(tag)) - {supervisor}:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                lingers = b"Linger" in f.read()
        except OSError:
            continue
        if lingers and state != "Z":
            found.append(pid)
    return sorted(found)


def lingered(marks):
    """How many children the test agent started: each marks its start."""
    return sum(name.startswith("linger-") for name in os.listdir(marks))


class Served(Snmpd):
    """snmpd with the supervisor serving the test agent in a mode, then
    halvern, until halvern answers."""
    ready = ".1.3.6.1.4.1.572931.999"

    def __init__(self, case, marks, tag):
        env = {"HALVERN_TESTAGENT_MODE": case.mode, "HALVERN_TESTAGENT_MARKS": windows_path(marks),
               TAG: tag}
        command = host_command("testagent.dll", "halvern.dll") + [
            "--deadline", str(DEADLINE), *case.args]
        super().__init__(command, host_env=env)


def agent_worker(tag):
    return next((pid for pid, agents in workers(tag).items() if agents == "testagent.dll"), None)


def kill_worker_again(snmpd, tag):
    """SIGKILL the agent's worker each time it serves again, KILLS times."""
    manager = w.Manager(snmpd.port, timeout=ANSWER_WITHIN, retries=0)
    try:
        for _ in range(KILLS):
            if not wait_for(lambda: Tally(*GAUGE).kind(ask(manager, *GAUGE_GET)) == "right", 30):
                return False
            os.kill(agent_worker(tag), signal.SIGKILL)
        return True
    finally:
        manager.close()


def run_case(case):
    tag, start = uuid.uuid4().hex, time.monotonic()
    seen = {}
    try:
        with tempfile.TemporaryDirectory(prefix="halvern-marks-") as marks:
            snmpd = Served(case, marks, tag)
            try:
                if case.first:
                    wait_for(lambda: re.search(case.first, snmpd.host_report()), 20)
                if case.shared:
                    wait_for(lambda: re.search(case.report, snmpd.host_report()), 30, step=0.2)
                    # the worker started again, with both
                    wait_for(lambda: snmpd.tool("snmpgetnext", "-v2c", Served.ready, wait=1)
                             .stdout.startswith(harness.LINE), 20)
                if case.action == "agent-serves":
                    manager = w.Manager(snmpd.port, timeout=ANSWER_WITHIN, retries=0)
                    seen["agent_served"] = wait_for(
                        lambda: Tally(*GAUGE).kind(ask(manager, *GAUGE_GET)) == "right", 30)
                    manager.close()
                if case.action == "walk":
                    seen["walk"] = snmpd.tool("snmpwalk", "-v2c", harness.ENTERPRISE, wait=5)
                threads, halvern, uptime, _ = load(snmpd.port, WINDOW, GAUGE_GET, managers=MANAGERS)
                if case.action == "kill-worker":
                    seen["killed"] = kill_worker_again(snmpd, tag)
                most_children = 0
                while any(thread.is_alive() for thread in threads):
                    most_children = max(most_children, len(children(tag, snmpd.host.pid)))
                    time.sleep(0.2)
                join(threads)
                if case.action == "count-children":
                    # A child of each of two workers at least, else nothing is shown.
                    seen["started"] = wait_for(lambda: lingered(marks) >= 2, 30)
                    most_children = max(most_children, len(children(tag, snmpd.host.pid)))
                seen.update(halvern=halvern, uptime=uptime, most_children=most_children)
                if case.report:
                    wait_for(lambda: re.search(case.report, snmpd.host_report()), 60)
                if case.action == "kill-supervisor":
                    os.kill(snmpd.host.pid, signal.SIGKILL)
                    snmpd.host.wait(timeout=10)
                    seen["status"] = 0
                else:
                    seen["status"] = snmpd.stop_host()
                wait_for(lambda: not tagged(tag), 10)
                seen["left"] = tagged(tag)
                seen["log"] = snmpd.host_report()
            finally:
                snmpd.close()
    except Exception as e:  # judged by the test, not lost in the pool
        seen["error"] = repr(e)
    finally:
        for pid in tagged(tag):
            harness.stop(pid)
    print(f"outside calls: {case.mode or case.action} took {time.monotonic() - start:.1f} s")
    return seen


STOPS = 10
# The slow agent's object, by GetNext of the name before it: it serves alone here.
SLOW_READY = (harness.ENTERPRISE + ".2000.3", harness.ENTERPRISE + ".2000.4")
LOADED_BEFORE_STOP = 0.8   # seconds of the slow agent's load before each stop: some of it is out


def run_stops():
    """The host serving the slow agent started and stopped STOPS times on one
    snmpd, each stop under the agent's load: whether snmpd was alive after
    each, and the host's exit statuses."""
    tag = uuid.uuid4().hex
    seen = {"alive": [], "status": []}
    snmpd = Snmpd(None, ready=(SLOW_READY,))
    try:
        env = dict(os.environ, HALVERN_TESTAGENT_MODE="query-slow", **{TAG: tag})
        command = host_command("testagent.dll") + [
            "--deadline", str(SLOW), "--agentx", snmpd.socket, "--log", snmpd.host_log]
        for _ in range(STOPS):
            snmpd.host = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          start_new_session=True)
            snmpd.wait_until_answering(60)
            threads, *_ = load(snmpd.port, LOADED_BEFORE_STOP + 0.3, GAUGE_GET, SLOW_ASKERS, 0)
            time.sleep(LOADED_BEFORE_STOP)
            seen["status"].append(snmpd.stop_host())
            join(threads)
            time.sleep(0.3)   # snmpd's abort, where it comes, comes at the session's close
            seen["alive"].append(snmpd.process.poll() is None)
            if not seen["alive"][-1]:
                break
        seen["log"] = harness.read_text(snmpd.log)[-3000:]
    except Exception as e:  # judged by the test
        seen["error"] = repr(e)
    finally:
        if snmpd.process.poll() is None:
            snmpd.close()
        for pid in tagged(tag):
            harness.stop(pid)
    return seen


class OutsideCalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with concurrent.futures.ThreadPoolExecutor(len(CASES) + 1) as pool:
            stops = pool.submit(run_stops)
            cls.seen = list(pool.map(run_case, CASES))
            cls.stops = stops.result()

    def test_snmpd_survives_stops_under_a_slow_agents_load(self):
        seen = self.stops
        self.assertNotIn("error", seen)
        self.assertEqual(seen["alive"], [True] * STOPS, seen.get("log"))
        self.assertEqual(seen["status"], [0] * STOPS)

    def test_each_fault_costs_only_its_agent(self):
        for case, seen in zip(CASES, self.seen):
            with self.subTest(case.mode or case.action):
                self.assertNotIn("error", seen)
                log = seen["log"]
                self.assertEqual(seen["halvern"].faults(), {},
                                 "halvern's answers: (count, first) of each fault")
                self.assertGreater(seen["halvern"].counts["right"], 0)
                self.assertEqual(seen["uptime"].faults(), {}, "sysUpTime.0's answers")
                self.assertIsNone(re.search(HALVERN_BLAMED, log), log)
                self.assertEqual(seen["status"], 0, log)
                self.assertEqual(seen["left"], [], "processes left running: " + log)
                if case.report:
                    self.assertRegex(log, case.report)
                if case.action == "agent-serves":
                    self.assertEqual(len(re.findall(case.report, log)), 1, log)
                    self.assertTrue(seen["agent_served"], log)
                    self.assertNotRegex(log, r"did not return")
                if case.action == "kill-worker":
                    self.assertTrue(seen["killed"], log)
                    self.assertEqual(len(re.findall(
                        rf"{PATH}: its worker was ended by signal 9, which the host did not send",
                        log)), KILLS, log)
                if case.action == "walk":
                    walk = seen["walk"]
                    self.assertEqual(walk.returncode, 0, walk.stderr)
                    self.assertIn(harness.LINE, walk.stdout.splitlines(), walk.stdout)
                if case.action == "count-children":
                    # Those of the workers before were ended with them.
                    self.assertTrue(seen["started"], log)
                    self.assertLessEqual(seen["most_children"], 1, log)


if __name__ == "__main__":
    unittest.main()
