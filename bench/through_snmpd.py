"""The host against a native AgentX subagent and snmpd's own object, through
snmpd, in runs of interleaved rounds; run by scripts/bench.sh.

    through_snmpd.py BINDINGS REQUESTS ROUNDS RUNS BUILD_TOOLS

Each run starts afresh: one snmpd with the host serving halvern.dll and
bulkagent.dll, one with the native subagent (bench/native/subagent.c) serving
the same objects. Each round, in an order that turns from round to round:
GetNext of BINDINGS bindings from the C manager (bench/native/manager.c),
REQUESTS requests per manager, one manager alone and eight together, on the
host, the native subagent and sysUpTime.0; then a walk of the 10 000 objects
with GetBulk, as snmpbulkwalk makes it (the manager's --walk), through the
host and through the native subagent. Ratios are taken
within a round, and given as the median and quartiles of the rounds; each
run's figures, then the runs side by side against their targets.

CPU time is read precisely: each process's from its CPU clock, each thread's
from /proc/PID/task/TID/schedstat, both in nanoseconds. The host's agent
process in a measurement is the one of the host's processes (found by their
command lines) that spent the most in it, and its serving thread, the one
that calls the agents, the thread of that process that spent the most: no
name is looked at. After the runs, a count run of its own, untimed, counts
the allocations per binding (print_counts).
BUILD_TOOLS holds the manager, the subagent and the allocation counter
(build/release/bench-tools)."""
import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["HALVERN_SOURCE_DIR"], "tests", "e2e"))
from harness import TOOL_ENV, Snmpd, host_command  # noqa: E402

ENTERPRISE = ".1.3.6.1.4.1.572931"
OBJECT = (ENTERPRISE + ".1000", "i", "23")
SYS_UPTIME = ".1.3.6.1.2.1.1.3"
UPTIME_ANSWER = (SYS_UPTIME + ".0", "t", "-")
BULK = ENTERPRISE + ".3000"
REPETITIONS = 10   # as snmpbulkwalk asks by default
MANY = 8

# The figures judged, each a ratio of two of a round's measurements.
TARGETS = (
    ("host / native subagent, 1 manager", "<=", 1.05),
    ("host / native subagent, 8 managers", "<=", 1.05),
    ("CPU a binding, worker / native, thread", "<=", 1.15),
    ("host / sysUpTime.0, 8 managers", "<=", 2.0),
    ("bulk walk, host / native subagent", "<=", 1.15),
    ("host throughput, 8 managers / 1", ">=", 2.0),
)
FOR_SCALE = ("CPU a binding, worker / native, process", "host / sysUpTime.0, 1 manager",
             "native throughput, 8 managers / 1")


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return statistics.median(values), q[0], q[2]


def spread(values, form="%.3f"):
    return (form + " (" + form + "-" + form + ")") % quartiles(values)


def proc_stat(pid):
    """The fields of /proc/PID/stat after the name, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None


def process_ns(pid):
    """The CPU time a process has used so far, its ended threads' included,
    in nanoseconds, from its CPU clock (the kernel's CPUCLOCK_SCHED of the
    process); 0 once it is gone."""
    try:
        return time.clock_gettime_ns((~pid << 3) | 2)
    except OSError:
        return 0


def threads_ns(pid):
    """Each of a process's threads' run time so far, in nanoseconds: {tid: ns}."""
    times = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return times
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                times[int(tid)] = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return times


def memory_mb(pid):
    """A process's resident set and its proportional share of it (shared
    pages divided among the processes that map them)."""
    sizes = {}
    for name, key in ((f"/proc/{pid}/status", "VmRSS:"), (f"/proc/{pid}/smaps_rollup", "Pss:")):
        try:
            with open(name) as f:
                sizes[key] = next(int(line.split()[1]) / 1024 for line in f if line.startswith(key))
        except (FileNotFoundError, StopIteration):
            sizes[key] = 0.0
    return sizes["VmRSS:"], sizes["Pss:"]


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().decode(errors="replace").split("\0")
    except FileNotFoundError:
        return []


def host_processes(host, socket):
    """The host's processes, {label: pid}: the launched one and every
    descendant, and any --worker on this snmpd's socket."""
    parents, pids = {}, {host}
    for entry in os.listdir("/proc"):
        fields = proc_stat(entry) if entry.isdigit() else None
        if fields:
            parents[int(entry)] = int(fields[1])
    for pid in sorted(parents):
        args = command_line(pid)
        if "--worker" in args and socket in args:
            pids.add(pid)
    while True:
        more = {pid for pid, parent in parents.items() if parent in pids} - pids
        if not more:
            break
        pids |= more
    workers = {}
    for pid in sorted(pids - {host}):
        args = command_line(pid)
        agents = [os.path.basename(a.replace("\\", "/")) for a in args
                  if a.lower().endswith(".dll")]
        workers[f"worker {'+'.join(agents) or pid}"] = pid
    return dict({"supervisor" if workers else "host": host}, **workers)


