/* The host's two ways of serving its agents: behind snmpd, or one walk. */
#ifndef HALVERN_HOST_SERVE_H
#define HALVERN_HOST_SERVE_H

#include "worker/agents.h"

/* As an AgentX subagent of the master at socket (NULL: the default), until stopped. */
int serve_agentx(const Agents &agents, const char *socket);
/* Prints what a walk from start finds, as snmpwalk -On prints it. */
int walk(const Agents &agents, const Oid &start);

#endif
