/* An agent's SNMPv1 trap in SNMPv2's form, as RFC 3584 maps it: no I/O. */
#ifndef HALVERN_HOST_TRAPMAP_H
#define HALVERN_HOST_TRAPMAP_H

#include "common/oid.h"
#include "snmp/bridge.h"
#include "worker/judge.h"

#include <vector>

/* What SnmpExtensionTrap hands back. */
struct V1Trap
{
    AsnObjectIdentifier enterprise;
    AsnInteger32 generic, specific;
    AsnTimeticks stamp;
    SnmpVarBindList bindings;
};

/* The notification, whose bindings point into what it holds and into the agent's bindings. */
struct Notification
{
    Oid trap_oid;                     /* snmpTrapOID.0's value */
    Oid enterprise;                   /* snmpTrapEnterprise.0's, for a generic trap */
    SnmpVarBindList bindings;         /* the agent's, released with SnmpUtilVarBindListFree */
    std::vector<bridge_binding> out;
};

/*
 * sysUpTime.0 the trap's time stamp; snmpTrapOID.0 snmpTraps.(generic + 1),
 * or for an enterpriseSpecific trap enterprise.0.specific; the agent's
 * bindings; and for a generic trap snmpTrapEnterprise.0, which keeps the
 * enterprise. FINE, or BAD_TRAP or BAD_TRAP_BINDING where SNMP cannot carry
 * it. The enterprise is copied; the bindings are referred to.
 */
Complaint map_trap(const V1Trap &trap, Notification &n);

#endif
