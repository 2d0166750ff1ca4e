/* One walk of the agents without snmpd, dispatched as snmpd's requests are. */
#ifndef HALVERN_HOST_WALK_H
#define HALVERN_HOST_WALK_H

#include "worker/agents.h"

/* Prints what a walk from start finds, as snmpwalk -On prints it; 1 when it ends at an error. */
int walk(Agents &agents, const Oid &start);

#endif
