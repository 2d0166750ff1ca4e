/*
 * Probe agents for the host's likeness to the service, each one case; its
 * file name, "probe-NAME.dll" (copies of one DLL), picks the case:
 * "clock" holds PROBE.1.1.0 = SnmpSvcGetUptime() and .1.3.0 =
 * SnmpSvcGetUptime() at its SnmpExtensionInit, and a Set of .1.9.0 raises the six generic traps and an
 * enterpriseSpecific one, each stamped SnmpSvcGetUptime(); "adjacent" has
 * regions .2.1 and .2.2 and answers past a view with the first name after it
 * and a value of its own left in it (INTEGER 0); "fails" has regions .3.1,
 * .3.2, .3.4 and .3.7, and .3.1.3.0 answers genErr; "first" and "second"
 * share region .5, and "nested" holds .5.3 inside it; "values" holds .6.1.0,
 * which keeps a Set's value of any type, and .6.2.0, an Opaque holding the
 * BER of an unsigned 64-bit 5. INTEGERs are writable, with
 * SnmpExtensionQuery alone. HALVERN_TESTAGENT_LOG gets "NAME pdu names..."
 * for each query.
 */
#include "logline.h"

#include <windows.h>
#include <snmp.h>

#include <cstdio>
#include <cstring>

namespace {

#define PROBE 1, 3, 6, 1, 4, 1, 64996
const UINT probe_length = 7;

enum Kind { NUMBER, UPTIME, INIT_UPTIME, TRIGGER, FAILS, ANY, U64_OPAQUE };

struct Object
{
    UINT ids[6];   /* below PROBE */
    UINT length;
    Kind kind;
    LONG number;
};

struct Case
{
    const char *name;
    UINT regions[4][3];   /* below PROBE, each of region_length sub-identifiers; zeros end them */
    UINT region_length;
    Object objects[6];    /* in SNMP order; a zero length ends them */
    bool leftover;        /* past a view, a value of its own left in the binding */
};

const Case cases[] = {
    { "clock", { { 1 } }, 1,
      { { { 1, 1, 0 }, 3, UPTIME, 0 }, { { 1, 3, 0 }, 3, INIT_UPTIME, 0 },
        { { 1, 9, 0 }, 3, TRIGGER, 0 } }, false },
    { "adjacent", { { 2, 1 }, { 2, 2 } }, 2,
      { { { 2, 1, 1, 0 }, 4, NUMBER, 11 }, { { 2, 2, 1, 0 }, 4, NUMBER, 21 } }, true },
    { "fails", { { 3, 1 }, { 3, 2 }, { 3, 4 }, { 3, 7 } }, 2,
      { { { 3, 1, 1, 0 }, 4, NUMBER, 11 }, { { 3, 1, 2, 0 }, 4, NUMBER, 12 },
        { { 3, 1, 3, 0 }, 4, FAILS, 0 }, { { 3, 2, 1, 0 }, 4, NUMBER, 21 },
        { { 3, 4, 1, 0 }, 4, NUMBER, 41 }, { { 3, 7, 1, 0 }, 4, NUMBER, 71 } }, false },
    { "first", { { 5 } }, 1,
      { { { 5, 1, 0 }, 3, NUMBER, 11 }, { { 5, 3, 2, 0 }, 4, NUMBER, 32 } }, false },
    { "second", { { 5 } }, 1,
      { { { 5, 1, 0 }, 3, NUMBER, 99 }, { { 5, 2, 0 }, 3, NUMBER, 22 } }, false },
    { "nested", { { 5, 3 } }, 2, { { { 5, 3, 1, 0 }, 4, NUMBER, 31 } }, false },
    { "values", { { 6 } }, 1, { { { 6, 1, 0 }, 3, ANY, 0 }, { { 6, 2, 0 }, 3, U64_OPAQUE, 5 } }, false },
};

const size_t most_objects = ARRAYSIZE(cases[0].objects);
const size_t most_regions = ARRAYSIZE(cases[0].regions);

const Case *probe;
HINSTANCE self;
UINT region_ids[most_regions][probe_length + 3];
UINT object_ids[most_objects][probe_length + 6];
LONG numbers[most_objects];
AsnAny any;   /* INTEGER 0 from the start */
AsnTimeticks init_uptime;
HANDLE trap_event;
volatile LONG traps_due;

/* The case that the module's file name names; NULL for none. */
const Case *case_of_name()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(self, path, sizeof(path));
    const char *name = n && n < sizeof(path) ? strrchr(path, '\\') : NULL;
    name = name ? name + 1 : path;
    for (const Case &c : cases)
        if (!strncmp(name, "probe-", 6) && !strncmp(name + 6, c.name, strlen(c.name))
            && !strcmp(name + 6 + strlen(c.name), ".dll"))
            return &c;
    return NULL;
}

