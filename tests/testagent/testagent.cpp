/*
 * A second extension agent for the host's tests: two regions under the
 * maker's subtree (500 and 2000) holding one object of every value type,
 * and one writable INTEGER. It answers every binding of a list, and checks
 * all of a Set's bindings before it writes any.
 *
 * HALVERN_TESTAGENT_MODE picks a way to behave, or to misbehave (the
 * modes below): "shadow" also registers halvern's region, 1000, and holds a
 * writable INTEGER at 1000.0 there; "groups" is another maker's agent
 * (64997) in the way of MIB-II, with adjacent regions 1 (from Init), 2 and 3
 * (from InitEx) holding writable INTEGERs and a read-only one, answering a
 * GetNext past a region's objects with the first name after the region and
 * the value left as it came, as the SnmpExtensionQuery documentation has it;
 * "generr" is "groups" with an object that answers genErr; "high-region"
 * also registers a region with a sub-identifier of 2^31; "same-region"
 * registers region 2000 63 times; the others break one rule each, as a
 * faulty agent from someone else would (the "bad-" ones answer with a
 * pointer that cannot be read); "helper" loads halvern-helper.dll by name at
 * start-up and logs where it came from; "first-only" answers only the first
 * binding of a GetNext's list, "leaks" keeps 64 bytes of each query, and
 * "static-name" answers with names in its own storage, which the service
 * cannot free, and "static-get-name" does so for Gets alone; "huge-get-name"
 * answers a Get with a name that claims 2^28 sub-identifiers; "before-region" answers a GetNext of a name in none of its
 * regions with that name's .0, as an agent that takes any name for a
 * scalar's would, which lies before the region asked; "any-pdu" answers a
 * request of any type but Set and GetNext as a Get; "odd-refusal" refuses a
 * Get of a name it does not hold with status 65536, which SNMP has not;
 * "not-reentrant" fails a call made while another is under way with genErr,
 * as an agent whose answers share one static buffer guarded by a flag
 * would; "row-per-thread" holds 2000.8 on any thread but the one that
 * started it, as an agent that keeps a table per thread would.
 * HALVERN_TESTAGENT_LOG names a file
 * that gets "close" when the service closes the agent, then "unload" when it
 * frees the library or "exit" when the process ends with it loaded; in
 * "groups", "generr" and "same-region", also a line for each query: its PDU
 * and the names asked; "unreadable" each time a "bad-" mode answers with a
 * pointer that cannot be read, and faults.cpp's lines.
 * The trap modes are in traps.cpp, the faults of the whole process
 * (exits, crashes beyond the call, hangs in DllMain, slowness) in faults.cpp.
 */
#include "faults.h"
#include "logline.h"
#include "mode.h"
#include "traps.h"

#include <windows.h>
#include <snmp.h>

#include <cstdio>
#include <cstring>

