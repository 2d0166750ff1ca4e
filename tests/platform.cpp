#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>

const Ids region = { 1, 3, 6, 1, 4, 1, 572931, 1000 };
const Ids region_next = { 1, 3, 6, 1, 4, 1, 572931, 1001 };

volatile PlatformCalls platform_calls;
static volatile LONG fail_cpy;
static volatile LONG live_blocks;
static volatile LONG fail_alloc_countdown;
static volatile LONG raise_in;

typedef SNMPAPI (WINAPI *oid_cpy_fn)(AsnObjectIdentifier *, AsnObjectIdentifier *);
typedef SNMPAPI (WINAPI *oid_ncmp_fn)(AsnObjectIdentifier *, AsnObjectIdentifier *, UINT);
typedef VOID (WINAPI *oid_free_fn)(AsnObjectIdentifier *);

typedef LPVOID (WINAPI *heap_alloc_fn)(HANDLE, DWORD, SIZE_T);
typedef BOOL (WINAPI *heap_free_fn)(HANDLE, DWORD, LPVOID);

static oid_cpy_fn real_cpy;
static oid_ncmp_fn real_ncmp;
static oid_free_fn real_free;
static heap_alloc_fn real_heap_alloc;
static heap_free_fn real_heap_free;

/* The platform's own allocations, seen through snmpapi's imports. */
static LPVOID WINAPI counting_heap_alloc(HANDLE heap, DWORD flags, SIZE_T size)
{
    LONG left = fail_alloc_countdown;
    if (left > 0 && InterlockedDecrement(&fail_alloc_countdown) == 0)
        return NULL;
    LPVOID block = real_heap_alloc(heap, flags, size);
    if (block)
        InterlockedIncrement(&live_blocks);
    return block;
}

static BOOL WINAPI counting_heap_free(HANDLE heap, DWORD flags, LPVOID block)
{
    BOOL ok = real_heap_free(heap, flags, block);
    if (block && ok)
        InterlockedDecrement(&live_blocks);
    return ok;
}

static void raise_if_armed(PlatformRoutine routine)
{
    if (InterlockedCompareExchange(&raise_in, NO_ROUTINE, routine) == routine)
        RaiseException(PLATFORM_EXCEPTION, 0, 0, NULL);
}

static SNMPAPI WINAPI counting_cpy(AsnObjectIdentifier *dst, AsnObjectIdentifier *src)
{
    InterlockedIncrement(&platform_calls.oid_cpy);
    raise_if_armed(OID_CPY);
    if (InterlockedExchange(&fail_cpy, 0))
    {
        dst->idLength = src->idLength;
        dst->ids = NULL;
        return SNMPAPI_ERROR;
    }
    SNMPAPI ret = real_cpy(dst, src);
    platform_calls.last_copied = dst->ids;
    return ret;
}

static SNMPAPI WINAPI counting_ncmp(AsnObjectIdentifier *a, AsnObjectIdentifier *b, UINT n)
{
    InterlockedIncrement(&platform_calls.oid_ncmp);
    raise_if_armed(OID_NCMP);
    return real_ncmp(a, b, n);
}

static VOID WINAPI counting_free(AsnObjectIdentifier *oid)
{
    InterlockedIncrement(&platform_calls.oid_free);
    raise_if_armed(OID_FREE);
    platform_calls.last_freed = oid->ids;
    real_free(oid);
}

void reset_platform_calls()
{
    platform_calls.oid_cpy = platform_calls.oid_ncmp = platform_calls.oid_free = 0;
    platform_calls.last_freed = platform_calls.last_copied = NULL;
    fail_cpy = 0;
    fail_alloc_countdown = 0;
    raise_in = NO_ROUTINE;
}

void raise_in_next(PlatformRoutine routine)
{
    raise_in = routine;
}

void fail_next_oid_cpy()
{
    fail_cpy = 1;
}

void fail_platform_alloc(LONG n)
{
    fail_alloc_countdown = n;
}

LONG platform_blocks()
{
    return live_blocks;
}

/* The slot in the module's import address table through which it calls dll!name. */
static void **import_slot(HMODULE module, const char *dll, const char *name)
{
    BYTE *base = reinterpret_cast<BYTE *>(module);
    IMAGE_NT_HEADERS *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(
        base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    IMAGE_IMPORT_DESCRIPTOR *desc =
        reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);

    for (; desc->Name; desc++)
    {
        if (_stricmp(reinterpret_cast<char *>(base + desc->Name), dll))
            continue;
        IMAGE_THUNK_DATA *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + desc->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData; names++, slots++)
        {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            IMAGE_IMPORT_BY_NAME *by_name =
                reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (!strcmp(reinterpret_cast<char *>(by_name->Name), name))
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return NULL;
}

template <typename Fn>
static Fn redirect(HMODULE module, const char *dll, const char *name, Fn hook)
{
    void **slot = import_slot(module, dll, name);
    if (!slot)
    {
        ADD_FAILURE() << "no import of " << dll << "!" << name;
        return NULL;
    }
    DWORD old;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    Fn real = reinterpret_cast<Fn>(*slot);
    *slot = reinterpret_cast<void *>(hook);
    VirtualProtect(slot, sizeof(*slot), old, &old);
    return real;
}

template <typename Fn>
static Fn entry(HMODULE module, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

static Agent load_agent()
{
    Agent a = {};
    a.module = LoadLibraryA("halvern.dll");
    if (!a.module)
    {
        ADD_FAILURE() << "LoadLibrary(halvern.dll) failed: " << GetLastError();
        return a;
    }
    a.init = entry<PFNSNMPEXTENSIONINIT>(a.module, "SnmpExtensionInit");
    a.init_ex = entry<PFNSNMPEXTENSIONINITEX>(a.module, "SnmpExtensionInitEx");
    a.query = entry<PFNSNMPEXTENSIONQUERY>(a.module, "SnmpExtensionQuery");
    a.trap = entry<PFNSNMPEXTENSIONTRAP>(a.module, "SnmpExtensionTrap");
    real_cpy = redirect(a.module, "snmpapi.dll", "SnmpUtilOidCpy", &counting_cpy);
    real_ncmp = redirect(a.module, "snmpapi.dll", "SnmpUtilOidNCmp", &counting_ncmp);
    real_free = redirect(a.module, "snmpapi.dll", "SnmpUtilOidFree", &counting_free);
    HMODULE snmpapi = GetModuleHandleA("snmpapi.dll");
    real_heap_alloc = redirect(snmpapi, "kernel32.dll", "HeapAlloc", &counting_heap_alloc);
    real_heap_free = redirect(snmpapi, "kernel32.dll", "HeapFree", &counting_heap_free);
    return a;
}

const Agent &agent()
{
    static const Agent loaded = load_agent();
    return loaded;
}

AsnObjectIdentifier platform_oid(const Ids &ids)
{
    AsnObjectIdentifier src = { static_cast<UINT>(ids.size()), const_cast<UINT *>(ids.data()) };
    AsnObjectIdentifier dst = { 0, NULL };
    if (!SnmpUtilOidCpy(&dst, &src))
        ADD_FAILURE() << "the platform could not copy a name";
    return dst;
}

Ids ids_of(const AsnObjectIdentifier &oid)
{
    if (!oid.ids)
        return Ids();
    return Ids(oid.ids, oid.ids + oid.idLength);
}

bool in_agent_image(const void *address)
{
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(address, &info, sizeof(info)))
        return false;
    return info.AllocationBase == agent().module;
}