def wineserver(prefix):
    """The prefix's wineserver: the one that works in its server folder."""
    st = os.stat(prefix)
    folder = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.path.basename(os.readlink(f"/proc/{entry}/cwd")) == folder:
                return int(entry)
        except OSError:
            pass
    return None


class Meter:
    """The CPU time that a set of processes, {label: pid}, spend over the
    measurements of each round, each process's and each of its threads', and
    the bindings served in them. agents: the labels of the processes that
    may be serving."""

    def __init__(self, processes, agents, rounds):
        self.processes, self.agents = processes, agents
        self.spent = [collections.Counter() for _ in range(rounds)]     # label: ns
        self.threads = [collections.Counter() for _ in range(rounds)]   # (label, tid): ns
        self.served = [0] * rounds
        self.round, self.names = 0, {}

    def __call__(self, r):
        self.round = r
        return self

    def read(self):
        return {k: (process_ns(pid), threads_ns(pid)) for k, pid in self.processes.items()}

    def __enter__(self):
        self.before = self.read()
        return self

    def __exit__(self, *_):
        for label, (spent, threads) in self.read().items():
            self.spent[self.round][label] += spent - self.before[label][0]
            for tid, ns in threads.items():
                self.threads[self.round][label, tid] += ns - self.before[label][1].get(tid, 0)

    def per_binding(self, r):
        """Round r's microseconds per binding of each process."""
        return {k: self.spent[r][k] / 1e3 / self.served[r] for k in self.processes}

    def serving(self, r):
        """Round r's agent process (of those that may serve, the one that
        spent the most) and its serving thread (its thread that spent the
        most), with the microseconds per binding of each: (label, us, tid, us)."""
        spent, threads, n = self.spent[r], self.threads[r], self.served[r] * 1e3
        label = max(self.agents, key=lambda k: spent[k])
        tid = max((t for k, t in threads if k == label), key=lambda t: threads[label, t])
        return label, spent[label] / n, tid, threads[label, tid] / n

    def name_threads(self):
        """The names of the serving threads, read while they still run."""
        for r in range(len(self.served)):
            label, _, tid, _ = self.serving(r)
            try:
                with open(f"/proc/{self.processes[label]}/task/{tid}/comm") as f:
                    self.names[tid] = f.read().strip()
            except FileNotFoundError:
                self.names[tid] = "?"


def run_managers(manager, address, name, answer, count, bindings, requests):
    """Microseconds per binding for count managers running together, and the
    CPU time the managers themselves spent per binding."""
    start = time.monotonic() + 0.3   # past every manager's start-up
    processes = [subprocess.Popen([manager, address, name, str(bindings), str(requests), *answer,
                                   f"{start:.6f}"], env=TOOL_ENV, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True) for _ in range(count)]
    spans = []
    for p in processes:
        out, err = p.communicate(timeout=600)
        if p.returncode:
            raise SystemExit(f"manager failed: {err.strip()}")
        spans.append(tuple(map(float, out.split())))
    total = count * bindings * requests
    wall = max(end for _, end, _ in spans) - min(begin for begin, _, _ in spans)
    return wall * 1e6 / total, sum(cpu for *_, cpu in spans) * 1e6 / total


def bulk_walk(manager, address):
    """Seconds that a walk of the 10 000 objects with GetBulk takes, and the
    CPU seconds of the manager in it."""
    walk = subprocess.run([manager, "--walk", address, BULK, "10000", str(REPETITIONS)],
                          env=TOOL_ENV, capture_output=True, text=True, timeout=600)
    if walk.returncode:
        raise SystemExit(f"bulk walk failed: {walk.stderr.strip()}")
    start, end, cpu = map(float, walk.stdout.split())
    return end - start, cpu


def getnext_round(r, manager, paths, meters, us, tool_cpu, bindings, requests):
    """Round r of GetNext on every path, in an order that turns each round,
    with one manager and with eight."""
    labels = list(paths)
    for label in labels[r % 3:] + labels[:r % 3]:
        server, name, answer = paths[label]
        for count in (1, MANY) if r % 2 else (MANY, 1):
            with meters[label](r) as m:
                per, cpu = run_managers(manager, server.address, name, answer, count,
                                        bindings, requests)
            m.served[r] += count * bindings * requests
            us[label, count].append(per)
            tool_cpu.append(cpu)


