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

struct Beats;

/* The heartbeat's mapping that the process was started with; NULL where it has none. */
Beats *map_beats();
/* An exception outside the guard ends the process with its code, with no debugger started. */
void end_unhandled_exceptions();
/* Serves until told to stop; the process's exit status. */
int worker_main(const Options &options);
/* --walk: every agent in this process, each call in place with no deadline. */
int walk_in_process(const Options &options, const Oid &start);

#endif