namespace {

struct Object
{
    UINT ids[10];
    UINT length;
    BYTE type;
    LONGLONG number;
    const char *bytes;
    UINT bytes_length;
    volatile LONG *integer;   /* where an INTEGER keeps its value */
    bool writable;
    bool shadow;              /* only in the shadow mode */
};

#define MAKER 1, 3, 6, 1, 4, 1, 572931
#define OTHER 1, 3, 6, 1, 4, 1, 64997

UINT region_500[] = { MAKER, 500 };
UINT region_2000[] = { MAKER, 2000 };
UINT oid_value[] = { MAKER, 1000 };
UINT region_1000[] = { MAKER, 1000 };
UINT region_high[] = { MAKER, 2147483648u };
UINT group_1[] = { OTHER, 1 };
UINT group_2[] = { OTHER, 2 };
UINT group_3[] = { OTHER, 3 };

/* The set tests change the INTEGERs; a service may call from any thread. */
volatile LONG integer_value = -7;
volatile LONG shadow_value = 1000;
volatile LONG group_values[] = { 11, 0, 21, 31, 22 };

enum Mode
{
    NORMAL, SHADOW, GROUPS, GENERR, HIGH_REGION, INITEX_FOREVER, EMPTY_REGION, NULL_REGION,
    LONG_NAME, LONG_OID_VALUE, NULL_STREAM, HUGE_STRING, UNKNOWN_TYPE, FORGED_NAME, NOT_AFTER,
    CHATTY, BAD_STREAM, BAD_NAME_IDS, BAD_OID_IDS, SAME_REGION, ODD_STATUS, CLOSE_FAULTS, HELPER,
    FIRST_ONLY, LEAKS, STATIC_NAME, BEFORE_REGION, ANY_PDU, ODD_REFUSAL, NOT_REENTRANT, STATIC_GET_NAME, HUGE_GET_NAME,
    ROW_PER_THREAD
};
const char *const mode_names[] = {
    "", "shadow", "groups", "generr", "high-region", "initex-forever", "empty-region",
    "null-region", "long-name", "long-oid-value", "null-stream", "huge-string", "unknown-type",
    "forged-name", "not-after", "chatty", "bad-stream", "bad-name-ids", "bad-oid-ids",
    "same-region", "odd-status", "close-faults", "helper", "first-only", "leaks", "static-name",
    "before-region", "any-pdu", "odd-refusal", "not-reentrant", "static-get-name", "huge-get-name",
    "row-per-thread"
};
Mode mode;
bool shadowing, grouped;
DWORD starting_thread;   /* SnmpExtensionInit's */
volatile LONG busy;      /* "not-reentrant": a call is under way */
UINT long_ids[200];
/* Where nothing can be read. */
UINT *const unreadable = reinterpret_cast<UINT *>(0x10);

Mode mode_of_environment()
{
    int m = mode_among(mode_names, SHADOW, ROW_PER_THREAD);
    return m < 0 ? NORMAL : static_cast<Mode>(m);
}

/* In SNMP order. */
Object objects[] = {
    { { MAKER, 500, 1 }, 9, ASN_INTEGER, 0, NULL, 0, &integer_value, true, false },
    { { MAKER, 500, 2 }, 9, ASN_OCTETSTRING, 0, "hello", 5, NULL, false, false },
    { { MAKER, 500, 3 }, 9, ASN_OCTETSTRING, 0, "\x00\x3f\xdd", 3, NULL, false, false },
    { { MAKER, 1000, 0 }, 9, ASN_INTEGER, 0, NULL, 0, &shadow_value, true, true },
    { { MAKER, 2000, 1 }, 9, ASN_OBJECTIDENTIFIER, 0, NULL, 0, NULL, false, false },
    { { MAKER, 2000, 2 }, 9, ASN_IPADDRESS, 0, "\x0a\x01\x02\x03", 4, NULL, false, false },
    { { MAKER, 2000, 3 }, 9, ASN_COUNTER32, 4294967295, NULL, 0, NULL, false, false },
    { { MAKER, 2000, 4 }, 9, ASN_GAUGE32, 7, NULL, 0, NULL, false, false },
    { { MAKER, 2000, 5 }, 9, ASN_TIMETICKS, 100, NULL, 0, NULL, false, false },
    { { MAKER, 2000, 6 }, 9, ASN_COUNTER64, -1, NULL, 0, NULL, false, false },
    { { MAKER, 2000, 7 }, 9, ASN_OPAQUE, 0, "\x01\x02", 2, NULL, false, false },
    { { MAKER, 2000, 8 }, 9, ASN_UINTEGER32, 9, NULL, 0, NULL, false, false },
};

/* The groups' objects, in SNMP order; 2.2.0 is there in "generr" only, and answers genErr. */
Object group_objects[] = {
    { { OTHER, 1, 1, 0 }, 10, ASN_INTEGER, 0, NULL, 0, &group_values[0], true, false },
    { { OTHER, 1, 2, 0 }, 10, ASN_INTEGER, 0, NULL, 0, &group_values[1], false, false },
    { { OTHER, 2, 1, 0 }, 10, ASN_INTEGER, 0, NULL, 0, &group_values[2], true, false },
    { { OTHER, 2, 2, 0 }, 10, ASN_INTEGER, 0, NULL, 0, &group_values[4], false, false },
    { { OTHER, 3, 1, 0 }, 10, ASN_INTEGER, 0, NULL, 0, &group_values[3], true, false },
};
const Object *const faulty_object = &group_objects[3];
const Object *const per_thread_object = &objects[ARRAYSIZE(objects) - 1];
AsnObjectIdentifier groups[] = {
    { ARRAYSIZE(group_1), group_1 }, { ARRAYSIZE(group_2), group_2 }, { ARRAYSIZE(group_3), group_3 },
};

void log_event(const char *event)
{
    append_log_line(event, strlen(event));
}

/* "getnext .1.3.6 .1.3.7": the PDU and the names of one query. */
void log_query(BYTE pdu, const SnmpVarBindList &list)
{
    char line[4096];
    size_t n = static_cast<size_t>(snprintf(line, sizeof(line), "%s", pdu == SNMP_PDU_GET ? "get"
                                            : pdu == SNMP_PDU_GETNEXT ? "getnext" : "set"));
    for (UINT i = 0; i < list.len; i++)
    {
        n += static_cast<size_t>(snprintf(line + n, sizeof(line) - n, " "));
        for (UINT k = 0; k < list.list[i].name.idLength && n < sizeof(line) - 16; k++)
            n += static_cast<size_t>(snprintf(line + n, sizeof(line) - n, ".%u", list.list[i].name.ids[k]));
    }
    log_event(line);
}

bool copy_value(const Object &o, AsnAny &value)
{
    value.asnType = o.type;
    switch (o.type)
    {
    case ASN_INTEGER:
        value.asnValue.number = *o.integer;
        return true;
    case ASN_OBJECTIDENTIFIER:
    {
        AsnObjectIdentifier src = { ARRAYSIZE(oid_value), oid_value };
        return SnmpUtilOidCpy(&value.asnValue.object, &src) != SNMPAPI_ERROR;
    }
    case ASN_COUNTER64:
        value.asnValue.counter64.QuadPart = static_cast<ULONGLONG>(o.number);
        return true;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UINTEGER32:
        value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(o.number);
        return true;
    default:
        value.asnValue.string.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(o.bytes_length));
        if (!value.asnValue.string.stream)
            return false;
        memcpy(value.asnValue.string.stream, o.bytes, o.bytes_length);
        value.asnValue.string.length = o.bytes_length;
        value.asnValue.string.dynamic = TRUE;
        return true;
    }
}

