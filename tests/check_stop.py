"""A stopped run leaves nothing behind. The whole suite, run by ctest in a
process group of its own, gets SIGTERM after 20 s, as `timeout` and a CI
cancel send it; 10 s later no process of the run is left (each carries a
mark in its environment), and the run wrote nothing outside the build tree:
nothing to /tmp, for which the run has a folder of the check's own mounted
there where the machine lets it, and nothing to its TMPDIR, that folder too.

    check_stop.py BUILD_DIR [CTEST]"""
import os
import shutil
import signal
import subprocess
import sys
import time
import uuid

RUN_FOR = 20.0     # seconds of the run before the stop
GONE_WITHIN = 10.0


def marked(mark):
    """"pid: command line" of each process with the mark in its environment."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
            found.append(f"{pid}: {command}")
        except OSError:
            continue
    return found


def end(found):
    for line in found:
        try:
            os.kill(int(line.split(":")[0]), signal.SIGKILL)
        except ProcessLookupError:
            pass


def main():
    build = os.path.abspath(sys.argv[1])
    ctest = sys.argv[2] if len(sys.argv) > 2 else "ctest"
    mark = f"HALVERN_STOP_CHECK={uuid.uuid4().hex}"
    tmp = os.path.join(build, "stop-check-tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    os.mkdir(tmp)
    run = [ctest, "--test-dir", build, "-j4"]
    # A /tmp of the run's own hides the real one: not where the build tree is in it.
    inside_tmp = os.path.commonpath([build, os.path.realpath("/tmp")]) == os.path.realpath("/tmp")
    private = not inside_tmp and subprocess.run(["unshare", "--mount", "true"],
                                                capture_output=True).returncode == 0
    if private:
        run = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'mount --bind "$0" /tmp && exec "$@"', tmp] + run
    else:
        print("check_stop: no /tmp of the run's own (no mount namespace here, or the build tree"
              " is in /tmp); the run's TMPDIR alone stands for /tmp")
    key, value = mark.split("=")
    with open(os.path.join(build, "stop-check.log"), "w") as log:
        ctest_run = subprocess.Popen(run, env=dict(os.environ, TMPDIR=tmp, **{key: value}),
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                     start_new_session=True)
    time.sleep(RUN_FOR)
    if ctest_run.poll() is not None:
        sys.exit(f"the run ended (status {ctest_run.returncode}) before the stop")
    os.killpg(ctest_run.pid, signal.SIGTERM)
    stopped = time.monotonic()
    try:
        ctest_run.wait(timeout=GONE_WITHIN)
    except subprocess.TimeoutExpired:
        pass
    time.sleep(max(0.0, stopped + GONE_WITHIN - time.monotonic()))
    left, written = marked(mark.encode()), sorted(os.listdir(tmp))
    end(left)
    shutil.rmtree(tmp, ignore_errors=True)
    if left or written:
        sys.exit(f"{GONE_WITHIN:.0f} s after SIGTERM to the run's group:\n"
                 + "".join(f"  still running: {line}\n" for line in left)
                 + "".join(f"  written outside the build tree: {name}\n" for name in written))
    print(f"nothing of the run left {GONE_WITHIN:.0f} s after SIGTERM to its group at {RUN_FOR:.0f} s")


if __name__ == "__main__":
    main()
