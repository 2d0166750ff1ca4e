"""Agents that end, stop or slow their whole process, each served beside
halvern.dll, which the supervisor runs in a worker of its own: eight
managers asking for halvern's object all the while get every answer right,
snmpd's own sysUpTime.0 answers, the fault is reported, an agent that
faults once serves again after its back-off, and the supervisor stops on
SIGTERM with its workers. One mode of the test agent per fault; the cases
run side by side, each with its own snmpd."""
import collections
import concurrent.futures
import math
import os
import re
import selectors
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import uuid

import snmpwire as w
import harness
from harness import BIN, Snmpd, host_command, windows_path

ENTERPRISE = (1, 3, 6, 1, 4, 1, 572931)
# Past the test agent's region 500 and just before halvern's: snmpd asks
# halvern alone for the GetNext of it.
ASKED = ENTERPRISE + (999,)
HALVERN = (ENTERPRISE + (1000,), w.INTEGER, 23)
SYS_UPTIME = (1, 3, 6, 1, 2, 1, 1, 3, 0)
# What the faulty agent is asked, so that its fault strikes: its Gauge32 7;
# the GetNext past 2000 that walks "regions-slow"'s empty regions; or an
# OCTET STRING and an OID, which "bad-stream" and "bad-oid-ids" break.
GAUGE = (ENTERPRISE + (2000, 4), w.GAUGE, 7)
GAUGE_GET = (w.GET, GAUGE[0])
PAST_2000 = (w.GETNEXT, ENTERPRISE + (2000, 8))
STRING = (w.GET, ENTERPRISE + (500, 2))
OID_VALUE = (w.GET, ENTERPRISE + (2000, 1))

MANAGERS = 8
WINDOW = 5.0          # seconds of load a case
PACE = 0.02           # seconds between one manager's requests
ANSWER_WITHIN = 2.0   # seconds; a request not answered by then is a timeout
RECOVERY = 20.0       # seconds for an agent that faulted once to serve again
REPORT_WITHIN = 15.0  # seconds for a fault's report to reach the log
CASES_AT_ONCE = 8     # the cases wait more than they work

TAG = "HALVERN_CONTAINMENT_RUN"
PATH = re.escape(windows_path(os.path.join(BIN, "testagent.dll")))
RESTART = r"; its worker is restarted in \d+ s"
# The back-off of each restart: 1 s after the agent's first failure,
# doubling with each further one within 10 minutes; the fifth disables it,
# 1 + 2 + 4 + 8 s after the first.
BACK_OFF = PATH + r": [^\n]*; its worker is restarted in (\d+) s"
DISABLED = PATH + ": failed 5 times within 10 minutes; it is disabled"
DISABLED_AFTER = 15.0
# What a report of an agent that is well never holds.
TROUBLE = PATH + r": .*(restarted|disabled|did not return|raised|exited)"


QUERY = "SnmpExtensionQuery"
UNREADABLE = (rf"{PATH}: {QUERY} handed back a pointer that cannot be read "
              rf"\(exception 0xc0000005\){RESTART}")


def did_not_return(entry, deadline):
    return rf"{PATH}: {entry} did not return within {deadline} ms{RESTART}"


def raised(entry, code):
    return rf"{PATH}: {entry} raised exception {code}{RESTART}"


def exited(status):
    return rf"{PATH}: its worker exited with status {status}{RESTART}"


def not_ended():
    """A worker that the stop could not end, which the supervisor ends."""
    return rf"{PATH}: its worker did not end within \d+ ms of the stop; it is ended"


HANG = 500     # the deadline, in ms, for the cases that hang
SLOW = 2000    # the deadline for the slow agents, past their 700 ms

SLOW_ASKERS = 4  # more than a slow agent can serve within snmpd's AgentX timeout of 1 s
Case = collections.namedtuple("Case", "mode report deadline asked askers recovers disabled at_stop",
                              defaults=(HANG, GAUGE_GET, 1, False, False, False))
