/*
 * Turns an SNMPv1 trap into the bindings of an SNMPv2 notification: the uptime, the trap's OID,
 * the trap's own bindings, and for a generic trap the enterprise. The bindings are views into the
 * static names, the Notification's OIDs and what the agent handed over, so these must last as long
 * as out is used. When map_trap returns a complaint, n may be partly filled and is not to be sent.
 */
#include "worker/trapmap.h"
#include "worker/values.h"

static const UINT sys_up_time[] = { 1, 3, 6, 1, 2, 1, 1, 3, 0 };
static const UINT snmp_trap_oid[] = { 1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0 };
static const UINT snmp_trap_enterprise[] = { 1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0 };
static const UINT snmp_traps[] = { 1, 3, 6, 1, 6, 3, 1, 1, 5 };

static bridge_binding binding_of(const UINT *name, size_t length, uint8_t type, uint64_t number,
                                 const Oid *object)
{
    bridge_binding b = bridge_binding();
    b.name = name;
    b.name_length = length;
    b.value.type = type;
    b.value.number = number;
    if (object)
    {
        b.value.data = object->data();
        b.value.length = object->size();
    }
    return b;
}

Complaint map_trap(const V1Trap &c, Notification &n)
{
    const AsnObjectIdentifier &e = c.enterprise;
    // Such a trap needs room for two more numbers in its OID, and its specific number may not be
    // negative, as the cast to UINT would make it a huge one.
    bool specific = c.generic == SNMP_GENERICTRAP_ENTERSPECIFIC;
    /* an enterpriseSpecific trap's OID is the enterprise and two more */
    if (!e.ids || !e.idLength || e.idLength > max_name_length - (specific ? 2 : 0)
        || c.generic < SNMP_GENERICTRAP_COLDSTART || c.generic > SNMP_GENERICTRAP_ENTERSPECIFIC
        || (specific && c.specific < 0))
        return BAD_TRAP;
    if (specific)
    {
        // Enterprise E with specific number 7 gives E.0.7.
        n.trap_oid = oid_of(e);
        n.trap_oid.push_back(0);
        n.trap_oid.push_back(static_cast<UINT>(c.specific));
    }
    else
    {
        n.trap_oid.assign(snmp_traps, snmp_traps + ARRAYSIZE(snmp_traps));
        // Generic traps count from 0 and their OIDs from 1: coldStart, 0, becomes
        // 1.3.6.1.6.3.1.1.5.1.
        n.trap_oid.push_back(static_cast<UINT>(c.generic + 1));
        n.enterprise = oid_of(e);
    }
    if (c.bindings.len && !c.bindings.list)
        return BAD_TRAP_BINDING;
    n.out.push_back(binding_of(sys_up_time, ARRAYSIZE(sys_up_time), BRIDGE_TIMETICKS, c.stamp, NULL));
    // Points at trap_oid's storage, so the OID must be complete by now: a later push_back could
    // move it.
    n.out.push_back(binding_of(snmp_trap_oid, ARRAYSIZE(snmp_trap_oid), BRIDGE_OID, 0, &n.trap_oid));
    for (UINT i = 0; i < c.bindings.len; i++)
    {
        const SnmpVarBind &b = c.bindings.list[i];
        bridge_binding out = bridge_binding();
        if (!b.name.ids || !b.name.idLength || b.name.idLength > max_name_length
            || !bridge_value_of(b.value, out.value))
            return BAD_TRAP_BINDING;
        out.name = b.name.ids;
        out.name_length = b.name.idLength;
        n.out.push_back(out);
    }
    if (!specific)
        n.out.push_back(binding_of(snmp_trap_enterprise, ARRAYSIZE(snmp_trap_enterprise), BRIDGE_OID,
                                   0, &n.enterprise));
    return FINE;
}