/*
 * SNMP order. Wine's SnmpUtilOidCmp puts every shorter OID first, so the
 * comparison runs over the longer length with SnmpUtilOidNCmp.
 */
int compare(AsnObjectIdentifier &name, const AsnObjectIdentifier &oid)
{
    return SnmpUtilOidNCmp(&name, const_cast<AsnObjectIdentifier *>(&oid),
                           name.idLength > oid.idLength ? name.idLength : oid.idLength);
}

int compare(AsnObjectIdentifier &name, const Object &o)
{
    AsnObjectIdentifier oid = { o.length, const_cast<UINT *>(o.ids) };
    return compare(name, oid);
}

bool within(AsnObjectIdentifier &name, AsnObjectIdentifier &region)
{
    return name.idLength >= region.idLength && !SnmpUtilOidNCmp(&name, &region, region.idLength);
}

/* A long OID that starts with oid, so that it still sorts where oid does. */
void make_long(AsnObjectIdentifier &oid)
{
    for (UINT i = 0; i < ARRAYSIZE(long_ids); i++)
        long_ids[i] = i < oid.idLength ? oid.ids[i] : 1;
    AsnObjectIdentifier src = { ARRAYSIZE(long_ids), long_ids };
    SnmpUtilOidFree(&oid);
    SnmpUtilOidCpy(&oid, &src);
}

