/*
 * A worker: a process of agenthost's own, started by the supervisor, that
 * loads its agents, tells the supervisor their regions, and on its word
 * serves them as an AgentX subagent session of its own, calling each agent
 * in place on its serving thread.
 */
#ifndef HALVERN_HOST_WORKER_H
#define HALVERN_HOST_WORKER_H

#include "common/oid.h"
#include "common/options.h"

/* Serves until told to stop; the process's exit status. */
int worker_main(const Options &options);
/* --walk: every agent in this process, each call in place with no deadline. */
int walk_in_process(const Options &options, const Oid &start);

#endif
