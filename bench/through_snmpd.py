"""GetNext through snmpd, per binding: the object served by the host and
halvern.dll under Wine, by a shell responder, by a C responder, and
sysUpTime.0 served by snmpd itself. Requests of many bindings, in rounds
that visit every server in turn; run by scripts/bench.sh."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["HALVERN_SOURCE_DIR"], "tests", "e2e"))
import snmpwire as w  # noqa: E402
from harness import Snmpd, host_command  # noqa: E402

ENTERPRISE = (1, 3, 6, 1, 4, 1, 572931)
OBJECT = (ENTERPRISE + (1000,), w.INTEGER, 23)
SYS_UPTIME = (1, 3, 6, 1, 2, 1, 1, 3)


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return statistics.median(values), q[0], q[2]


def timed_requests(manager, name, bindings, requests, check):
    """Microseconds per binding over the requests, each answer checked."""
    start = time.perf_counter()
    for _ in range(requests):
        status, _, answer = manager.request(w.GETNEXT, [(name, None)] * bindings)
        if status or len(answer) != bindings or not all(map(check, answer)):
            raise SystemExit(f"wrong answer for {name}: {status} {answer[:2]}")
    return (time.perf_counter() - start) * 1e6 / (requests * bindings)


def stream_cost(command, requests, into_pipe):
    """Microseconds per request for a responder fed a file of GetNext requests,
    answering into a pipe or into /dev/null, less the time it takes to start."""
    with tempfile.TemporaryFile() as requests_file, tempfile.TemporaryFile() as empty:
        requests_file.write(b"getnext\n.1.3.6.1.4.1.572931\n" * requests)
        times = []
        for source, count in ((empty, 0), (requests_file, requests)):
            best = None
            for _ in range(5):
                source.seek(0)
                start = time.perf_counter()
                if into_pipe:
                    run = subprocess.run(command, stdin=source, stdout=subprocess.PIPE, check=True)
                    if run.stdout.count(b"\n") != 3 * count:
                        raise SystemExit(f"{command[-1]}: wrong number of answers")
                else:
                    subprocess.run(command, stdin=source, stdout=subprocess.DEVNULL, check=True)
                elapsed = time.perf_counter() - start
                best = elapsed if best is None else min(best, elapsed)
            times.append(best)
    return (times[1] - times[0]) * 1e6 / requests


def round_trip(command, requests):
    """Microseconds per request when each waits for the answer before the next,
    as snmpd does: the responder blocks in its read every time."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    try:
        request = b"getnext\n.1.3.6.1.4.1.572931\n"
        answer = b".1.3.6.1.4.1.572931.1000\ninteger\n23\n"
        best = None
        for attempt in range(6):
            start = time.perf_counter()
            for _ in range(requests):
                process.stdin.write(request)
                got = b""
                while len(got) < len(answer):
                    got += process.stdout.read(len(answer) - len(got))
                if got != answer:
                    raise SystemExit(f"{command[-1]}: answered {got!r}")
            elapsed = time.perf_counter() - start
            if attempt:                                # the first one warms up
                best = elapsed if best is None else min(best, elapsed)
    finally:
        process.stdin.close()
        process.wait(timeout=30)
    return best * 1e6 / requests


def where_time_goes(responder, requests=100000):
    """The responders without snmpd: their own work, and what writing each answer
    into a pipe adds (under Wine, the host's WriteFile on the pipe)."""
    print(f"without snmpd: {requests} GetNext requests from a file, microseconds per "
          "request (best of 5, start-up subtracted);\n  one at a time: "
          f"{requests // 10} requests over pipes, each after the last answer (best of 5)")
    for label, command in (("host+halvern", host_command("halvern.dll")),
                           ("C", [os.path.abspath(responder)])):
        null = stream_cost(command, requests, False)
        pipe = stream_cost(command, requests, True)
        trip = round_trip(command, requests // 10)
        print("  %-14s into /dev/null %6.2f   into a pipe %6.2f   one at a time %6.2f"
              % (label, null, pipe, trip))


def main():
    bindings, requests, rounds = (int(a) for a in sys.argv[1:4])
    responder = sys.argv[4]
    source = os.environ["HALVERN_SOURCE_DIR"]
    servers = {
        "host+halvern": host_command("halvern.dll"),
        "shell": ["/bin/sh", os.path.join(source, "bench", "responder.sh")],
        "C": [os.path.abspath(responder)],
    }
    started = {}
    try:
        for label, command in servers.items():
            started[label] = Snmpd(command)
        managers = {label: w.Manager(s.port) for label, s in started.items()}
        cases = [(label, managers[label], ENTERPRISE, lambda b: b == OBJECT) for label in servers]
        cases.append(("snmpd sysUpTime.0", managers["C"], SYS_UPTIME,
                      lambda b: b[:2] == (SYS_UPTIME + (0,), w.TIMETICKS)))
        for _, manager, name, check in cases:          # warm every path once
            timed_requests(manager, name, bindings, 5, check)
        samples = {label: [] for label, *_ in cases}
        for r in range(rounds):
            for i in range(len(cases)):                # rotate the order each round
                label, manager, name, check = cases[(r + i) % len(cases)]
                samples[label].append(timed_requests(manager, name, bindings, requests, check))
    finally:
        for s in started.values():
            s.close()

    print(f"through snmpd: GetNext, {bindings} bindings per request, {requests} requests "
          f"per round, {rounds} rounds; microseconds per binding (median, p25-p75)")
    for label, values in samples.items():
        print("  %-18s %7.2f (%7.2f-%7.2f)" % ((label,) + quartiles(values)))
    ours = samples["host+halvern"]
    for other, target in (("shell", "target < 1"), ("C", "target <= 1.5"),
                          ("snmpd sysUpTime.0", "for scale")):
        ratios = [a / b for a, b in zip(ours, samples[other])]
        print("  host+halvern / %-18s %.3f (%.3f-%.3f)  (%s)" % ((other,) + quartiles(ratios) + (target,)))
    where_time_goes(responder)


if __name__ == "__main__":
    main()