/* What each answering mode breaks in an answer that was right. */
void misbehave(BYTE pdu, SnmpVarBind &binding)
{
    AsnAny &v = binding.value;
    bool octets = v.asnType == ASN_OCTETSTRING;
    if (mode == LONG_NAME)
        make_long(binding.name);
    else if (mode == LONG_OID_VALUE && v.asnType == ASN_OBJECTIDENTIFIER)
        make_long(v.asnValue.object);
    else if ((mode == NULL_STREAM || mode == HUGE_STRING) && octets)
    {
        SnmpUtilAsnAnyFree(&v);
        v.asnType = ASN_OCTETSTRING;
        v.asnValue.string.length = mode == NULL_STREAM ? 5 : 70000;
        v.asnValue.string.stream = mode == NULL_STREAM ? NULL : static_cast<BYTE *>(
            SnmpUtilMemAlloc(v.asnValue.string.length));
        v.asnValue.string.dynamic = mode == HUGE_STRING;
        if (v.asnValue.string.stream)
            memset(v.asnValue.string.stream, 'x', v.asnValue.string.length);
    }
    else if (mode == BAD_STREAM && octets)
    {
        log_event("unreadable");
        SnmpUtilAsnAnyFree(&v);
        v.asnType = ASN_OCTETSTRING;
        v.asnValue.string = AsnOctetString{ reinterpret_cast<BYTE *>(unreadable), 5, TRUE };
    }
    else if (mode == BAD_NAME_IDS)
    {
        log_event("unreadable");
        SnmpUtilOidFree(&binding.name);
        binding.name = AsnObjectIdentifier{ 9, unreadable };
    }
    else if (mode == BAD_OID_IDS && v.asnType == ASN_OBJECTIDENTIFIER)
    {
        log_event("unreadable");
        SnmpUtilOidFree(&v.asnValue.object);
        v.asnValue.object = AsnObjectIdentifier{ 9, unreadable };
    }
    else if (mode == UNKNOWN_TYPE)
    {
        SnmpUtilAsnAnyFree(&v);
        v.asnType = 0x99;
    }
    else if (mode == STATIC_NAME || (mode == STATIC_GET_NAME && pdu == SNMP_PDU_GET))
    {
        static UINT ids[10];   /* as long as any object's name */
        UINT length = binding.name.idLength;
        memcpy(ids, binding.name.ids, length * sizeof(UINT));
        SnmpUtilOidFree(&binding.name);
        binding.name = AsnObjectIdentifier{ length, ids };
    }
    else if (mode == HUGE_GET_NAME && pdu == SNMP_PDU_GET)
        binding.name.idLength = 1u << 28;   /* its ids hold the name's own few */
    else if (mode == FORGED_NAME && pdu == SNMP_PDU_GET)
    {
        AsnObjectIdentifier halvern = { ARRAYSIZE(oid_value), oid_value };
        SnmpUtilOidFree(&binding.name);
        SnmpUtilOidCpy(&binding.name, &halvern);
    }
}

bool answer(SnmpVarBind &binding, const Object &o)
{
    AsnObjectIdentifier oid = { o.length, const_cast<UINT *>(o.ids) };
    SnmpUtilVarBindFree(&binding);
    return SnmpUtilOidCpy(&binding.name, &oid) && copy_value(o, binding.value);
}

/* The objects this mode holds. */
const Object *first_object(size_t &count)
{
    count = grouped ? ARRAYSIZE(group_objects) : ARRAYSIZE(objects);
    return grouped ? group_objects : objects;
}

bool held(const Object &o)
{
    return (!o.shadow || shadowing) && (&o != faulty_object || mode == GENERR)
           && (&o != per_thread_object || mode != ROW_PER_THREAD || GetCurrentThreadId() != starting_thread);
}

/*
 * Past the objects of the group that the name lies in, the name becomes the
 * first OID after that group and the value is left as it came.
 */
bool past_view(SnmpVarBind &binding, const Object *next)
{
    for (AsnObjectIdentifier &group : groups)
    {
        if (!within(binding.name, group))
            continue;
        AsnObjectIdentifier o = { next ? next->length : 0, next ? const_cast<UINT *>(next->ids) : NULL };
        if (next && within(o, group))
            return false;
        UINT after[ARRAYSIZE(group_1)];
        memcpy(after, group.ids, sizeof(after));
        after[ARRAYSIZE(after) - 1]++;
        AsnObjectIdentifier src = { ARRAYSIZE(after), after };
        SnmpUtilOidFree(&binding.name);
        return SnmpUtilOidCpy(&binding.name, &src) != SNMPAPI_ERROR;
    }
    return false;
}