# mode: the test agent's fault; report: a pattern of the supervisor's report
# of it (None: nothing is reported of the agent, which is well); asked and
# askers: what the faulty agent is asked, and by how many managers at once;
# at_stop: the fault shows only when the supervisor stops.
CASES = (
    # A slow agent that answers right, and one with 64 such regions.
    Case("query-slow", None, SLOW, askers=SLOW_ASKERS),
    Case("regions-slow", None, SLOW, PAST_2000, SLOW_ASKERS),
    # Answers that point at nothing.
    Case("bad-stream", UNREADABLE, asked=STRING),
    Case("bad-name-ids", UNREADABLE),
    Case("bad-oid-ids", UNREADABLE, asked=OID_VALUE),
    # Exits, crashes and hangs.
    Case("init-faults", raised("SnmpExtensionInit", "0xc0000005")),
    Case("query-faults", raised(QUERY, "0xc0000005")),
    Case("query-hangs", did_not_return(QUERY, HANG)),
    Case("init-exits", exited(0), disabled=True),
    Case("query-exits", exited(0)),
    Case("query-exits-3", exited(3)),
    Case("thread-faults", raised("a thread of its own", "0xc0000005")),
    Case("query-overflows", raised(QUERY, "0xc00000fd")),
    # The serving thread ends in the call, which never returns.
    Case("ends-own-thread", did_not_return(QUERY, HANG)),
    # It serves on, and cannot end when stopped.
    Case("ends-other-threads", not_ended(), at_stop=True),
    Case("loading-hangs", did_not_return("LoadLibrary", HANG)),
    # The loader's lock held for good, which only ending the worker needs.
    Case("thread-start-hangs", not_ended(), at_stop=True),
    # Once, then well.
    Case("faults-once", raised(QUERY, "0xc0000005"), recovers=True),
    Case("hangs-once", did_not_return(QUERY, HANG), recovers=True),
)


class Tally:
    """Answers to one name sorted as right, errors (an error status), wrong
    (another value), absent (the name not there) or timeouts. value None
    takes any value of the type."""

    def __init__(self, name, tag, value=None):
        self.name, self.tag, self.value = name, tag, value
        self.counts = collections.Counter()
        self.first = {}

    def kind(self, answer):
        if answer is None:
            return "timeouts"
        status, _, bindings = answer
        (name, tag, value), = bindings
        if status:
            return "errors"
        if (name != self.name or tag in (w.NO_SUCH_OBJECT, w.NO_SUCH_INSTANCE,
                                                         w.END_OF_MIB_VIEW)):
            return "absent"
        if tag == self.tag and self.value in (None, value):
            return "right"
        return "wrong"

    def add(self, answer):
        kind = self.kind(answer)
        self.counts[kind] += 1
        self.first.setdefault(kind, answer)

    def faults(self):
        """{kind: (count, first answer)} of all but the right ones."""
        return {kind: (n, self.first[kind]) for kind, n in self.counts.items() if kind != "right"}


def ask(manager, pdu, name):
    """One request; None where it is not answered in time."""
    try:
        return manager.request(pdu, [(name, None)])
    except TimeoutError:
        return None


class Asker:
    """One manager of keep_asking's: its socket, its own request ids, the id
    it waits for (None: none), and when it next asks or gives up waiting."""

    def __init__(self, port, pdu, name, tally, first_id):
        self.pdu, self.name, self.tally, self.id = pdu, name, tally, first_id
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setblocking(False)
        self.address = ("127.0.0.1", port)
        self.waiting, self.at = None, time.monotonic()

    def ask(self, now):
        self.id += 1
        self.socket.sendto(w.message(self.pdu, self.id, [(self.name, None)], "public"), self.address)
        self.waiting, self.at = self.id, now + ANSWER_WITHIN

    def take(self, answer, now):
        """answer: (status, index, bindings), or None where none came in time."""
        self.tally.add(answer)
        self.waiting, self.at = None, now + PACE


