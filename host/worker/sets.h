/*
 * A Set's phases, as net-snmp runs them over a request: an agent with
 * SnmpExtensionQueryEx is tested, committed, undone where a later agent
 * fails, and cleaned up, with the request's transaction and the context it
 * keeps; an agent with SnmpExtensionQuery alone writes in its one phase.
 */
#ifndef HALVERN_HOST_SETS_H
#define HALVERN_HOST_SETS_H

#include "worker/dispatch.h"

enum SetPhase
{
    SET_TEST,      /* net-snmp's RESERVE1: SET_TEST for each QueryEx agent */
    SET_WRITE,     /* ACTION: SET_COMMIT for each, then the Query agents' Set */
    SET_UNDO,      /* UNDO: SET_UNDO for those committed, then SET_CLEANUP */
    SET_CLEANUP    /* COMMIT or FREE: SET_CLEANUP for each tested */
};

/* The SNMP error status of the phase; on an error index, the binding at fault. */
/* Whether some Set has phases still to come. */
bool sets_under_way();
AsnInteger32 dispatch_set_phase(const Agents &agents, SetPhase phase, UINT transaction,
                                const std::vector<Binding> &bindings, size_t &index);

#endif
