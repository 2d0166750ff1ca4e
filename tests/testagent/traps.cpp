/*
 * The test agent's traps. In HALVERN_TESTAGENT_MODE "traps" it hands the
 * service a trap event, and each Set of MAKER.500.9 (write-only) queues two
 * traps with bindings, linkDown and the maker's enterpriseSpecific 17, and
 * sets the event. The other modes here break one rule each: "bad-traps"
 * queues, before a sound linkDown, three traps SNMP cannot carry;
 * "stuck-traps" keeps its event set and has no trap; "endless-traps" never
 * returns FALSE; "trap-faults" and "trap-hangs" raise an exception or never
 * return; "bad-trap-event" hands back a handle that is none; "bad-trap-pointer"
 * hands back a linkDown whose string points at nothing.
 */
#include "traps.h"
#include "mode.h"

#include <cstring>

namespace {

#define MAKER 1, 3, 6, 1, 4, 1, 572931

UINT enterprise[] = { MAKER, 500 };
UINT trigger[] = { MAKER, 500, 9 };
UINT integer_name[] = { MAKER, 500, 1 };
UINT string_name[] = { MAKER, 500, 2 };
UINT oid_name[] = { MAKER, 2000, 1 };
UINT counter_name[] = { MAKER, 2000, 3 };
UINT oid_value[] = { MAKER, 1000 };

enum TrapMode
{
    NONE, TRAPS, BAD_TRAPS, STUCK_TRAPS, ENDLESS_TRAPS, TRAP_FAULTS, TRAP_HANGS, BAD_TRAP_EVENT,
    BAD_TRAP_POINTER
};
const char *const trap_mode_names[] = {
    "", "traps", "bad-traps", "stuck-traps", "endless-traps", "trap-faults", "trap-hangs",
    "bad-trap-event", "bad-trap-pointer"
};

/* What a trap is made of; its bindings by kind. */
enum Bindings { LINK, SPECIFIC, UNKNOWN_TYPE };

struct Trap
{
    UINT enterprise_length;
    AsnInteger32 generic, specific;
    AsnTimeticks stamp;
    Bindings bindings;
};

const Trap link_down = { ARRAYSIZE(enterprise), SNMP_GENERICTRAP_LINKDOWN, 0, 4242, LINK };
const Trap sound[] = {
    link_down,
    { ARRAYSIZE(enterprise), SNMP_GENERICTRAP_ENTERSPECIFIC, 17, 4343, SPECIFIC },
};
const Trap unsound[] = {
    { 0, SNMP_GENERICTRAP_LINKDOWN, 0, 1, LINK },
    { ARRAYSIZE(enterprise), SNMP_GENERICTRAP_LINKDOWN, 0, 2, UNKNOWN_TYPE },
    { ARRAYSIZE(enterprise), 9, 0, 3, LINK },
    link_down,
};

TrapMode trap_mode;
HANDLE event;
const Trap *queued;
volatile LONG due, taken;

TrapMode trap_mode_of_environment()
{
    int m = mode_among(trap_mode_names, TRAPS, BAD_TRAP_POINTER);
    return m < 0 ? NONE : static_cast<TrapMode>(m);
}

bool set_name(SnmpVarBind &b, UINT *ids, UINT length)
{
    AsnObjectIdentifier oid = { length, ids };
    return SnmpUtilOidCpy(&b.name, &oid) != SNMPAPI_ERROR;
}

/* Two bindings of the kind, in storage the service releases with SnmpUtilVarBindListFree. */
bool make_bindings(Bindings kind, SnmpVarBindList &list)
{
    list.list = static_cast<SnmpVarBind *>(SnmpUtilMemAlloc(2 * sizeof(SnmpVarBind)));
    if (!list.list)
        return false;
    list.len = 2;
    SnmpVarBind *b = list.list;
    if (kind == SPECIFIC)
    {
        AsnObjectIdentifier value = { ARRAYSIZE(oid_value), oid_value };
        b[0].value.asnType = ASN_OBJECTIDENTIFIER;
        b[1].value.asnType = ASN_COUNTER32;
        b[1].value.asnValue.counter = 4294967295U;
        return set_name(b[0], oid_name, ARRAYSIZE(oid_name))
               && SnmpUtilOidCpy(&b[0].value.asnValue.object, &value) != SNMPAPI_ERROR
               && set_name(b[1], counter_name, ARRAYSIZE(counter_name));
    }
    b[0].value.asnType = kind == UNKNOWN_TYPE ? 0x99 : ASN_INTEGER;
    b[0].value.asnValue.number = -7;
    b[1].value.asnType = ASN_OCTETSTRING;
    b[1].value.asnValue.string.length = 5;
    if (trap_mode == BAD_TRAP_POINTER)
        b[1].value.asnValue.string.stream = reinterpret_cast<BYTE *>(static_cast<ULONG_PTR>(0x10));
    else
    {
        b[1].value.asnValue.string.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(5));
        if (!b[1].value.asnValue.string.stream)
            return false;
        memcpy(b[1].value.asnValue.string.stream, "hello", 5);
        b[1].value.asnValue.string.dynamic = TRUE;
    }
    return set_name(b[0], integer_name, ARRAYSIZE(integer_name))
           && set_name(b[1], string_name, ARRAYSIZE(string_name));
}

