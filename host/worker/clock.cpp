#include "worker/clock.h"

#include <atomic>

/* Until the master is heard from, the worker's own start, as Wine's snmpapi has it. */
static std::atomic<uint64_t> reference(GetTickCount64());

void clock_follow(uint32_t ticks)
{
    reference = GetTickCount64() - 10ull * ticks;
}

DWORD WINAPI clock_uptime(void)
{
    /* sysUpTime wraps at 2^32 hundredths, as this does */
    return static_cast<DWORD>((GetTickCount64() - reference) / 10);
}

DWORD clock_reference(void)
{
    return static_cast<DWORD>(reference);
}

/* The module's import directory, where its headers are what a loaded image has. */
static const IMAGE_IMPORT_DESCRIPTOR *imports_of(BYTE *base)
{
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return NULL;
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE
        || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return NULL;
    const IMAGE_DATA_DIRECTORY &d = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!d.VirtualAddress || d.VirtualAddress >= nt->OptionalHeader.SizeOfImage)
        return NULL;
    return reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + d.VirtualAddress);
}

/* Each slot of the import address tables that the loader filled with target's address. */
size_t clock_take_imports(HMODULE module)
{
    HMODULE snmpapi = GetModuleHandleW(L"snmpapi.dll");
    FARPROC target = snmpapi ? GetProcAddress(snmpapi, "SnmpSvcGetUptime") : NULL;
    BYTE *base = reinterpret_cast<BYTE *>(module);
    const IMAGE_IMPORT_DESCRIPTOR *d = target && base ? imports_of(base) : NULL;
    size_t taken = 0;
    for (; d && d->Name; d++)
        for (ULONG_PTR *slot = reinterpret_cast<ULONG_PTR *>(base + d->FirstThunk); *slot; slot++)
        {
            DWORD old;
            if (*slot != reinterpret_cast<ULONG_PTR>(target)
                || !VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old))
                continue;
            *slot = reinterpret_cast<ULONG_PTR>(&clock_uptime);
            VirtualProtect(slot, sizeof(*slot), old, &old);
            taken++;
        }
    return taken;
}
