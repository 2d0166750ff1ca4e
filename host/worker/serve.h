/* A worker's agents served behind snmpd: the Win32 side of the door. */
#ifndef HALVERN_HOST_SERVE_H
#define HALVERN_HOST_SERVE_H

#include "worker/agents.h"
#include "worker/traps.h"

/* As an AgentX subagent of the master at socket (NULL: the default), until stopped: bridge_serve's status. */
int serve_agentx(Agents &agents, Traps &traps, const char *socket);

#endif
