"""The end-to-end test bed: snmpd on a free loopback port with the project's
configuration as the AgentX master, the service host under Wine as its
subagent, and net-snmp's tools as the manager. Everything started here is
stopped by its pid, and ends with the test's process however that ends:
each server and Wine program gets SIGTERM when the thread that started it
is gone (setpriv's --pdeathsig, which Wine's exec of its loader keeps)."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

BIN = os.environ["HALVERN_BIN_DIR"]
SOURCE = os.environ["HALVERN_SOURCE_DIR"]
WINE = os.environ["HALVERN_WINE"]
SNMPD = os.environ["HALVERN_SNMPD"]
SNMPTRAPD = os.environ["HALVERN_SNMPTRAPD"]
WINE_ENV = {"WINEPREFIX": os.environ["HALVERN_WINEPREFIX"], "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml="}
# No MIB files: managers print numeric OIDs and snmpd loads nothing.
TOOL_ENV = dict(os.environ, MIBS="", MIBDIRS="/nonexistent")
ENTERPRISE = ".1.3.6.1.4.1.572931"
LINE = ".1.3.6.1.4.1.572931.1000 = INTEGER: 23"
# Ends what it starts when the starter's thread ends.
DEATHSIG = [shutil.which("setpriv"), "--pdeathsig", "TERM"]
# What a test bed waits for before it is ready: a GetNext of the first name
# that answers the second, or where both are one name a Get of it. halvern's,
# found from just before its region, which the test agent's 500 precedes.
HALVERN = (ENTERPRISE + ".999", ENTERPRISE + ".1000")
# The test agent's two regions, in its normal mode.
TESTAGENT = ((ENTERPRISE + ".500", ENTERPRISE + ".500.1"),
             (ENTERPRISE + ".2000", ENTERPRISE + ".2000.1"))


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_command(*args):
    """A Wine program's command line, with the address space laid out
    without randomisation. Debian's wine64 has no preloader to reserve
    Wine's fixed addresses before the loader's own heap grows: placed at
    random after the loader (which is linked at 0x7d000000), that heap now
    and then covers the shared user data's page at 0x7ffe0000, and the
    program ends before it starts, with status 1 and, with WINEDEBUG=-all,
    not a word ("failed to map the shared user data")."""
    return (DEATHSIG + [shutil.which("setarch"), "-R", shutil.which("env")]
            + [f"{k}={v}" for k, v in WINE_ENV.items()] + [WINE] + list(args))


def host_command(*agents):
    """The host under Wine, serving the named DLLs (none: the registry's)."""
    args = [os.path.join(BIN, "agenthost.exe.so")]
    for agent in agents:
        args += ["--agent", windows_path(os.path.join(BIN, agent))]
    return wine_command(*args)


AGENTS = r"HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents"


def wine(*args, allow=(0,)):
    """A Windows program under Wine, in the build's prefix; one of Wine's own
    (cmd, reg, msiexec, sc) by its name alone, which is started by its path
    in system32: a bare name is started through start.exe, a Wine process
    more, which doubles the start's cost. Its exit status
    (Wine keeps only the low byte of it) must be one of allow (any, where
    allow is None), else the test fails with the command, its status and its
    output. Its output goes through files, not pipes: Wine's desktop process,
    which msiexec starts, outlives it and keeps its output open, so a pipe's
    end would come only when the desktop exits, a second or more later."""
    with tempfile.TemporaryFile("w+", errors="replace") as out, \
            tempfile.TemporaryFile("w+", errors="replace") as err:
        program = args[0] if re.search(r"[\\/.]", args[0]) else rf"C:\windows\system32\{args[0]}.exe"
        result = subprocess.run(wine_command(program, *args[1:]), stdout=out, stderr=err,
                                timeout=120)
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(result.args, result.returncode, out.read(), err.read())
    if allow is not None and result.returncode not in allow:
        raise AssertionError(f"{' '.join(args)}: exit status {result.returncode}\n"
                             f"{result.stdout[-2000:]}{result.stderr[-2000:]}")
    return result


def reg_query(key, *args):
    """reg query's lines for a key (args: /v NAME, /s), or None where reg
    finds no such key or value; any other failure fails the test."""
    result = wine("reg", "query", key, *args, allow=(0, 1))
    if result.returncode == 0:
        return result.stdout.splitlines()
    # Wine's reg says why on its standard output.
    if re.match(r"reg: Unable to find the specified registry (key|value)\s*$",
                result.stdout + result.stderr):
        return None
    raise AssertionError(f"reg query {key} {' '.join(args)}: exit status 1\n"
                         f"{result.stdout[-2000:]}{result.stderr[-2000:]}")


def reg_string(text):
    """text as a .reg file's quoted string."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reg_import(lines):
    """Changes the registry as a .reg file's lines say, in one run of reg:
    "[KEY]" then "name"=data lines add, "[-KEY]" deletes a key and all
    beneath it (HKLM for HKEY_LOCAL_MACHINE)."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "change.reg")
        with open(path, "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n")
            for line in lines:
                f.write(re.sub(r"^\[(-?)HKLM\\", r"[\1HKEY_LOCAL_MACHINE\\", line) + "\r\n")
        wine("reg", "import", windows_path(path))


# "    name    REG_SZ    data": a name may hold spaces.
REG_LINE = re.compile(r"    (.*?)    (REG_\w+)(?:    (.*))?$")


def agents_values():
    """The ExtensionAgents values, as sorted "name=data" strings, with the
    type after the data where it is not REG_SZ; none where there is no key."""
    return listed_values(reg_query(AGENTS) or ())


def listed_values(lines):
    """The values of reg query's lines, as agents_values gives them."""
    values = []
    for line in lines:
        match = REG_LINE.match(line)
        if match:
            name, kind, data = match.groups()
            values.append(f"{name}={data or ''}" + ("" if kind == "REG_SZ" else f" ({kind})"))
    return sorted(values)


def read_text(path):
    """A file's text, or "" where it is not (yet) there."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def settled_text(path, quiet=0.2, limit=5.0):
    """A log's text once nothing has been added for quiet seconds: the master
    may answer a failed set before it sends the agents their cleanup."""
    text, since, end = None, time.monotonic(), time.monotonic() + limit
    while time.monotonic() < end:
        now = read_text(path)
        if now != text:
            text, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
        time.sleep(0.05)
    return text


def in_parallel(observe, cases, workers=4):
    """observe(case) for each case, workers at a time, as futures in the
    cases' order: a test bed a case waits mostly on Wine and snmpd, so
    cases side by side take the time of the longest few. The caller checks
    each result under its own subTest; one that raised raises there."""
    with ThreadPoolExecutor(workers) as pool:
        return [pool.submit(observe, case) for case in cases]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except (ProcessLookupError, FileNotFoundError):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Snmpd:
    """snmpd in the foreground on 127.0.0.1 as the AgentX master, with the
    host (a command from host_command, or None) as its subagent; conf adds
    lines to snmpd's configuration. It is ready once each of ready (pairs as
    HALVERN) answers: the objects the test needs, each agent's own."""

    def __init__(self, host, read_write=False, host_env=None, conf="", ready=(HALVERN,)):
        self.ready = ready
        self.dir = tempfile.TemporaryDirectory(prefix="halvern-snmpd-")
        self.port = free_port()
        self.address = f"127.0.0.1:{self.port}"
        # The folder is the test's own (mode 0700), so only we reach the socket.
        self.socket = os.path.join(self.dir.name, "agentx", "master")
        with open(os.path.join(SOURCE, "scripts", "snmpd.conf.in")) as f:
            text = f.read().replace("@SOCKET@", self.socket) + conf + "\n"
        if read_write:
            text += "rwcommunity private 127.0.0.1\n"
        self.conf = os.path.join(self.dir.name, "snmpd.conf")
        with open(self.conf, "w") as f:
            f.write(text)
        self.log = os.path.join(self.dir.name, "snmpd.log")
        self.host_log = os.path.join(self.dir.name, "host.log")
        # What Wine or the host says before the log is open.
        self.host_output = os.path.join(self.dir.name, "host.out")
        self.process = self.host = None
        self.start_snmpd()
        if host:
            with open(self.host_output, "w") as out:
                self.host = subprocess.Popen(
                    host + ["--agentx", self.socket, "--log", self.host_log],
                    env=dict(os.environ, **(host_env or {})), stdin=subprocess.DEVNULL,
                    stdout=out, stderr=out, start_new_session=True)
        if host or conf:
            self.wait_until_answering()

    def start_snmpd(self):
        # snmpd keeps its own snmpd.conf in the persistent directory.
        env = dict(TOOL_ENV, SNMP_PERSISTENT_DIR=os.path.join(self.dir.name, "persist"))
        self.process = subprocess.Popen(
            DEATHSIG + [SNMPD, "-f", "-C", "-c", self.conf, "-Lf", self.log, f"udp:{self.address}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)

    def stop_snmpd(self):
        stop(self.process.pid)
        self.process.wait(timeout=10)

    def wait_until_answering(self, timeout=60.0):
        """Until snmpd answers for the host's regions; returns the seconds it took."""
        start = time.monotonic()
        failure = "snmpd and the host did not answer in time"
        while time.monotonic() < start + timeout:
            if self.process.poll() is not None:
                with open(self.log) as f:
                    said = f.read()
                # The free port was taken between its choice and snmpd's start: another.
                if "Error opening specified endpoint" in said and time.monotonic() < start + timeout:
                    self.port = free_port()
                    self.address = f"127.0.0.1:{self.port}"
                    open(self.log, "w").close()
                    self.start_snmpd()
                    continue
                failure = f"snmpd exited: {said[-2000:]}"
                break
            if self.host and self.host.poll() is not None:
                failure = (f"the host exited with status {self.host.returncode}; its log: "
                           f"{self.host_report()[-2000:]!r}; its output: "
                           f"{read_text(self.host_output)[-2000:]!r}")
                break
            if self.answering():
                return time.monotonic() - start
            time.sleep(0.1)
        # Nothing is left running when the test bed cannot be made.
        self.close()
        raise RuntimeError(failure)

    def answering(self):
        """Whether each of ready answers, in one request a kind."""
        for pdu, pairs in (("snmpget", [p for p in self.ready if p[0] == p[1]]),
                           ("snmpgetnext", [p for p in self.ready if p[0] != p[1]])):
            if not pairs:
                continue
            lines = self.tool(pdu, "-v2c", *[asked for asked, _ in pairs], wait=1).stdout.splitlines()
            if len(lines) != len(pairs) or not all(
                    line.startswith(answer + " = ") and "No Such" not in line
                    for line, (_, answer) in zip(lines, pairs)):
                return False
        return True

    def host_report(self):
        return read_text(self.host_log)

    def host_pids(self):
        """The host's processes: the supervisor and the workers it started."""
        pids = [self.host.pid]
        for task in os.listdir(f"/proc/{self.host.pid}/task"):
            pids += [int(p) for p in read_text(f"/proc/{self.host.pid}/task/{task}/children").split()]
        return pids

    def tool(self, tool, *args, community="public", wait=10):
        """A net-snmp tool against this snmpd: tool(-v2c, ..., OID...)."""
        return subprocess.run(
            [tool, "-On", "-c", community, "-t", str(wait), "-r", "1", *args[:1], self.address,
             *args[1:]], env=TOOL_ENV, capture_output=True, text=True, timeout=120)

    def stop_host(self, sig=signal.SIGTERM):
        """Stops the host with sig; its exit status."""
        os.kill(self.host.pid, sig)
        try:
            return self.host.wait(timeout=20)
        finally:
            stop(self.host.pid)

    def close(self):
        if self.host and self.host.poll() is None:
            self.stop_host()
        self.stop_snmpd()
        self.dir.cleanup()


class Snmptrapd:
    """net-snmp's trap receiver in the foreground on a free 127.0.0.1 port,
    logging each notification to a file as one line of "|"-separated
    bindings; sink is the trap2sink line that points snmpd at it."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="halvern-snmptrapd-")
        self.port = free_port()
        self.sink = f"trap2sink udp:127.0.0.1:{self.port} public"
        conf = os.path.join(self.dir.name, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write("disableAuthorization yes\nformat2 TRAP %V|%v\\n\n")
        self.log = os.path.join(self.dir.name, "traps.log")
        env = dict(TOOL_ENV, SNMP_PERSISTENT_DIR=os.path.join(self.dir.name, "persist"))
        # -X: it joins no AgentX master; -n: no name lookups.
        self.process = subprocess.Popen(
            DEATHSIG + [SNMPTRAPD, "-f", "-C", "-c", conf, "-Lf", self.log, "-On", "-X", "-n",
             f"udp:127.0.0.1:{self.port}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        # It logs its version once it listens.
        deadline = time.monotonic() + 30
        while "NET-SNMP version" not in self.text() and time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        if "NET-SNMP version" not in self.text():
            self.close()
            raise RuntimeError("snmptrapd did not start: " + self.text()[-2000:])

    def text(self):
        return read_text(self.log)

    def traps(self):
        """The notifications received so far, each a list of "name = value" bindings."""
        return [line[5:].split("|") for line in self.text().splitlines() if line.startswith("TRAP ")]

    def close(self):
        stop(self.process.pid)
        self.process.wait(timeout=10)
        self.dir.cleanup()


class SnmpdTestCase(unittest.TestCase):
    agents = ("halvern.dll",)
    read_write = False
    host_env = None
    ready = (HALVERN,)

    @classmethod
    def setUpClass(cls):
        cls.snmpd = Snmpd(host_command(*cls.agents), cls.read_write, cls.host_env, ready=cls.ready)

    @classmethod
    def tearDownClass(cls):
        cls.snmpd.close()

    def lines(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()