def keep_asking(askers, until):
    """Each asker asks, waits for its answer (a timeout past ANSWER_WITHIN),
    waits PACE and asks again, until until: all of them on this one thread,
    whose sockets a selector watches, since a thread each cost more of the
    CPU than their requests."""
    with selectors.DefaultSelector() as selector:
        for asker in askers:
            selector.register(asker.socket, selectors.EVENT_READ, asker)
        try:
            while True:
                now = time.monotonic()
                for asker in askers:
                    if asker.at > now:
                        continue
                    if asker.waiting is not None:
                        asker.take(None, now)
                    elif now < until:
                        asker.ask(now)
                    else:
                        asker.at = math.inf   # done
                left = [a.at for a in askers if a.at != math.inf]
                if not left:
                    return
                for key, _ in selector.select(max(0.0, min(left) - time.monotonic())):
                    asker = key.data
                    while True:
                        try:
                            data = asker.socket.recv(65535)
                        except BlockingIOError:
                            break
                        answer = w.parse_response(data)
                        # One that came after its timeout is no answer to the next.
                        if answer[0] == asker.waiting:
                            asker.take(answer[1:], time.monotonic())
        finally:
            for asker in askers:
                asker.socket.close()


def load(port, seconds, asked, agent_askers=1, managers=MANAGERS):
    """The managers of halvern's object, a sysUpTime.0 asker and the faulty
    agent's askers, for seconds; started on a thread of their own, with
    their tallies."""
    until = time.monotonic() + seconds
    halvern, uptime = Tally(*HALVERN), Tally(SYS_UPTIME, w.TIMETICKS)
    agent = Tally(*GAUGE)
    jobs = [(w.GETNEXT, ASKED, halvern)] * managers + [(w.GET, SYS_UPTIME, uptime)]
    jobs += [(asked[0], asked[1], agent)] * agent_askers
    askers = [Asker(port, pdu, name, tally, n << 24) for n, (pdu, name, tally) in enumerate(jobs, 1)]
    thread = threading.Thread(target=keep_asking, args=(askers, until))
    thread.start()
    return [thread], halvern, uptime, agent


def wait_for(predicate, within, step=0.1):
    end = time.monotonic() + within
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def workers(tag):
    """This run's workers, processes of its environment that are workers:
    {pid: the names of their agents}."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().split(b"\0")
        except OSError:
            continue
        if f"{TAG}={tag}".encode() in environ and b"--worker" in cmdline:
            agents = [cmdline[i + 1].decode() for i, arg in enumerate(cmdline[:-1])
                      if arg == b"--agent"]
            found[int(pid)] = " ".join(agent.rsplit("\\", 1)[-1] for agent in agents)
    return found


def resident_kib(pid):
    """VmRSS, or None where the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    except (OSError, StopIteration):
        return None


class Served(Snmpd):
    """snmpd with the supervisor serving the test agent in a mode, then
    halvern; ready once halvern answers, which the faulty agent cannot stop."""

    def __init__(self, mode, deadline, marks, tag):
        env = {"HALVERN_TESTAGENT_MODE": mode, "HALVERN_TESTAGENT_MARKS": windows_path(marks),
               TAG: tag}
        agents = host_command("testagent.dll", "halvern.dll")
        self.started = time.monotonic()
        super().__init__(agents + ["--deadline", str(deadline)], host_env=env, ready=(harness.HALVERN,))

    def wait_until_answering(self, timeout=30.0):
        return super().wait_until_answering(timeout)


def stop(snmpd, tag):
    """The supervisor's exit status on SIGTERM, and the workers it left running."""
    status = snmpd.stop_host()
    wait_for(lambda: not workers(tag), 5)
    return status, sorted(workers(tag))