AsnObjectIdentifier oid_of(UINT *ids, UINT length)
{
    return AsnObjectIdentifier{ length, ids };
}

void make_names()
{
    static const UINT prefix[] = { PROBE };
    for (size_t r = 0; r < most_regions; r++)
    {
        memcpy(region_ids[r], prefix, sizeof(prefix));
        memcpy(region_ids[r] + probe_length, probe->regions[r], probe->region_length * sizeof(UINT));
    }
    for (size_t i = 0; i < most_objects; i++)
    {
        memcpy(object_ids[i], prefix, sizeof(prefix));
        memcpy(object_ids[i] + probe_length, probe->objects[i].ids, probe->objects[i].length * sizeof(UINT));
        numbers[i] = probe->objects[i].number;
    }
}

size_t region_count()
{
    size_t n = 0;
    while (n < most_regions && probe->regions[n][0])
        n++;
    return n;
}

size_t object_count()
{
    size_t n = 0;
    while (n < most_objects && probe->objects[n].length)
        n++;
    return n;
}

AsnObjectIdentifier object_oid(size_t i)
{
    return oid_of(object_ids[i], probe_length + probe->objects[i].length);
}

int compare(AsnObjectIdentifier name, AsnObjectIdentifier oid)
{
    return SnmpUtilOidNCmp(&name, &oid, name.idLength > oid.idLength ? name.idLength : oid.idLength);
}

bool within(AsnObjectIdentifier name, AsnObjectIdentifier region)
{
    return name.idLength >= region.idLength && !SnmpUtilOidNCmp(&name, &region, region.idLength);
}

void log_query(const char *pdu, const SnmpVarBindList &list)
{
    char line[2048];
    size_t n = static_cast<size_t>(snprintf(line, sizeof(line), "%s %s", probe->name, pdu));
    for (UINT i = 0; i < list.len; i++)
        for (UINT k = 0; k < list.list[i].name.idLength && n < sizeof(line) - 16; k++)
            n += static_cast<size_t>(snprintf(line + n, sizeof(line) - n, k ? ".%u" : " .%u",
                                              list.list[i].name.ids[k]));
    append_log_line(line, n);
}

bool put_value(size_t i, AsnAny &value)
{
    value = AsnAny();
    switch (probe->objects[i].kind)
    {
    case UPTIME:
    case INIT_UPTIME:
        value.asnType = ASN_TIMETICKS;
        value.asnValue.ticks = probe->objects[i].kind == UPTIME ? SnmpSvcGetUptime() : init_uptime;
        return true;
    case ANY:
        return SnmpUtilAsnAnyCpy(&value, &any) != SNMPAPI_ERROR;
    case U64_OPAQUE:
    {
        static BYTE ber[] = { 0x9f, 0x7b, 0x01, 0 };
        ber[3] = static_cast<BYTE>(numbers[i]);
        value.asnType = ASN_OPAQUE;
        AsnOctetString bytes = { ber, sizeof(ber), FALSE };
        return SnmpUtilOctetsCpy(&value.asnValue.string, &bytes) != SNMPAPI_ERROR;
    }
    default:
        value.asnType = ASN_INTEGER;
        value.asnValue.number = numbers[i];
        return true;
    }
}

/* The first name after the view that name lies in, where no object of the view follows name. */
bool past_view(SnmpVarBind &binding, size_t next)
{
    for (size_t r = 0; r < region_count(); r++)
    {
        AsnObjectIdentifier region = oid_of(region_ids[r], probe_length + probe->region_length);
        if (!within(binding.name, region) || (next < object_count() && within(object_oid(next), region)))
            continue;
        UINT after[ARRAYSIZE(region_ids[0])];
        memcpy(after, region.ids, region.idLength * sizeof(UINT));
        after[region.idLength - 1]++;
        AsnObjectIdentifier src = oid_of(after, region.idLength);
        SnmpUtilOidFree(&binding.name);
        SnmpUtilAsnAnyFree(&binding.value);
        binding.value = AsnAny();
        binding.value.asnType = ASN_INTEGER;   /* left over from the view's own work */
        return SnmpUtilOidCpy(&binding.name, &src) != SNMPAPI_ERROR;
    }
    return false;
}

