/*
 * What the host's own threads hand the SNMP side's loop, which alone may
 * call net-snmp: reports for the log, and agents' traps in SNMPv2's form.
 * The loop takes them with bridge_next_notice.
 */
#ifndef HALVERN_HOST_NOTICES_H
#define HALVERN_HOST_NOTICES_H

#include "snmp/bridge.h"
#include "common/oid.h"

#include <string>
#include <vector>

struct Notice
{
    std::string report;             /* empty for a trap */
    Oid trap_oid;                   /* snmpTrapOID.0's value */
    Oid enterprise;                 /* snmpTrapEnterprise.0's, for a generic trap */
    SnmpVarBindList bindings;       /* the agent's, released with SnmpUtilVarBindListFree */
    std::vector<bridge_binding> out;   /* the notification, pointing into the above */
};

/* On any thread: each queues the notice (made with new) and wakes the loop. */
void post_notice(Notice *notice);
void post_report(const std::string &what);
/* Releases what the agent handed over, and the notice. */
void release_notice(Notice *notice);

#endif