def walk_round(r, manager, servers, meters, walks, tool_cpu):
    """Round r's walks, through the host and the native subagent in turn."""
    for label in ("host", "native") if r % 2 else ("native", "host"):
        with meters[label + " bulk walk"](r) as m:
            wall, cpu = bulk_walk(manager, servers[label].address)
        m.served[r] += 10000
        walks[label].append(wall)
        tool_cpu.append(cpu / wall)


def measure_run(tools, bindings, requests, rounds):
    """One run: each figure's values over the rounds, the CPU meters and the
    memory at the end."""
    manager = os.path.join(tools, "manager")
    prefix = os.environ["HALVERN_WINEPREFIX"]
    host = native = None
    try:
        host = Snmpd(host_command("halvern.dll", "bulkagent.dll"))
        native = Snmpd([os.path.join(tools, "subagent")])
        getnext = {"host": (host, ENTERPRISE, OBJECT), "native": (native, ENTERPRISE, OBJECT),
                   "sysUpTime.0": (native, SYS_UPTIME, UPTIME_ANSWER)}
        for server, name, answer in getnext.values():   # warm every path once
            run_managers(manager, server.address, name, answer, 1, bindings, 5)
        for server in (host, native):
            bulk_walk(manager, server.address)
        host_agents = host_processes(host.host.pid, host.socket)
        host_side = dict({"snmpd": host.process.pid}, **host_agents)
        server_pid = wineserver(prefix)
        if server_pid:
            host_side["wineserver"] = server_pid
        native_side = {"snmpd": native.process.pid, "subagent": native.host.pid}
        meters = {"host": Meter(host_side, host_agents, rounds),
                  "native": Meter(native_side, ["subagent"], rounds),
                  "sysUpTime.0": Meter({"snmpd": native.process.pid}, ["snmpd"], rounds),
                  "host bulk walk": Meter(host_side, host_agents, rounds),
                  "native bulk walk": Meter(native_side, ["subagent"], rounds)}
        us = {(label, count): [] for label in getnext for count in (1, MANY)}
        walks = {"host": [], "native": []}
        tool_cpu = {"getnext": [], "walk": []}
        for r in range(rounds):
            getnext_round(r, manager, getnext, meters, us, tool_cpu["getnext"], bindings, requests)
            walk_round(r, manager, {"host": host, "native": native}, meters, walks,
                       tool_cpu["walk"])
        for meter in meters.values():
            meter.name_threads()
        memory = {k: memory_mb(pid) for k, pid in host_side.items()
                  if k not in ("snmpd", "wineserver")}
        memory["native subagent"] = memory_mb(native.host.pid)
        memory["snmpd"] = memory_mb(host.process.pid)
        gone = [k for k, pid in host_side.items() if proc_stat(pid) is None]
    finally:
        for s in (host, native):
            if s:
                s.close()
    if gone:
        raise SystemExit(f"the host's processes ended during the run: {', '.join(gone)}")
    return us, walks, tool_cpu, meters, memory


def ratios(us, walks, meters):
    """Each figure, per round."""
    def per_round(a, b):
        return [x / y for x, y in zip(a, b)]
    host, native = meters["host"], meters["native"]
    rounds = range(len(host.served))
    served = {k: [m.serving(r) for r in rounds] for k, m in (("host", host), ("native", native))}
    return {
        "host / native subagent, 1 manager": per_round(us["host", 1], us["native", 1]),
        "host / native subagent, 8 managers": per_round(us["host", MANY], us["native", MANY]),
        "CPU a binding, worker / native, thread":
            per_round([s[3] for s in served["host"]], [s[3] for s in served["native"]]),
        "CPU a binding, worker / native, process":
            per_round([s[1] for s in served["host"]], [s[1] for s in served["native"]]),
        "host / sysUpTime.0, 1 manager": per_round(us["host", 1], us["sysUpTime.0", 1]),
        "host / sysUpTime.0, 8 managers": per_round(us["host", MANY], us["sysUpTime.0", MANY]),
        "bulk walk, host / native subagent": per_round(walks["host"], walks["native"]),
        "host throughput, 8 managers / 1": per_round(us["host", 1], us["host", MANY]),
        "native throughput, 8 managers / 1": per_round(us["native", 1], us["native", MANY]),
    }