/* The next queued trap; the enterprise is the agent's own storage. */
BOOL next_trap(AsnObjectIdentifier *oid, AsnInteger32 *generic, AsnInteger32 *specific,
               AsnTimeticks *stamp, SnmpVarBindList *bindings)
{
    const Trap *t = &link_down;
    if (trap_mode != ENDLESS_TRAPS)
    {
        if (InterlockedDecrement(&due) < 0)
        {
            InterlockedIncrement(&due);
            return FALSE;
        }
        t = &queued[InterlockedIncrement(&taken) - 1];
    }
    *oid = { t->enterprise_length, enterprise };
    *generic = t->generic;
    *specific = t->specific;
    *stamp = t->stamp;
    return make_bindings(t->bindings, *bindings);
}

}

HANDLE trap_event_of_mode()
{
    trap_mode = trap_mode_of_environment();
    if (trap_mode == NONE)
        return NULL;
    if (trap_mode == BAD_TRAP_EVENT)
        return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1ffffc));
    /* The stuck one is never reset, by the agent or by a wait. */
    event = CreateEventA(NULL, trap_mode == STUCK_TRAPS, trap_mode == STUCK_TRAPS, NULL);
    return event;
}

bool trap_trigger(BYTE pdu, SnmpVarBind &binding, AsnInteger32 *status)
{
    AsnObjectIdentifier name = { ARRAYSIZE(trigger), trigger };
    if (trap_mode == NONE || pdu != SNMP_PDU_SET || SnmpUtilOidCmp(&binding.name, &name))
        return false;
    queued = trap_mode == BAD_TRAPS ? unsound : sound;
    InterlockedExchange(&taken, 0);
    InterlockedExchange(&due, trap_mode == BAD_TRAPS ? LONG{ ARRAYSIZE(unsound) }
                                                     : LONG{ ARRAYSIZE(sound) });
    SetEvent(event);
    *status = SNMP_ERRORSTATUS_NOERROR;
    return true;
}

extern "C" BOOL WINAPI SnmpExtensionTrap(AsnObjectIdentifier *oid, AsnInteger32 *generic,
                                         AsnInteger32 *specific, AsnTimeticks *stamp,
                                         SnmpVarBindList *bindings)
{
    if (trap_mode == TRAP_FAULTS)
        *static_cast<volatile UINT *>(NULL) = 1;
    if (trap_mode == TRAP_HANGS)
        Sleep(INFINITE);
    return trap_mode != STUCK_TRAPS && next_trap(oid, generic, specific, stamp, bindings);
}
