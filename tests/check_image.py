#!/usr/bin/env python3
"""Checks that halvern.dll is an image the Windows 5.2 SNMP service can load.

Reads the PE headers directly: exports and ordinals, imports, subsystem and
OS versions, security flags, section rights, unwind data for every function
that needs it, and (with --stripped) that no symbols or debug sections are
left.
"""
import argparse
import re
import struct
import subprocess
import sys

EXPORTS = {1: "SnmpExtensionInit", 2: "SnmpExtensionInitEx",
           3: "SnmpExtensionQuery", 4: "SnmpExtensionTrap"}
SNMPAPI = {"SnmpUtilOidCpy", "SnmpUtilOidFree", "SnmpUtilOidNCmp"}
# What the C run time's start-up takes from kernel32; every one of these is in
# Windows 5.2's kernel32. Anything new must be checked against 5.2 first.
KERNEL32_5_2 = {
    "DeleteCriticalSection", "EnterCriticalSection", "GetLastError",
    "InitializeCriticalSection", "LeaveCriticalSection", "Sleep",
    "TlsGetValue", "VirtualProtect", "VirtualQuery",
}
DLLS = {"kernel32.dll", "msvcrt.dll", "snmpapi.dll"}

HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT = 0x20, 0x40, 0x100
SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        (self.machine, nsections, _, self.symtab, self.nsymbols, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.entry_point = struct.unpack_from("<I", data, opt + 16)[0]
        self.image_base = struct.unpack_from("<Q", data, opt + 24)[0]
        (self.os_version, _, self.subsystem_version) = (
            struct.unpack_from("<HH", data, opt + 40),
            struct.unpack_from("<HH", data, opt + 44),
            struct.unpack_from("<HH", data, opt + 48))
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i)
                            for i in range(16)]
        self.sections = []
        at = opt + opt_size
        for i in range(nsections):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, at + 40 * i)
            flags = struct.unpack_from("<I", data, at + 40 * i + 36)[0]
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rsize), raw, flags))

    def offset(self, rva):
        for _, va, size, raw, _ in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} is in no section")

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def cstr(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode()

    def exports(self):
        """{ordinal: (name or None, function RVA)}"""
        rva, _ = self.directories[0]
        base, nfuncs, nnames, funcs, names, ords = struct.unpack_from(
            "<IIIIII", self.data, self.offset(rva) + 16)
        result = {base + i: [None, self.u32(funcs + 4 * i)] for i in range(nfuncs)}
        for i in range(nnames):
            index = struct.unpack_from("<H", self.data, self.offset(ords + 2 * i))[0]
            result[base + index][0] = self.cstr(self.u32(names + 4 * i))
        return result

    def imports(self):
        """{dll: [function names]}"""
        rva, _ = self.directories[1]
        result = {}
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if not name:
                return result
            funcs = result.setdefault(self.cstr(name), [])
            at = lookup or thunks
            while True:
                entry = struct.unpack_from("<Q", self.data, self.offset(at))[0]
                if not entry:
                    break
                funcs.append(f"#{entry & 0xFFFF}" if entry >> 63 else self.cstr(entry + 2))
                at += 8
            rva += 20

    def function_table(self):
        """[(begin RVA, end RVA)] of the .pdata entries"""
        rva, size = self.directories[3]
        if not rva:
            return []
        at = self.offset(rva)
        return [struct.unpack_from("<II", self.data, at + 12 * i) for i in range(size // 12)]


# An instruction that makes a function a frame function on x64: it saves a
# register, moves the stack pointer or calls. Such a function needs unwind
# data; a leaf that does none of these needs none.
FRAME_INSN = re.compile(r"\b(push|call|enter)\b|\b(sub|add|lea|and)\b.*,%rsp$")
# libgcc's stack probe, ___chkstk_ms, is hand-written without unwind data. The
# C run time calls it once, while it applies its relocations at load; it holds
# two registers for a few instructions and calls nothing.
STACK_PROBE = ["push   %rcx", "push   %rax", "cmp    $0x1000,%rax"]
INSN = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
CALL = re.compile(r"^call\s+(?:0x)?([0-9a-f]+)\b")


def disassembly(objdump, path, base):
    """[(RVA, instruction text)] of the image's code, in address order"""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", path],
                         check=True, capture_output=True, text=True).stdout
    return [(int(m[1], 16) - base, m[2].strip()) for m in map(INSN.match, out.splitlines()) if m]


def frames_without_unwind_data(image, objdump, path):
    """The starts of frame functions that no .pdata entry covers.

    A function's start is an export, the entry point or the target of a
    direct call (DllMain among them, called by the C run time's start-up);
    its code runs to the next start or .pdata entry.
    """
    code = disassembly(objdump, path, image.image_base)
    table = image.function_table()
    exports = {rva for _, rva in image.exports().values()}
    calls = {int(m[1], 16) - image.image_base for _, text in code if (m := CALL.match(text))}
    starts = exports | calls | {image.entry_point}
    bounds = sorted(starts | {begin for begin, _ in table})
    for start in sorted(starts):
        later = [b for b in bounds if b > start]
        stop = later[0] if later else float("inf")
        body = [text for rva, text in code if start <= rva < stop]
        if not any(FRAME_INSN.search(text) for text in body) or body[:3] == STACK_PROBE:
            continue
        if not any(begin <= start < end for begin, end in table):
            yield start, start in exports


def problems(image, stripped, objdump, path):
    if image.machine != 0x8664 or image.magic != 0x20B:
        yield "not a 64-bit x86-64 image"
    if not image.characteristics & 0x2000:
        yield "not a DLL"
    if image.subsystem_version != (5, 2):
        yield f"subsystem version {image.subsystem_version}, wanted (5, 2)"
    if image.os_version > (5, 2):
        yield f"OS version {image.os_version} is above 5.2"
    for flag, name in ((DYNAMIC_BASE, "DYNAMIC_BASE"), (HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"),
                       (NX_COMPAT, "NX_COMPAT")):
        if not image.dll_characteristics & flag:
            yield f"{name} is not set"
    for name, _, _, _, flags in image.sections:
        if flags & SCN_EXECUTE and flags & SCN_WRITE:
            yield f"section {name} is both writable and executable"

    exports = image.exports()
    names = {ordinal: name for ordinal, (name, _) in exports.items()}
    if names != EXPORTS:
        yield f"exports {names}, wanted {EXPORTS}"
    elif exports[2][1] != exports[4][1]:
        yield "ordinals 2 and 4 are not one function"
    elif len({exports[o][1] for o in (1, 2, 3)}) != 3:
        yield "ordinals 1, 2 and 3 are not three functions"

    imports = image.imports()
    if {dll.lower() for dll in imports} != DLLS:
        yield f"imports from {sorted(imports)}, wanted {sorted(DLLS)}"
    for dll, funcs in imports.items():
        if dll.lower() == "snmpapi.dll" and set(funcs) != SNMPAPI:
            yield f"snmpapi imports {sorted(funcs)}, wanted {sorted(SNMPAPI)}"
        if dll.lower() == "kernel32.dll" and set(funcs) - KERNEL32_5_2:
            yield f"kernel32 imports not known in 5.2: {sorted(set(funcs) - KERNEL32_5_2)}"

    names_at = {rva: name for name, rva in exports.values()}
    for start, exported in frames_without_unwind_data(image, objdump, path):
        what = names_at[start] if exported else "function"
        yield f"{what} at RVA {start:#x} saves registers, moves the stack or calls, " \
              "and has no unwind data (.pdata)"

    if stripped:
        if image.symtab or image.nsymbols:
            yield "a symbol table is left in the release image"
        debug = [name for name, *_ in image.sections if name.startswith((".debug", "/"))]
        if debug:
            yield f"debug sections left in the release image: {debug}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dll")
    parser.add_argument("--stripped", action="store_true",
                        help="also require a release image without symbols")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump",
                        help="the toolchain's objdump, to read the image's code")
    args = parser.parse_args()
    with open(args.dll, "rb") as f:
        image = Image(f.read())
    found = list(problems(image, args.stripped, args.objdump, args.dll))
    for problem in found:
        print(f"{args.dll}: {problem}")
    if not found:
        print(f"{args.dll}: image checks passed")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
