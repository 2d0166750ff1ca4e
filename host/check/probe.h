/*
 * A check worker: a process of agenthost's own, started by the checking
 * process, that loads one agent and runs the checks' stages on it, calling
 * it as the service does through the worker's one path into agent code. It
 * tells the checking process, a line at a time on the status descriptor:
 * "pid N", "begin STAGE", "call WHAT" before each call it may be lost in,
 * "finding ID RESULT DETAIL" and at last "done". A fault in a call ends
 * it, with the word left in the heartbeat, as a serving worker's does.
 */
#ifndef HALVERN_HOST_CHECK_PROBE_H
#define HALVERN_HOST_CHECK_PROBE_H

#include "check/options.h"

/* The process's exit status. */
int check_worker_main(const CheckOptions &options);

/* The heartbeat's slots a check worker uses: its main thread and those of threads.agree. */
const size_t check_threads = 8;

#endif