def in_test_bed(mode, deadline, run):
    """run(snmpd, tag) with the test agent in the mode; the test bed is then
    taken down, with any worker left. What run returns, or the error that
    stopped it."""
    tag, start = uuid.uuid4().hex, time.monotonic()
    try:
        with tempfile.TemporaryDirectory(prefix="halvern-marks-") as marks:
            snmpd = Served(mode, deadline, marks, tag)
            try:
                seen = run(snmpd, tag)
            finally:
                snmpd.close()
    except Exception as e:  # judged by the test, not lost in the pool
        seen = {"error": repr(e)}
    finally:
        for pid in workers(tag):
            harness.stop(pid)
    print(f"containment: {mode} took {time.monotonic() - start:.1f} s")
    return seen


def join(threads):
    for thread in threads:
        thread.join()


def run_case(case):
    """What one case saw, for the test to judge."""
    def run(snmpd, tag):
        threads, halvern, uptime, agent = load(snmpd.port, WINDOW, case.asked, case.askers)
        join(threads)
        recovered = None
        if case.recovers:
            manager = w.Manager(snmpd.port, timeout=ANSWER_WITHIN, retries=0)
            recovered = wait_for(lambda: Tally(*GAUGE).kind(ask(manager, *GAUGE_GET)) == "right",
                                 RECOVERY, step=0.5)
            manager.close()
        if case.report and not case.at_stop:
            wait_for(lambda: re.search(case.report, snmpd.host_report()), REPORT_WITHIN)
        disabled_after = None
        if case.disabled:
            wait_for(lambda: re.search(DISABLED, snmpd.host_report()), 60, step=0.05)
            disabled_after = time.monotonic() - snmpd.started
        status, left = stop(snmpd, tag)
        return dict(halvern=halvern, uptime=uptime, agent=agent, recovered=recovered,
                    disabled_after=disabled_after, status=status, left=left,
                    log=snmpd.host_report())
    return in_test_bed(case.mode, case.deadline, run)


LOADED = 10.0    # seconds of load for the memory case
WARM_UP = 2.0    # seconds before its first sample
FLAT_KIB = 2048  # how far the last sample may lie from the first, in KiB


def run_memory():
    """The resident memory of the supervisor and of each worker, sampled each
    second from the end of the warm-up, while the managers ask halvern and
    four askers the slow agent."""
    def run(snmpd, tag):
        threads, halvern, uptime, _ = load(snmpd.port, LOADED, GAUGE_GET, SLOW_ASKERS)
        time.sleep(WARM_UP)
        samples = []
        while any(thread.is_alive() for thread in threads):
            names = {snmpd.host.pid: "supervisor", **workers(tag)}
            # One that has gone by the time it is read changes the set, which the test sees.
            samples.append({f"{name} {pid}": kib for pid, name in names.items()
                            if (kib := resident_kib(pid)) is not None})
            time.sleep(1.0)
        join(threads)
        status, left = stop(snmpd, tag)
        return dict(halvern=halvern, uptime=uptime, samples=samples, status=status, left=left)
    return in_test_bed("query-slow", SLOW, run)


