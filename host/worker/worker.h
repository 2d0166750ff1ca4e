/*
 * A worker: a process of agenthost's own, started by the supervisor, that
 * loads its agents, tells the supervisor their regions, and on its word
 * serves them as an AgentX subagent session of its own, calling each agent
 * in place on its serving thread.
 */
#ifndef HALVERN_HOST_WORKER_H
#define HALVERN_HOST_WORKER_H

#include "common/options.h"

/* Serves until told to stop; the process's exit status. */
int worker_main(const Options &options);

#endif
