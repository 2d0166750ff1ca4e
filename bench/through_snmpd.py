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
BUILD_TOOLS holds the manager and the subagent (build/release/bench-tools)."""
import os
import statistics
import subprocess
import sys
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
TICK = os.sysconf("SC_CLK_TCK")

# The figures judged, each a ratio of two of a round's measurements.
TARGETS = (
    ("host / native subagent, 1 manager", "<=", 1.10),
    ("host / native subagent, 8 managers", "<=", 1.10),
    ("host / sysUpTime.0, 8 managers", "<=", 2.0),
    ("bulk walk, host / native subagent", "<=", 1.15),
    ("host throughput, 8 managers / 1", ">=", 2.0),
)
FOR_SCALE = ("host / sysUpTime.0, 1 manager", "native throughput, 8 managers / 1")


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


def cpu_seconds(pid):
    """User and system time a process has used so far."""
    fields = proc_stat(pid)
    return (int(fields[11]) + int(fields[12])) / TICK if fields else 0.0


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
    """CPU seconds that a set of processes spend over measurements, and the
    bindings served in them."""

    def __init__(self, processes):
        self.processes = processes
        self.spent = dict.fromkeys(processes, 0.0)
        self.served = 0

    def __enter__(self):
        self.before = {k: cpu_seconds(pid) for k, pid in self.processes.items()}
        return self

    def __exit__(self, *_):
        for k, pid in self.processes.items():
            self.spent[k] += cpu_seconds(pid) - self.before[k]

    def per_binding(self):
        return {k: s * 1e6 / self.served for k, s in self.spent.items()}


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
            with meters[label] as m:
                per, cpu = run_managers(manager, server.address, name, answer, count,
                                        bindings, requests)
            m.served += count * bindings * requests
            us[label, count].append(per)
            tool_cpu.append(cpu)


def walk_round(r, manager, servers, meters, walks, tool_cpu):
    """Round r's walks, through the host and the native subagent in turn."""
    for label in ("host", "native") if r % 2 else ("native", "host"):
        with meters[label + " bulk walk"] as m:
            wall, cpu = bulk_walk(manager, servers[label].address)
        m.served += 10000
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
        host_side = dict({"snmpd": host.process.pid}, **host_processes(host.host.pid, host.socket))
        server_pid = wineserver(prefix)
        if server_pid:
            host_side["wineserver"] = server_pid
        native_side = {"snmpd": native.process.pid, "subagent": native.host.pid}
        meters = {"host": Meter(host_side), "native": Meter(native_side),
                  "sysUpTime.0": Meter({"snmpd": native.process.pid}),
                  "host bulk walk": Meter(host_side), "native bulk walk": Meter(native_side)}
        us = {(label, count): [] for label in getnext for count in (1, MANY)}
        walks = {"host": [], "native": []}
        tool_cpu = {"getnext": [], "walk": []}
        for r in range(rounds):
            getnext_round(r, manager, getnext, meters, us, tool_cpu["getnext"], bindings, requests)
            walk_round(r, manager, {"host": host, "native": native}, meters, walks,
                       tool_cpu["walk"])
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


def ratios(us, walks):
    """Each figure, per round."""
    def per_round(a, b):
        return [x / y for x, y in zip(a, b)]
    return {
        "host / native subagent, 1 manager": per_round(us["host", 1], us["native", 1]),
        "host / native subagent, 8 managers": per_round(us["host", MANY], us["native", MANY]),
        "host / sysUpTime.0, 1 manager": per_round(us["host", 1], us["sysUpTime.0", 1]),
        "host / sysUpTime.0, 8 managers": per_round(us["host", MANY], us["sysUpTime.0", MANY]),
        "bulk walk, host / native subagent": per_round(walks["host"], walks["native"]),
        "host throughput, 8 managers / 1": per_round(us["host", 1], us["host", MANY]),
        "native throughput, 8 managers / 1": per_round(us["native", 1], us["native", MANY]),
    }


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
    print("  CPU per binding (per object walked), microseconds, over all rounds:")
    for label, meter in meters.items():
        each = meter.per_binding().items()
        print("    %-17s %s" % (label, "   ".join(f"{k} {v:.2f}" for k, v in each)))
    print("  memory at the end, MB of RSS (PSS): "
          + "   ".join(f"{k} {v[0]:.1f} ({v[1]:.1f})" for k, v in memory.items()))
    for name, values in ratios(us, walks).items():
        print("  %-36s %s" % (name, spread(values)))
    print()


def print_runs(runs):
    print(f"over the {len(runs)} runs: each run's median (p25-p75) of its rounds")
    for name, test, limit in TARGETS:
        medians = [statistics.median(r[name]) for r in runs]
        met = sum(m <= limit if test == "<=" else m >= limit for m in medians)
        print("  %-36s %s   target %s %.2f: %s" % (
            name, " | ".join(spread(r[name]) for r in runs), test, limit,
            "met" if met == len(runs) else f"not met ({met} of {len(runs)} runs)"))
    for name in FOR_SCALE:
        print("  %-36s %s   for scale" % (name, " | ".join(spread(r[name]) for r in runs)))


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
        runs.append(ratios(us, walks))
    print_runs(runs)


if __name__ == "__main__":
    main()
