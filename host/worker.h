/*
 * A worker: a process of agenthost's own, started by the supervisor, that
 * loads its agents, tells the supervisor their regions, and on its word
 * serves them as an AgentX subagent session of its own, calling each agent
 * in place on its serving thread.
 */
#ifndef HALVERN_HOST_WORKER_H
#define HALVERN_HOST_WORKER_H

#include "beats.h"
#include "options.h"

/* True in a worker, where an exception in a call ends the process. */
extern bool supervised;

/* Serves until told to stop; the process's exit status. */
int worker_main(const Options &options);
/*
 * The guard saw an exception in the agent's call (or reading what it handed
 * back): leaves the word in the heartbeat and ends the worker at once, no
 * further code of the agent run.
 */
[[noreturn]] void end_worker(size_t agent, Entry entry, DWORD code, bool unreadable);

#endif
