"""register.cmd and unregister.cmd under Wine, and the host in registry mode."""
import os
import shutil
import tempfile
import unittest

from harness import (AGENTS, BIN, ENTERPRISE, LINE, SOURCE, Snmpd, agents_values,
                     host_command, listed_values, read_text, reg_import, reg_query, reg_string,
                     wine, windows_path)

OTHER = r"SOFTWARE\other\agent"
OURS = r"SOFTWARE\halvern\SNMPAgent\CurrentVersion"


def script_path(name):
    return windows_path(os.path.join(SOURCE, "scripts", name))


def script(name, *args, allow=(0,)):
    return wine("cmd", "/c", script_path(name), *args, allow=allow)


def register_each(folder, dlls):
    """register.cmd for each DLL in turn, each over the one before, in one
    run of cmd, then unregister.cmd: for each, the Pathname that reg export
    wrote and the ExtensionAgents values that reg query read after it, and
    cmd's result. A path is quoted as an administrator types it at cmd's
    prompt; names beyond ASCII go in as the batch's arguments, since cmd
    reads a batch file in the console's code page."""
    batch, args, lines = os.path.join(folder, "each.cmd"), [], ["@echo off"]
    for n, dll in enumerate(dlls):
        if not dll.isascii():
            args.append(dll)
        given = f"%{len(args)}" if not dll.isascii() else f'"{dll}"'
        out = windows_path(os.path.join(folder, f"{n}"))
        lines += [f'call "{script_path("register.cmd")}" {given} >nul',
                  f"if errorlevel 1 echo register.cmd failed for {n} 1>&2",
                  f'reg export "HKLM\\{OURS}" "{out}.reg" /y >nul',
                  f'reg query "{AGENTS}" >"{out}.txt"']
    lines.append(f'call "{script_path("unregister.cmd")}" >nul')
    with open(batch, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    result = wine("cmd", "/c", windows_path(batch), *args)
    seen = []
    for n in range(len(dlls)):
        seen.append((exported_path(os.path.join(folder, f"{n}.reg")),
                     listed_values(read_text(os.path.join(folder, f"{n}.txt")).splitlines())))
    return seen, result


def exported_path(out):
    """The Pathname in reg export's UTF-16 file; None where it has none, or
    there is no file."""
    if not os.path.exists(out):
        return None
    with open(out, encoding="utf-16") as f:
        for line in f:
            if line.startswith('"Pathname"='):
                return line.split("=", 1)[1].strip()[1:-1].replace("\\\\", "\\")
    return None


class RegistryTestCase(unittest.TestCase):
    def setUp(self):
        # The SNMP service's key, with another agent listed first, as on a
        # machine where the service is installed, and nothing else that an
        # earlier test left, in one run of reg.
        reg_import([r"[-HKLM\SYSTEM\CurrentControlSet\Services\SNMP]", r"[-HKLM\SOFTWARE\halvern]",
                    f"[{AGENTS}]", f'"1"={reg_string(OTHER)}'])
        self.before = agents_values()
        self.assertEqual(self.before, ["1=" + OTHER])
        self.dll = windows_path(os.path.join(BIN, "halvern.dll"))


class Registration(RegistryTestCase):
    def test_bad_paths_are_refused(self):
        folder = windows_path(BIN)
        for path, reason in (("halvern.dll", "not an absolute path"),
                             (r"Z:\nowhere\halvern.dll", "does not exist"), ("", "usage"),
                             (folder, "is a folder"), (folder + "\\", "is a folder")):
            with self.subTest(path=path):
                args = (path,) if path else ()
                result = script("register.cmd", *args, allow=(2,))
                self.assertIn(reason, result.stderr)
        self.assertEqual(agents_values(), self.before)
        self.assertIsNone(reg_query(r"HKLM\SOFTWARE\halvern"))

    def test_register_serve_unregister(self):
        script("register.cmd", self.dll)
        registered = agents_values()
        script("register.cmd", self.dll)
        self.assertEqual(agents_values(), registered, "running register twice added more")
        self.assertEqual(sorted(set(registered) - set(self.before)),
                         [r"2=SOFTWARE\halvern\SNMPAgent\CurrentVersion"])

        snmpd = Snmpd(host_command())
        try:
            result = snmpd.tool("snmpwalk", "-v2c", ENTERPRISE)
            report = snmpd.host_report()
        finally:
            snmpd.close()
        self.assertEqual(result.stdout.splitlines(), [LINE], result.stderr)
        # The other listed agent has no DLL: reported and skipped.
        self.assertIn(OTHER + " has no Pathname", report)

        script("unregister.cmd")
        self.assertEqual(agents_values(), self.before)
        self.assertIsNone(reg_query(r"HKLM\SOFTWARE\halvern"))

    def test_a_value_naming_our_key_is_found_whatever_its_name_and_string_type(self):
        # The service reads REG_EXPAND_SZ as it reads REG_SZ, as the MSI does.
        for name, kind in (("with space", "REG_SZ"), ("8", "REG_EXPAND_SZ")):
            with self.subTest(name=name, type=kind):
                wine("reg", "add", AGENTS, "/v", name, "/t", kind, "/d", OURS, "/f")
                listed = agents_values()
                result = script("register.cmd", self.dll)
                self.assertIn("ExtensionAgents\\" + name, result.stdout)
                self.assertEqual(agents_values(), listed, "registered a second time")
                result = script("unregister.cmd")
                self.assertIn("removed " + AGENTS + "\\" + name, result.stdout)
                self.assertEqual(agents_values(), self.before)

    def test_pathnames_that_name_no_agent_are_reported_as_they_are(self):
        # A key under SOFTWARE\other: its Pathname as a .reg file's line, and the report.
        folder = tempfile.TemporaryDirectory(prefix="halvern-fifo-")
        fifo = os.path.join(folder.name, "agent.dll")
        os.mkfifo(fifo)
        long_path = "Z:\\" + "x" * 1100 + ".dll"
        cases = (("long", ['"Pathname"=' + reg_string(long_path)],
                  ": its Pathname is longer than 1023 characters"),
                 ("number", ['"Pathname"=dword:00000007'],
                  ": its Pathname is REG_DWORD, not a string"),
                 ("none", [], " has no Pathname\n"),
                 ("empty", ['"Pathname"=""'], ": its Pathname is empty\n"),
                 ("fifo", ['"Pathname"=' + reg_string(windows_path(fifo))],
                  f": its Pathname {windows_path(fifo)} names a FIFO; it is not loaded"),
                 ("text", ['"Pathname"=' + reg_string(r"Z:\etc\passwd")],
                  r": its Pathname Z:\etc\passwd names a file that is no DLL (it does not begin "
                  "as one); it is not loaded"))
        lines = [f"[{AGENTS}]", '"9"=dword:00000001']
        lines += [f'"{n}"=' + reg_string("SOFTWARE\\other\\" + name)
                  for n, (name, _, _) in enumerate(cases, 2)]
        for name, value, _ in cases:
            lines += [f"[HKLM\\SOFTWARE\\other\\{name}]"] + value
        reg_import(lines)
        try:
            # It finds no agent it can serve, says so, and exits 6: not configured.
            result = wine(os.path.join(BIN, "agenthost.exe.so"), "--walk", allow=(6,))
        finally:
            wine("reg", "delete", r"HKLM\SOFTWARE\other", "/f")
            folder.cleanup()
        for name, _, report in cases:
            with self.subTest(name):
                self.assertIn("HKLM\\SOFTWARE\\other\\" + name + report, result.stderr)
        self.assertIn("ExtensionAgents value 9 is REG_DWORD, not a string", result.stderr)
        self.assertIn(OTHER + " has no Pathname: there is no such key", result.stderr)
        self.assertTrue(result.stderr.endswith("agenthost: no extension agent to serve\n"),
                        result.stderr)

    def test_registers_where_the_snmp_service_is_not_yet(self):
        service = r"HKLM\SYSTEM\CurrentControlSet\Services\SNMP"
        wine("reg", "delete", service, "/f")
        script("register.cmd", self.dll)
        # As the MSI does: the service reads the value once it is added.
        self.assertEqual(agents_values(), ["1=" + OURS])
        script("unregister.cmd")
        self.assertIsNone(reg_query(service), "the keys register.cmd made are left behind")
        self.assertIsNone(reg_query(r"HKLM\SOFTWARE\halvern"))


class Paths(RegistryTestCase):
    def test_paths_are_registered_as_given(self):
        names = ["with space", "a&b", "a^b", "(paren)", "semi;colon", "com,ma", "eq=ual",
                 "bang!x!", "z\u00e4\u00f6\u00fc"]
        with tempfile.TemporaryDirectory() as top:
            dlls = []
            for name in names:
                os.mkdir(os.path.join(top, name))
                shutil.copy(os.path.join(BIN, "halvern.dll"), os.path.join(top, name))
                dlls.append(windows_path(os.path.join(top, name, "halvern.dll")))
            seen, result = register_each(top, dlls)
        for name, dll, (exported, listed) in zip(names, dlls, seen):
            with self.subTest(name):
                self.assertEqual(exported, dll, result.stderr)
                self.assertEqual(listed, self.before + ["2=" + OURS], result.stderr)
        self.assertEqual(agents_values(), self.before)


if __name__ == "__main__":
    unittest.main()
