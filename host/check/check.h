/*
 * agenthost --check: the checking process. It judges each agent's image,
 * then has the agent's calls made in check workers of its own, started as
 * the supervisor starts workers, watching their heartbeat so that a crash
 * or a hang is a finding; after a worker is lost a new one runs the checks
 * that are left. It prints the report and exits with its status.
 */
#ifndef HALVERN_HOST_CHECK_CHECK_H
#define HALVERN_HOST_CHECK_CHECK_H

#include "check/options.h"

/* 0 when no check failed, 1 when one did, 2 when the checks could not run. */
int check_main(const CheckOptions &options);

#endif