/* "before-region": a name in none of its regions, and not a scalar's instance, is taken for a scalar's. */
bool as_scalar(SnmpVarBind &binding)
{
    AsnObjectIdentifier &name = binding.name;
    AsnObjectIdentifier r500 = { ARRAYSIZE(region_500), region_500 }, r2000 = { ARRAYSIZE(region_2000), region_2000 };
    UINT zero = 0;
    AsnObjectIdentifier instance = { 1, &zero };
    if (!name.idLength || !name.ids[name.idLength - 1] || within(name, r500) || within(name, r2000))
        return false;
    binding.value.asnType = ASN_INTEGER;
    binding.value.asnValue.number = 1;
    return SnmpUtilOidAppend(&name, &instance) != SNMPAPI_ERROR;
}

/* One binding of a Get or GetNext; SNMP_ERRORSTATUS_NOERROR once answered. */
AsnInteger32 read(BYTE pdu, SnmpVarBind &binding)
{
    size_t count;
    const Object *all = first_object(count);
    if (mode == NOT_AFTER && pdu == SNMP_PDU_GETNEXT)
    {
        binding.value.asnType = ASN_INTEGER;   /* the name asked, given back as an answer */
        binding.value.asnValue.number = 1;
        return SNMP_ERRORSTATUS_NOERROR;
    }
    if (mode == BEFORE_REGION && pdu == SNMP_PDU_GETNEXT && as_scalar(binding))
        return SNMP_ERRORSTATUS_NOERROR;
    const Object *next = NULL;
    for (size_t i = 0; i < count && !next; i++)
    {
        int order = compare(binding.name, all[i]);
        if (held(all[i]) && ((pdu == SNMP_PDU_GETNEXT && order < 0) || (pdu == SNMP_PDU_GET && !order)))
            next = &all[i];
    }
    if (grouped && pdu == SNMP_PDU_GETNEXT && past_view(binding, next))
        return SNMP_ERRORSTATUS_NOERROR;
    if (!next)
        return mode == ODD_REFUSAL && pdu == SNMP_PDU_GET ? 65536 : SNMP_ERRORSTATUS_NOSUCHNAME;
    if (next == faulty_object)
        return SNMP_ERRORSTATUS_GENERR;
    if (!answer(binding, *next))
        return SNMP_ERRORSTATUS_GENERR;
    misbehave(pdu, binding);
    return SNMP_ERRORSTATUS_NOERROR;
}

/* The object a Set's binding writes, or why it cannot. */
AsnInteger32 target(const SnmpVarBind &binding, const Object *&object)
{
    size_t count;
    const Object *all = first_object(count);
    for (size_t i = 0; i < count; i++)
        if (held(all[i]) && !compare(*const_cast<AsnObjectIdentifier *>(&binding.name), all[i]))
        {
            object = &all[i];
            if (!all[i].writable)
                return SNMP_ERRORSTATUS_NOTWRITABLE;
            return binding.value.asnType == ASN_INTEGER ? SNMP_ERRORSTATUS_NOERROR
                                                        : SNMP_ERRORSTATUS_WRONGTYPE;
        }
    return SNMP_ERRORSTATUS_NOTWRITABLE;
}

