/*
 * The supervisor: agenthost as the service runs it. It loads no agent
 * itself; it starts a worker process for each agent (one for each group of
 * agents whose regions overlap), watches their heartbeats and exits from
 * outside, reports what went wrong, and starts again after a back-off a
 * worker that failed, until SIGTERM or SIGINT stops them all.
 */
#ifndef HALVERN_HOST_SUPERVISOR_H
#define HALVERN_HOST_SUPERVISOR_H

#include "common/options.h"

/* 0 once stopped, 1 when there is no agent to serve. */
int supervise(const Options &options);

#endif
