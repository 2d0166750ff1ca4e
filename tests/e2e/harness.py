"""The end-to-end test bed: snmpd on a free loopback port with the project's
configuration, the service host under Wine behind it, and net-snmp's tools
as the manager. Everything started here is stopped by its pid."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

BIN = os.environ["HALVERN_BIN_DIR"]
SOURCE = os.environ["HALVERN_SOURCE_DIR"]
WINE = os.environ["HALVERN_WINE"]
SNMPD = os.environ["HALVERN_SNMPD"]
WINE_ENV = {"WINEPREFIX": os.environ["HALVERN_WINEPREFIX"], "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml="}
# No MIB files: managers print numeric OIDs and snmpd loads nothing.
TOOL_ENV = dict(os.environ, MIBS="", MIBDIRS="/nonexistent")
ENTERPRISE = ".1.3.6.1.4.1.572931"
LINE = ".1.3.6.1.4.1.572931.1000 = INTEGER: 23"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_command(*args):
    # snmpd runs pass_persist programs only by absolute path.
    return [shutil.which("env")] + [f"{k}={v}" for k, v in WINE_ENV.items()] + [WINE] + list(args)


def host_command(*agents, errors=None):
    """The host under Wine, serving the named DLLs (none: the registry's)."""
    args = [os.path.join(BIN, "agenthost.exe")]
    if errors:
        args += ["--errors", windows_path(errors)]
    for agent in agents:
        args += ["--agent", windows_path(os.path.join(BIN, agent))]
    return wine_command(*args)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def stop(pid, timeout=5.0):
    """SIGTERM, then SIGKILL if it is still there after the timeout."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
            if open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z":
                return
        except (ProcessLookupError, FileNotFoundError):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Snmpd:
    """snmpd in the foreground on 127.0.0.1, with the host as pass_persist."""

    def __init__(self, host, read_write=False):
        self.dir = tempfile.TemporaryDirectory(prefix="halvern-snmpd-")
        self.port = free_port()
        self.address = f"127.0.0.1:{self.port}"
        with open(os.path.join(SOURCE, "scripts", "snmpd.conf.in")) as f:
            conf = f.read().replace("@HOST@", " ".join(host))
        if read_write:
            conf += "rwcommunity private 127.0.0.1\n"
        path = os.path.join(self.dir.name, "snmpd.conf")
        with open(path, "w") as f:
            f.write(conf)
        # snmpd keeps its own snmpd.conf in the persistent directory.
        env = dict(TOOL_ENV, SNMP_PERSISTENT_DIR=os.path.join(self.dir.name, "persist"))
        self.log = os.path.join(self.dir.name, "snmpd.log")
        self.process = subprocess.Popen(
            [SNMPD, "-f", "-C", "-c", path, "-Lf", self.log, f"udp:{self.address}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self._wait_until_answering()

    def _wait_until_answering(self, timeout=60.0):
        """Until snmpd answers, and then the host: snmpd starts it on the first
        request into the subtree, and may give up on a request while Wine starts."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"snmpd exited: {open(self.log).read()[-2000:]}")
            answer = self.tool("snmpgetnext", "-v2c", ENTERPRISE, wait=1)
            if answer.stdout.startswith(ENTERPRISE + "."):
                return
            time.sleep(0.2)
        self.close()
        raise RuntimeError("snmpd and the host did not answer in time")

    def tool(self, tool, *args, community="public", wait=10):
        """A net-snmp tool against this snmpd: tool(-v2c, ..., OID...)."""
        return subprocess.run(
            [tool, "-On", "-c", community, "-t", str(wait), "-r", "1", *args[:1], self.address,
             *args[1:]], env=TOOL_ENV, capture_output=True, text=True, timeout=120)

    def close(self):
        children = descendants(self.process.pid)
        stop(self.process.pid)
        self.process.wait(timeout=10)
        for pid in children:
            stop(pid)
        self.dir.cleanup()


class SnmpdTestCase(unittest.TestCase):
    agents = ("halvern.dll",)
    read_write = False

    @classmethod
    def setUpClass(cls):
        cls.snmpd = Snmpd(host_command(*cls.agents), cls.read_write)

    @classmethod
    def tearDownClass(cls):
        cls.snmpd.close()

    def lines(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()