class Containment(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with concurrent.futures.ThreadPoolExecutor(CASES_AT_ONCE) as pool:
            # The longest first: the one waiting for the disable, then the memory's.
            first = [case for case in CASES if case.disabled]
            cases = {case: pool.submit(run_case, case) for case in first}
            memory = pool.submit(run_memory)
            cases.update({case: pool.submit(run_case, case) for case in CASES if case not in cases})
            cls.cases = [cases[case].result() for case in CASES]
            cls.memory = memory.result()

    def assert_contained(self, seen):
        self.assertNotIn("error", seen)
        self.assertEqual(seen["halvern"].faults(), {},
                         "halvern's answers: (count, first) of each fault")
        self.assertGreater(seen["halvern"].counts["right"], 0)
        self.assertEqual(seen["uptime"].faults(), {}, "sysUpTime.0's answers")
        self.assertEqual(seen["status"], 0, "the supervisor's exit status on SIGTERM")
        self.assertEqual(seen["left"], [], "workers left running after the supervisor stopped")

    def test_each_fault_ends_only_its_worker_and_is_reported(self):
        for case, seen in zip(CASES, self.cases):
            with self.subTest(case.mode):
                self.assert_contained(seen)
                log = seen["log"]
                if case.report is None:
                    self.assertIsNone(re.search(TROUBLE, log), log)
                if case.report is None and case.asked == GAUGE_GET:
                    # Slow, it answers some in time, and those right.
                    agent = seen["agent"]
                    self.assertGreater(agent.counts["right"], 0)
                    self.assertEqual((agent.counts["wrong"], agent.counts["absent"]), (0, 0),
                                     agent.faults())
                if case.report:
                    self.assertRegex(log, case.report)
                back_offs = [int(s) for s in re.findall(BACK_OFF, log)]
                self.assertEqual(back_offs, [2 ** n for n in range(len(back_offs))], log)
                if case.recovers:
                    self.assertEqual(back_offs, [1], log)
                    self.assertTrue(seen["recovered"], "the agent did not serve again: " + log)
                if case.disabled:
                    self.assertEqual(back_offs, [1, 2, 4, 8], log)
                    self.assertEqual(len(re.findall(DISABLED, log)), 1, log)
                    # Each back-off waited, not only reported.
                    self.assertGreaterEqual(seen["disabled_after"], DISABLED_AFTER, log)

    def test_memory_stays_flat_under_a_slow_agents_load(self):
        """Flat: each process's last sample within FLAT_KIB of its first, and
        the same processes throughout (no worker restarted)."""
        seen = self.memory
        self.assert_contained(seen)
        samples = seen["samples"]
        print("containment: resident KiB each second:", samples)
        self.assertGreaterEqual(len(samples), 2)
        first, last = samples[0], samples[-1]
        self.assertEqual(sorted(first), sorted(last), "the processes changed")
        self.assertGreaterEqual(len(first), 3, "the supervisor and two workers")
        for process in first:
            self.assertLessEqual(abs(last[process] - first[process]), FLAT_KIB,
                                 f"{process}: {samples}")



def ignores_sigterm(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            ignored = next(line for line in f if line.startswith("SigIgn:")).split()[1]
    except (OSError, StopIteration):
        return False
    return bool(int(ignored, 16) & 1 << (signal.SIGTERM - 1))


class GroupStop(unittest.TestCase):
    def test_a_stop_sent_to_the_whole_group_is_the_supervisors(self):
        """SIGTERM to the host's whole process group, as systemd's stop sends it,
        while the test agent's worker is still in its DllMain and halvern's
        waits for its word: the supervisor stops both, none ends by the signal."""
        tag = uuid.uuid4().hex
        with tempfile.TemporaryDirectory(prefix="halvern-stop-") as folder:
            log = os.path.join(folder, "host.log")
            command = host_command("testagent.dll", "halvern.dll") + [
                "--deadline", "4000", "--agentx", os.path.join(folder, "master"), "--log", log]
            host = subprocess.Popen(
                command, env=dict(os.environ, HALVERN_TESTAGENT_MODE="loading-hangs", **{TAG: tag}),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            try:
                # Both workers started, and past Wine's start: their own code
                # has set SIGTERM's disposition.
                started = wait_for(lambda: len(workers(tag)) == 2
                                   and all(ignores_sigterm(pid) for pid in workers(tag)), 20)
                os.killpg(host.pid, signal.SIGTERM)
                status = host.wait(timeout=20)
                wait_for(lambda: not workers(tag), 5)
                left = sorted(workers(tag))
            finally:
                harness.stop(host.pid)
                for pid in workers(tag):
                    harness.stop(pid)
            report = harness.read_text(log)
        self.assertTrue(started, "the two workers did not start, or do not ignore SIGTERM")
        self.assertEqual(status, 0, report)
        self.assertNotIn("ended by signal", report)
        self.assertEqual(left, [], "workers left running")


if __name__ == "__main__":
    unittest.main()
