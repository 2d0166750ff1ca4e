/*
 * The service's rules for handing a request to its agents: each agent gets
 * its share of the request's bindings in one call, in the manager's order;
 * a GetNext searches each binding's region; errors come back with the
 * manager's index of the binding at fault.
 */
#ifndef HALVERN_HOST_DISPATCH_H
#define HALVERN_HOST_DISPATCH_H

#include "worker/agents.h"

/* One binding of a manager's request, in the region that snmpd handed it to. */
struct Binding
{
    size_t region;
    Oid name;
    bool inclusive;   /* GetNext: an object at the name itself counts */
    AsnAny value;     /* Set: the value to write, the caller's */
};

/* A Get's or GetNext's answer for one binding, to release with SnmpUtilVarBindFree. */
struct Found
{
    bool found;
    SnmpVarBind answer;
};

/*
 * The status of the agent's returned query: its own, genErr where it
 * returned FALSE with none, and genErr (reported once) for one outside
 * SNMP's 0-18.
 */
AsnInteger32 query_status(const Agents &agents, size_t agent, const QueryJob &job);

/*
 * Each gives the SNMP error status of the request (the agents' SNMPv1
 * statuses as they gave them), and on an error index, the position of the
 * binding at fault. A binding no agent answers is not found: for a Get, no
 * object; for a GetNext, nothing more in its region.
 */
AsnInteger32 dispatch_get(const Agents &agents, const std::vector<Binding> &bindings,
                          std::vector<Found> &found, size_t &index);
AsnInteger32 dispatch_get_next(const Agents &agents, const std::vector<Binding> &bindings,
                               std::vector<Found> &found, size_t &index);
/* Stops at the first agent that fails; what agents before it wrote stays written. */
AsnInteger32 dispatch_set(const Agents &agents, const std::vector<Binding> &bindings, size_t &index);

#endif