AsnInteger32 read(BYTE pdu, SnmpVarBind &binding)
{
    size_t i = 0, count = object_count();
    while (i < count && (pdu == SNMP_PDU_GET ? compare(binding.name, object_oid(i)) != 0
                                             : compare(binding.name, object_oid(i)) >= 0))
        i++;
    if (pdu == SNMP_PDU_GETNEXT && probe->leftover && past_view(binding, i))
        return SNMP_ERRORSTATUS_NOERROR;
    if (i == count)
        return SNMP_ERRORSTATUS_NOSUCHNAME;
    if (probe->objects[i].kind == FAILS)
        return SNMP_ERRORSTATUS_GENERR;
    AsnObjectIdentifier name = object_oid(i);
    SnmpUtilVarBindFree(&binding);
    if (!SnmpUtilOidCpy(&binding.name, &name) || !put_value(i, binding.value))
        return SNMP_ERRORSTATUS_GENERR;
    return SNMP_ERRORSTATUS_NOERROR;
}

/* The object a Set writes, or why it cannot; count for none. */
AsnInteger32 target(SnmpVarBind &binding, size_t &i)
{
    for (i = 0; i < object_count(); i++)
        if (!compare(binding.name, object_oid(i)))
            break;
    if (i == object_count())
        return SNMP_ERRORSTATUS_NOSUCHNAME;
    Kind kind = probe->objects[i].kind;
    if (kind != NUMBER && kind != TRIGGER && kind != ANY)
        return SNMP_ERRORSTATUS_READONLY;
    return kind == ANY || binding.value.asnType == ASN_INTEGER ? SNMP_ERRORSTATUS_NOERROR
                                                               : SNMP_ERRORSTATUS_BADVALUE;
}

void write(SnmpVarBind &binding, size_t i)
{
    if (probe->objects[i].kind == ANY)
    {
        SnmpUtilAsnAnyFree(&any);
        SnmpUtilAsnAnyCpy(&any, &binding.value);
    }
    else if (probe->objects[i].kind == TRIGGER)
    {
        InterlockedExchange(&traps_due, SNMP_GENERICTRAP_ENTERSPECIFIC + 1);
        SetEvent(trap_event);
    }
    else
        numbers[i] = binding.value.asnValue.number;
}

}

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        self = instance;
    return TRUE;
}

BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *event, AsnObjectIdentifier *region)
{
    probe = case_of_name();
    if (!probe)
        return FALSE;
    make_names();
    any.asnType = ASN_INTEGER;
    init_uptime = SnmpSvcGetUptime();
    trap_event = probe->objects[object_count() - 1].kind == TRIGGER ? CreateEventA(NULL, FALSE, FALSE, NULL)
                                                                    : NULL;
    *event = trap_event;
    *region = oid_of(region_ids[0], probe_length + probe->region_length);
    return TRUE;
}

BOOL WINAPI SnmpExtensionInitEx(AsnObjectIdentifier *region)
{
    static size_t next = 1;
    if (next >= region_count())
        return FALSE;
    *region = oid_of(region_ids[next++], probe_length + probe->region_length);
    return TRUE;
}

/* The traps a trigger raised: generic 0 to 5, then enterpriseSpecific 1. */
BOOL WINAPI SnmpExtensionTrap(AsnObjectIdentifier *enterprise, AsnInteger32 *generic,
                              AsnInteger32 *specific, AsnTimeticks *stamp, SnmpVarBindList *bindings)
{
    LONG due = InterlockedDecrement(&traps_due);
    if (due < 0)
    {
        InterlockedIncrement(&traps_due);
        return FALSE;
    }
    *enterprise = oid_of(region_ids[0], probe_length + probe->region_length);
    *generic = SNMP_GENERICTRAP_ENTERSPECIFIC - due;
    *specific = *generic == SNMP_GENERICTRAP_ENTERSPECIFIC ? 1 : 0;
    *stamp = SnmpSvcGetUptime();
    *bindings = SnmpVarBindList{ NULL, 0 };
    return TRUE;
}

BOOL WINAPI SnmpExtensionQuery(BYTE pdu, SnmpVarBindList *list, AsnInteger32 *status,
                               AsnInteger32 *index)
{
    log_query(pdu == SNMP_PDU_GET ? "get" : pdu == SNMP_PDU_GETNEXT ? "getnext" : "set", *list);
    *status = SNMP_ERRORSTATUS_NOERROR;
    *index = 0;
    for (UINT i = 0; i < list->len && !*status; i++)
    {
        size_t object;
        *index = static_cast<AsnInteger32>(i + 1);
        *status = pdu == SNMP_PDU_SET ? target(list->list[i], object) : read(pdu, list->list[i]);
    }
    if (*status)
        return FALSE;
    for (UINT i = 0; i < list->len && pdu == SNMP_PDU_SET; i++)
    {
        size_t object;
        target(list->list[i], object);
        write(list->list[i], object);
    }
    *index = 0;
    return TRUE;
}

}
