"""GetNext through snmpd, per binding, with the C manager on net-snmp's
library: snmpd's own sysUpTime.0, a native C AgentX subagent, the host and
halvern.dll over AgentX, and a C pass_persist responder. One manager alone
and eight started together, in rounds that visit every path in turn; run by
scripts/bench.sh.

    through_snmpd.py BINDINGS REQUESTS ROUNDS BUILD_BIN

BUILD_BIN holds the manager, subagent and responder (bench/native/, built
with the rest into build/release/bench-tools)."""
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
MANY = 8


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return statistics.median(values), q[0], q[2]


def cpu_seconds(process):
    """User and system time a process has used so far."""
    if not process:
        return 0.0
    with open(f"/proc/{process.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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


def main():
    bindings, requests, rounds = (int(a) for a in sys.argv[1:4])
    tools = sys.argv[4]
    manager = os.path.join(tools, "manager")
    started = {}
    try:
        started["host+halvern"] = Snmpd(host_command("halvern.dll"))
        started["native subagent"] = Snmpd([os.path.join(tools, "subagent")])
        started["C pass_persist"] = Snmpd(
            None, conf=f"pass_persist {ENTERPRISE} {os.path.join(tools, 'responder')}")
        paths = [(label, s, ENTERPRISE, OBJECT) for label, s in started.items()]
        paths.append(("snmpd sysUpTime.0", started["native subagent"], SYS_UPTIME,
                      (SYS_UPTIME + ".0", "t", "-")))
        for _, server, name, answer in paths:   # warm every path once
            run_managers(manager, server.address, name, answer, 1, bindings, 5)
        samples = {(label, count): [] for label, *_ in paths for count in (1, MANY)}
        cpu = []
        # Where the time goes: CPU seconds of snmpd and of the subagent, and bindings served.
        spent = {label: [0.0, 0.0, 0] for label, *_ in paths}
        for r in range(rounds):
            for i in range(len(paths)):          # rotate the order each round
                label, server, name, answer = paths[(r + i) % len(paths)]
                for count in (1, MANY) if r % 2 else (MANY, 1):
                    before = cpu_seconds(server.process), cpu_seconds(server.host)
                    us, managers_cpu = run_managers(manager, server.address, name, answer, count,
                                                    bindings, requests)
                    spent[label][0] += cpu_seconds(server.process) - before[0]
                    spent[label][1] += cpu_seconds(server.host) - before[1]
                    spent[label][2] += count * bindings * requests
                    samples[label, count].append(us)
                    cpu.append(managers_cpu)
    finally:
        for s in started.values():
            s.close()

    print(f"through snmpd: GetNext, {bindings} bindings per request, {requests} requests per "
          f"manager, {rounds} rounds; microseconds per binding (median, p25-p75)")
    for label, *_ in paths:
        one, many = samples[label, 1], samples[label, MANY]
        print("  %-18s 1 manager %6.2f (%6.2f-%6.2f)   %d managers %6.2f (%6.2f-%6.2f)"
              % ((label,) + quartiles(one) + (MANY,) + quartiles(many)))
    print("  the managers' own CPU time: %.2f (%.2f-%.2f) per binding" % quartiles(cpu))
    print("CPU time per binding over all rounds, microseconds: snmpd (with its pass_persist "
          "child's pipes) and the subagent")
    for label, (master, subagent, served) in spent.items():
        print("  %-18s snmpd %6.2f   subagent %6.2f" % (label, master * 1e6 / served, subagent * 1e6 / served))
    print("ratios of the rounds' figures (median, p25-p75):")
    host = "host+halvern"
    for other, count, target in (
            ("native subagent", 1, "target <= 1.10"), ("native subagent", MANY, "target <= 1.10"),
            ("snmpd sysUpTime.0", 1, "target <= 2.5"), ("snmpd sysUpTime.0", MANY, "target <= 2.0"),
            ("C pass_persist", 1, "for scale"), ("C pass_persist", MANY, "for scale")):
        ratios = [a / b for a, b in zip(samples[host, count], samples[other, count])]
        print("  host / %-18s %d manager%s %.3f (%.3f-%.3f)  (%s)"
              % ((other, count, "s" if count > 1 else " ") + quartiles(ratios) + (target,)))
    gains = [a / b for a, b in zip(samples[host, 1], samples[host, MANY])]
    print("  host throughput, %d managers / 1:  %.2f (%.2f-%.2f)  (target >= 2)"
          % ((MANY,) + quartiles(gains)))


if __name__ == "__main__":
    main()