/* Every binding of the list; a Set writes nothing unless every binding can be written. */
BOOL answer_list(BYTE pdu, SnmpVarBindList *list, AsnInteger32 *status, AsnInteger32 *index)
{
    static const char chatter[] = "testagent: a line on the agent's own output\n";
    DWORD written;
    strike(QUERY);
    if (mode == CHATTY)
    {
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), chatter, sizeof(chatter) - 1, &written, NULL);
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), chatter, sizeof(chatter) - 1, &written, NULL);
    }
    if (grouped || mode == SAME_REGION)
        log_query(pdu, *list);
    if (mode == ODD_STATUS && pdu == SNMP_PDU_SET)
    {
        *status = 65536;   /* no SNMP status: cut to 16 bits it would read as noError */
        *index = 1;
        return FALSE;
    }
    /* The trap modes' trigger, a Set of its own. */
    if (list->len == 1 && trap_trigger(pdu, list->list[0], status))
    {
        *index = 0;
        return TRUE;
    }
    *index = 0;
    *status = SNMP_ERRORSTATUS_NOERROR;
    if (mode == LEAKS)
        SnmpUtilMemAlloc(64);
    if (mode == ANY_PDU && pdu != SNMP_PDU_SET && pdu != SNMP_PDU_GETNEXT)
        pdu = SNMP_PDU_GET;
    UINT answered = mode == FIRST_ONLY && pdu == SNMP_PDU_GETNEXT && list->len ? 1 : list->len;
    for (UINT i = 0; i < answered && !*status; i++)
    {
        const Object *object = NULL;
        *index = static_cast<AsnInteger32>(i + 1);
        *status = pdu == SNMP_PDU_SET ? target(list->list[i], object)
                  : pdu == SNMP_PDU_GET || pdu == SNMP_PDU_GETNEXT ? read(pdu, list->list[i])
                  : SNMP_ERRORSTATUS_NOSUCHNAME;
    }
    if (*status)
        return FALSE;
    for (UINT i = 0; i < list->len && pdu == SNMP_PDU_SET; i++)
    {
        const Object *object = NULL;
        target(list->list[i], object);
        *object->integer = list->list[i].value.asnValue.number;
    }
    *index = 0;
    return TRUE;
}

}

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        strike(LOADING);
    if (reason == DLL_THREAD_ATTACH)
        strike(THREAD_STARTING);
    if (reason == DLL_PROCESS_DETACH)
        log_event(reserved ? "exit" : "unload");
    if (reason == DLL_PROCESS_DETACH && !reserved)
        strike(UNLOADING);
    return TRUE;
}

BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *trap_event, AsnObjectIdentifier *region)
{
    mode = mode_of_environment();
    starting_thread = GetCurrentThreadId();
    shadowing = mode == SHADOW;
    grouped = mode == GROUPS || mode == GENERR;
    strike(INIT);
    if (mode == HELPER)
    {
        char where[MAX_PATH + 8] = "helper: ";
        HMODULE helper = LoadLibraryA("halvern-helper.dll");
        if (!helper || !GetModuleFileNameA(helper, where + 8, MAX_PATH))
            strcpy(where + 8, "none");
        log_event(where);
    }
    *trap_event = trap_event_of_mode();
    /* Handed out by address: the service must copy it and never release it. */
    *region = grouped ? groups[0] : AsnObjectIdentifier{ ARRAYSIZE(region_500), region_500 };
    if (mode == EMPTY_REGION)
        region->idLength = 0;
    if (mode == NULL_REGION)
        region->ids = NULL;
    enclosing_region(region);
    return !init_refused();
}

BOOL WINAPI SnmpExtensionInitEx(AsnObjectIdentifier *region)
{
    static volatile LONG calls;
    LONG call = InterlockedIncrement(&calls);
    if (slow_region(call, region))
        return TRUE;
    if (grouped && call < static_cast<LONG>(ARRAYSIZE(groups)))
        *region = groups[call];
    else if (grouped)
        return FALSE;
    else if (call == 1 || mode == INITEX_FOREVER || (mode == SAME_REGION && call < 64))
        *region = { ARRAYSIZE(region_2000), region_2000 };
    else if (call == 2 && shadowing)
        *region = { ARRAYSIZE(region_1000), region_1000 };
    else if (call == 2 && mode == HIGH_REGION)
        *region = { ARRAYSIZE(region_high), region_high };
    else
        return FALSE;
    return TRUE;
}

VOID WINAPI SnmpExtensionClose(VOID)
{
    log_event("close");
    if (mode == CLOSE_FAULTS)
        *static_cast<volatile UINT *>(NULL) = 1;
}

BOOL WINAPI SnmpExtensionQuery(BYTE pdu, SnmpVarBindList *list, AsnInteger32 *status,
                               AsnInteger32 *index)
{
    if (mode != NOT_REENTRANT)
        return answer_list(pdu, list, status, index);
    if (InterlockedExchange(&busy, 1))
    {
        *status = SNMP_ERRORSTATUS_GENERR;
        *index = 1;
        return FALSE;
    }
    /* Held a while on any thread but the one that started it, so that calls on several threads at once meet. */
    if (GetCurrentThreadId() != starting_thread)
        Sleep(20);
    BOOL answered = answer_list(pdu, list, status, index);
    InterlockedExchange(&busy, 0);
    return answered;
}

}
