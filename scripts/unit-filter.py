"""Runs a command under agenthost.service's system call filter, as systemd
252 would apply it: SystemCallFilter=@system-service ~@privileged with
SystemCallErrorNumber=EPERM, RestrictAddressFamilies=AF_UNIX,
LockPersonality, RestrictNamespaces, RestrictRealtime, RestrictSUIDSGID and
SystemCallArchitectures=native. With UNIT_FILTER_KILL=1 a refused call
kills the process instead, so that no refusal goes unseen; with
UNIT_FILTER_MDWE=1 MemoryDenyWriteExecute is tried too, and UNIT_FILTER_DENY
names further groups to refuse (UNIT_FILTER_DENY=@resources)."""
import errno
import os
import socket
import subprocess
import sys

import seccomp


def groups():
    """systemd-analyze's system call groups, each with its calls and groups."""
    listed = subprocess.run(["systemd-analyze", "syscall-filter"], check=True,
                            capture_output=True, text=True).stdout
    found, group = {}, None
    for line in listed.splitlines():
        item = line.strip()
        if not item or item.startswith("#"):
            continue
        if line.startswith(" "):
            found[group].append(item)
        else:
            group = item
            found[group] = []
    return found


def calls(found, group):
    named = set()
    for item in found[group]:
        named |= calls(found, item) if item.startswith("@") else {item}
    return named


found = groups()
allowed = calls(found, "@system-service") - calls(found, "@privileged")
for group in os.environ.get("UNIT_FILTER_DENY", "").split():
    allowed -= calls(found, group)
# Calls allowed only with some arguments, below.
narrowed = {"mmap", "mprotect", "pkey_mprotect", "socket", "socketpair", "personality", "clone", "clone3", "unshare", "setns",
            "sched_setscheduler", "sched_setattr", "chmod", "fchmod", "fchmodat"}
refused = seccomp.KILL_PROCESS if os.environ.get("UNIT_FILTER_KILL") else seccomp.ERRNO(errno.EPERM)
f = seccomp.SyscallFilter(defaction=refused)
for name in sorted(allowed - narrowed):
    try:
        f.add_rule(seccomp.ALLOW, name)
    except (RuntimeError, ValueError, OSError):
        pass   # no such call on this architecture
Arg, EQ, NE, MASKED_EQ = seccomp.Arg, seccomp.EQ, seccomp.NE, seccomp.MASKED_EQ
PROT_WRITE, PROT_EXEC = 2, 4
if os.environ.get("UNIT_FILTER_MDWE"):
    # systemd's: no mapping both writable and executable, no page made executable
    f.add_rule(seccomp.ALLOW, "mmap", Arg(2, MASKED_EQ, PROT_WRITE | PROT_EXEC, PROT_WRITE))
    f.add_rule(seccomp.ALLOW, "mmap", Arg(2, MASKED_EQ, PROT_WRITE | PROT_EXEC, PROT_EXEC))
    f.add_rule(seccomp.ALLOW, "mmap", Arg(2, MASKED_EQ, PROT_WRITE | PROT_EXEC, 0))
    for name in ("mprotect", "pkey_mprotect"):
        f.add_rule(seccomp.ALLOW, name, Arg(2, MASKED_EQ, PROT_EXEC, 0))
else:
    for name in ("mmap", "mprotect", "pkey_mprotect"):
        f.add_rule(seccomp.ALLOW, name)
for name in ("socket", "socketpair"):
    f.add_rule(seccomp.ALLOW, name, Arg(0, EQ, socket.AF_UNIX))
    f.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), name, Arg(0, NE, socket.AF_UNIX))
for persona in (0, 0xffffffff):   # PER_LINUX, and the query
    f.add_rule(seccomp.ALLOW, "personality", Arg(0, EQ, persona))
# CLONE_NEWNS, NEWCGROUP, NEWUTS, NEWIPC, NEWUSER, NEWPID, NEWNET, NEWTIME
namespaces = 0x00020000 | 0x02000000 | 0x04000000 | 0x08000000 | 0x10000000 | 0x20000000 \
    | 0x40000000 | 0x00000080
f.add_rule(seccomp.ALLOW, "clone", Arg(0, MASKED_EQ, namespaces, 0))
f.add_rule(seccomp.ERRNO(errno.ENOSYS), "clone3")   # as systemd: callers fall back to clone
for policy in (0, 3, 5):   # SCHED_OTHER, SCHED_BATCH, SCHED_IDLE
    f.add_rule(seccomp.ALLOW, "sched_setscheduler", Arg(1, EQ, policy))
for name, mode in (("chmod", 1), ("fchmod", 1), ("fchmodat", 2)):
    f.add_rule(seccomp.ALLOW, name, Arg(mode, MASKED_EQ, 0o6000, 0))
f.load()
os.execvp(sys.argv[1], sys.argv[1:])