def print_cpu(label, meter):
    """A meter's CPU per binding, median (p25-p75) of the rounds: each
    process, then the agent process and its serving thread."""
    rounds = range(len(meter.served))
    each = [meter.per_binding(r) for r in rounds]
    print("    %-17s %s" % (label, "   ".join(
        f"{k} {spread([e[k] for e in each], '%.2f')}" for k in meter.processes)))
    served = [meter.serving(r) for r in rounds]
    found = collections.Counter((s[0], s[2]) for s in served)
    print("    %-17s serving: the process %s, its thread %s (%s)" % (
        "", spread([s[1] for s in served], "%.2f"), spread([s[3] for s in served], "%.2f"),
        ", ".join(f"{k}, tid {tid} {meter.names.get(tid, '?')!r}, in {n} of {len(served)} rounds"
                  for (k, tid), n in found.most_common())))


def print_run(n, us, walks, tool_cpu, meters, memory, started, load):
    print(f"run {n}: {time.monotonic() - started:.0f} s; load average (1 and 5 minutes) "
          f"{load[0]:.2f} {load[1]:.2f} before it, {os.getloadavg()[0]:.2f} after")
    print("  GetNext, microseconds per binding, median (p25-p75):")
    for label in ("host", "native", "sysUpTime.0"):
        print("    %-12s 1 manager %-24s %d managers %s"
              % (label, spread(us[label, 1], "%.2f"), MANY, spread(us[label, MANY], "%.2f")))
    print("  bulk walk of 10 000 objects, seconds: host %s   native %s"
          % (spread(walks["host"]), spread(walks["native"])))
    print("  the manager's own CPU: %s us per binding of GetNext; %s of a walk's time"
          % (spread(tool_cpu["getnext"], "%.2f"), spread(tool_cpu["walk"])))
    print("  CPU per binding (per object walked), microseconds, median (p25-p75) of the rounds,")
    print("  from each process's CPU clock and each thread's schedstat:")
    for label, meter in meters.items():
        print_cpu(label, meter)
    print("  memory at the end, MB of RSS (PSS): "
          + "   ".join(f"{k} {v[0]:.1f} ({v[1]:.1f})" for k, v in memory.items()))
    for name, values in ratios(us, walks, meters).items():
        print("  %-40s %s" % (name, spread(values)))
    print()


def print_runs(runs):
    print(f"over the {len(runs)} runs: each run's median (p25-p75) of its rounds")
    for name, test, limit in TARGETS:
        medians = [statistics.median(r[name]) for r in runs]
        met = sum(m <= limit if test == "<=" else m >= limit for m in medians)
        print("  %-40s %s   target %s %.2f: %s" % (
            name, " | ".join(spread(r[name]) for r in runs), test, limit,
            "met" if met == len(runs) else f"not met ({met} of {len(runs)} runs)"))
    for name in FOR_SCALE:
        print("  %-40s %s   for scale" % (name, " | ".join(spread(r[name]) for r in runs)))


def allocations(folder, pid):
    """The glibc allocations the preloaded counter has counted in a process."""
    try:
        with open(os.path.join(folder, str(pid)), "rb") as f:
            return int.from_bytes(f.read(8), sys.byteorder)
    except FileNotFoundError:
        return 0


def made(folder, processes, measure, served):
    """Each process's allocations per binding (or object) served while
    measure() runs."""
    before = {k: allocations(folder, pid) for k, pid in processes.items()}
    measure()
    return {k: (allocations(folder, pid) - before[k]) / served for k, pid in processes.items()}


def glibc_counts(tools, bindings, requests):
    """glibc's malloc, calloc and realloc calls per binding of GetNext and
    per object walked, of each of the host's processes and of the native
    subagent, counted by bench/native/mallocs.c preloaded into them:
    {path: ({process: per binding}, {process: per object})}."""
    manager = os.path.join(tools, "manager")
    folder = tempfile.TemporaryDirectory(prefix="halvern-mallocs-")
    env = {"LD_PRELOAD": os.path.join(tools, "libmallocs.so"),
           "HALVERN_MALLOC_COUNTS": folder.name}
    servers, counts = {}, {}
    try:
        servers["host"] = Snmpd(host_command("halvern.dll", "bulkagent.dll"), host_env=env)
        servers["native"] = Snmpd([os.path.join(tools, "subagent")], host_env=env)
        sides = {"host": host_processes(servers["host"].host.pid, servers["host"].socket),
                 "native": {"subagent": servers["native"].host.pid}}
        for label, server in servers.items():
            def getnext(n):
                run_managers(manager, server.address, ENTERPRISE, OBJECT, 1, bindings, n)
            getnext(5)
            bulk_walk(manager, server.address)
            counts[label] = (
                made(folder.name, sides[label], lambda: getnext(requests), bindings * requests),
                made(folder.name, sides[label], lambda: bulk_walk(manager, server.address), 10000))
    finally:
        for s in servers.values():
            s.close()
        folder.cleanup()
    return counts


