/*
 * A test agent that exports SnmpExtensionQueryEx and not SnmpExtensionQuery,
 * for the host's QueryEx dispatch; queryex-both.dll, built from the same
 * source, exports both, and logs "query" for each SnmpExtensionQuery, which
 * the service does not call. Its file name sets it up, so that copies
 * of it are agents of their own: "N.dll" (or "N-...dll") registers the
 * region MAKER.N, holding two writable INTEGERs, N.1 = 1 and N.2 = 2, and a
 * read-only OCTET STRING, N.3 = "ex"; "N-fails-test.dll" refuses every
 * SET_TEST with badValue at its last binding, "N-fails-commit.dll" every
 * SET_COMMIT with commitFailed. HALVERN_TESTAGENT_LOG gets a line for each
 * call: "N phase transaction name...", the names' last sub-identifiers.
 */
#include "logline.h"

#include <windows.h>
#include <snmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#define MAKER 1, 3, 6, 1, 4, 1, 572931

UINT region[] = { MAKER, 0 };
const UINT region_length = ARRAYSIZE(region);
const UINT object_length = region_length + 1;
const UINT writable = 2;

volatile LONG values[writable] = { 1, 2 };
bool fails_test, fails_commit;
HINSTANCE self;

/* What SET_TEST leaves for the later phases of a transaction. */
struct Context
{
    bool set[writable];
    LONG value[writable];
    LONG old[writable];
};

void configure()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(self, path, sizeof(path));
    const char *name = n && n < sizeof(path) ? strrchr(path, '\\') : NULL;
    name = name ? name + 1 : path;
    region[region_length - 1] = static_cast<UINT>(strtoul(name, NULL, 10));
    fails_test = strstr(name, "-fails-test") != NULL;
    fails_commit = strstr(name, "-fails-commit") != NULL;
}

const char *phase_name(UINT type)
{
    switch (type)
    {
    case SNMP_EXTENSION_GET: return "get";
    case SNMP_EXTENSION_GET_NEXT: return "getnext";
    case SNMP_EXTENSION_SET_TEST: return "test";
    case SNMP_EXTENSION_SET_COMMIT: return "commit";
    case SNMP_EXTENSION_SET_UNDO: return "undo";
    case SNMP_EXTENSION_SET_CLEANUP: return "cleanup";
    default: return "other";
    }
}

void log_call(const char *phase, UINT transaction, const SnmpVarBindList *list)
{
    char line[512];
    int length = snprintf(line, sizeof(line), "%u %s %u", region[region_length - 1], phase,
                          transaction);
    for (UINT i = 0; i < list->len && length < 480; i++)
    {
        const AsnObjectIdentifier &name = list->list[i].name;
        length += snprintf(line + length, sizeof(line) - length, " %u",
                           name.idLength ? name.ids[name.idLength - 1] : 0);
    }
    append_log_line(line, static_cast<size_t>(length));
}

/* The object's number (1 to 3) for a name of one, else 0. */
UINT object_of(AsnObjectIdentifier &name)
{
    AsnObjectIdentifier r = { region_length, region };
    if (name.idLength != object_length || SnmpUtilOidNCmp(&name, &r, region_length))
        return 0;
    UINT last = name.ids[region_length];
    return last >= 1 && last <= 3 ? last : 0;
}

bool answer(SnmpVarBind &binding, UINT object)
{
    UINT ids[object_length];
    memcpy(ids, region, sizeof(region));
    ids[region_length] = object;
    AsnObjectIdentifier oid = { object_length, ids };
    SnmpUtilVarBindFree(&binding);
    if (!SnmpUtilOidCpy(&binding.name, &oid))
        return false;
    if (object <= writable)
    {
        binding.value.asnType = ASN_INTEGER;
        binding.value.asnValue.number = values[object - 1];
        return true;
    }
    binding.value.asnType = ASN_OCTETSTRING;
    binding.value.asnValue.string.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(2));
    if (!binding.value.asnValue.string.stream)
        return false;
    memcpy(binding.value.asnValue.string.stream, "ex", 2);
    binding.value.asnValue.string.length = 2;
    binding.value.asnValue.string.dynamic = TRUE;
    return true;
}

/* The first object after name: 0 past the last. */
UINT next_of(AsnObjectIdentifier &name)
{
    for (UINT object = 1; object <= 3; object++)
    {
        UINT ids[object_length];
        memcpy(ids, region, sizeof(region));
        ids[region_length] = object;
        AsnObjectIdentifier oid = { object_length, ids };
        UINT longer = name.idLength > object_length ? name.idLength : object_length;
        if (SnmpUtilOidNCmp(&name, &oid, longer) < 0)
            return object;
    }
    return 0;
}