HEAP_CALL = re.compile(rb"([0-9a-f]+):([0-9a-f]+):trace:heap:Rtl(?:Re)?AllocateHeap ")


def heap_calls(trace, at):
    """The allocations on Wine's heap traced since offset at: the process
    whose thread made the most (its Windows pid), its calls, that thread's,
    and the other processes' calls."""
    with open(trace, "rb") as f:
        f.seek(at)
        calls = collections.Counter(m.groups() for m in HEAP_CALL.finditer(f.read()))
    if not calls:
        return None, 0, 0, 0
    (pid, tid), busiest = calls.most_common(1)[0]
    own = sum(n for (p, _), n in calls.items() if p == pid)
    return pid.decode(), own, busiest, sum(calls.values()) - own


def wine_heap_counts(tools, bindings, requests):
    """The host's allocations on Wine's heap (RtlAllocateHeap and
    RtlReAllocateHeap, which glibc does not see: Wine's snmpapi and the
    agents allocate there) per binding of GetNext and per object walked,
    from Wine's own trace of its heap, in a host of its own."""
    manager = os.path.join(tools, "manager")
    with tempfile.TemporaryDirectory(prefix="halvern-heap-") as folder:
        trace = os.path.join(folder, "trace")
        command = ["sh", "-c", 'exec "$@" 2>"$0"', trace] + [
            "WINEDEBUG=-all,+pid,+heap" if a.startswith("WINEDEBUG=") else a
            for a in host_command("halvern.dll", "bulkagent.dll")]
        host = Snmpd(command)
        try:
            run_managers(manager, host.address, ENTERPRISE, OBJECT, 1, bindings, 5)
            bulk_walk(manager, host.address)
            at = os.path.getsize(trace)
            run_managers(manager, host.address, ENTERPRISE, OBJECT, 1, bindings, requests)
            getnext = heap_calls(trace, at)
            at = os.path.getsize(trace)
            bulk_walk(manager, host.address)
            walk = heap_calls(trace, at)
        finally:
            host.close()
    return getnext, walk


def print_counts(tools, bindings, requests):
    print(f"allocations, counted in runs of their own after the timed ones (GetNext of "
          f"{bindings} bindings, {requests} requests from 1 manager; one walk):")
    glibc = glibc_counts(tools, bindings, requests)
    print("  glibc's malloc, calloc and realloc calls, from a counter preloaded into the"
          " processes (bench/native/mallocs.c):")
    for form, at in (("per binding of GetNext", 0), ("per object walked", 1)):
        print("    %-23s %s" % (form, "   ".join(
            f"{k} {v:.2f}" for side in ("host", "native") for k, v in glibc[side][at].items())))
    print("  Wine's heap, RtlAllocateHeap and RtlReAllocateHeap calls, from Wine's trace of its"
          " heap (WINEDEBUG=+heap),")
    print("  which glibc's count does not see; the native subagent has no Wine heap:")
    for form, served, (pid, own, busiest, others) in zip(
            ("per binding of GetNext", "per object walked"), (bindings * requests, 10000),
            wine_heap_counts(tools, bindings, requests)):
        print("    %-23s the busiest process (Windows pid %s) %.2f, of them its busiest thread"
              " %.2f; the host's other processes %.2f"
              % (form, pid, own / served, busiest / served, others / served))


def main():
    bindings, requests, rounds, count = (int(a) for a in sys.argv[1:5])
    tools = sys.argv[5]
    print(f"through snmpd: GetNext of {bindings} bindings, {requests} requests per manager, "
          f"1 and {MANY} managers; a walk of 10 000 objects with GetBulk "
          f"(max-repetitions {REPETITIONS}); "
          f"{rounds} rounds a run, {count} runs")
    print()
    runs = []
    for n in range(1, count + 1):
        started, load = time.monotonic(), os.getloadavg()
        us, walks, tool_cpu, meters, memory = measure_run(tools, bindings, requests, rounds)
        print_run(n, us, walks, tool_cpu, meters, memory, started, load)
        runs.append(ratios(us, walks, meters))
    print_runs(runs)
    print()
    print_counts(tools, bindings, min(requests, 100))


if __name__ == "__main__":
    main()