BOOL fail(AsnInteger32 *status, AsnInteger32 *index, AsnInteger32 what, UINT at)
{
    *status = what;
    *index = static_cast<AsnInteger32>(at + 1);
    return FALSE;
}

BOOL read_each(UINT type, SnmpVarBindList *list, AsnInteger32 *status, AsnInteger32 *index)
{
    for (UINT i = 0; i < list->len; i++)
    {
        SnmpVarBind &b = list->list[i];
        UINT object = type == SNMP_EXTENSION_GET ? object_of(b.name) : next_of(b.name);
        if (!object)
            return fail(status, index, SNMP_ERRORSTATUS_NOSUCHNAME, i);
        if (!answer(b, object))
            return fail(status, index, SNMP_ERRORSTATUS_GENERR, i);
    }
    return TRUE;
}

BOOL test(SnmpVarBindList *list, AsnOctetString *context, AsnInteger32 *status, AsnInteger32 *index)
{
    Context c = {};
    for (UINT i = 0; i < list->len; i++)
    {
        UINT object = object_of(list->list[i].name);
        if (!object || object > writable)
            return fail(status, index, SNMP_ERRORSTATUS_NOTWRITABLE, i);
        if (list->list[i].value.asnType != ASN_INTEGER)
            return fail(status, index, SNMP_ERRORSTATUS_WRONGTYPE, i);
        c.set[object - 1] = true;
        c.value[object - 1] = list->list[i].value.asnValue.number;
    }
    if (fails_test)
        return fail(status, index, SNMP_ERRORSTATUS_BADVALUE, list->len ? list->len - 1 : 0);
    /* The service hands it back at every later phase, and releases it after SET_CLEANUP. */
    context->stream = static_cast<BYTE *>(SnmpUtilMemAlloc(sizeof(c)));
    if (!context->stream)
        return fail(status, index, SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE, 0);
    memcpy(context->stream, &c, sizeof(c));
    context->length = sizeof(c);
    context->dynamic = TRUE;
    return TRUE;
}

BOOL commit(AsnOctetString *context, AsnInteger32 *status, AsnInteger32 *index, bool undo)
{
    if (!context->stream || context->length != sizeof(Context))
        return fail(status, index, undo ? SNMP_ERRORSTATUS_UNDOFAILED : SNMP_ERRORSTATUS_COMMITFAILED, 0);
    if (fails_commit && !undo)
        return fail(status, index, SNMP_ERRORSTATUS_COMMITFAILED, 0);
    Context &c = *reinterpret_cast<Context *>(context->stream);
    for (UINT k = 0; k < writable; k++)
        if (c.set[k] && undo)
            values[k] = c.old[k];
        else if (c.set[k])
            c.old[k] = InterlockedExchange(&values[k], c.value[k]);
    return TRUE;
}

}

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        self = instance;
    return TRUE;
}

BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *trap_event, AsnObjectIdentifier *first)
{
    configure();
    *trap_event = NULL;
    *first = { region_length, region };
    return region[region_length - 1] != 0;
}

BOOL WINAPI SnmpExtensionQuery(BYTE pdu, SnmpVarBindList *list, AsnInteger32 *status,
                               AsnInteger32 *index)
{
    (void)pdu;
    log_call("query", 0, list);
    return fail(status, index, SNMP_ERRORSTATUS_GENERR, 0);
}

BOOL WINAPI SnmpExtensionQueryEx(UINT type, UINT transaction, SnmpVarBindList *list,
                                 AsnOctetString *context, AsnInteger32 *status, AsnInteger32 *index)
{
    log_call(phase_name(type), transaction, list);
    *status = SNMP_ERRORSTATUS_NOERROR;
    *index = 0;
    switch (type)
    {
    case SNMP_EXTENSION_GET:
    case SNMP_EXTENSION_GET_NEXT:
        return read_each(type, list, status, index);
    case SNMP_EXTENSION_SET_TEST:
        return test(list, context, status, index);
    case SNMP_EXTENSION_SET_COMMIT:
    case SNMP_EXTENSION_SET_UNDO:
        return commit(context, status, index, type == SNMP_EXTENSION_SET_UNDO);
    case SNMP_EXTENSION_SET_CLEANUP:
        return TRUE;
    default:
        return fail(status, index, SNMP_ERRORSTATUS_GENERR, 0);
    }
}

}
