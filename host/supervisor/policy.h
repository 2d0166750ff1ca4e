/*
 * The supervisor's rules as data: every limit it keeps, in one place, and
 * what follows from them. No I/O: the loop asks, and acts on the answer.
 */
#ifndef HALVERN_HOST_SUPERVISOR_POLICY_H
#define HALVERN_HOST_SUPERVISOR_POLICY_H

#include "common/beats.h"

#include <deque>

struct Limits
{
    DWORD tick;             /* ms between looks at the workers */
    DWORD first_back_off;   /* before the restart after an agent's first failure */
    size_t most_failures;   /* this many within the window disable the agent */
    DWORD failure_window;
    /* A serving loop turns at least once a second (the AgentX ping): one that
     * has not for this long, with no call under way, serves no more. */
    DWORD deaf_after;
    DWORD spawn_retry;      /* before a worker that could not be started is tried again */
    /* A starting worker outside any call this long (Wine's own start
     * included, a few seconds on a loaded machine) has stalled. */
    DWORD start_quiet;
    /* The go to serve waits this long for a first worker to tell its
     * regions, then goes on without it; a merge takes it in later. */
    DWORD late_after;
    /* A disabled agent is tried again after the failure window, then after
     * twice as long each time it fails again, at most this long. */
    DWORD longest_disable;
    /* A serving thread's query is the worker's own to give up at the
     * deadline, answering without it: the supervisor ends the worker this
     * much later, should it not. */
    DWORD backstop;

    /* How long a worker of n agents may take to end when told to stop: the
     * bound the worker keeps to as well, hence beats.h's. */
    DWORD stop_within(DWORD deadline, size_t agents) const
    {
        return stop_bound(deadline, agents);
    }
};

extern const Limits limits;

/* How long a call may take: Init's and InitEx's own, the deadline for the rest. */
struct Deadlines
{
    DWORD query, init;
    DWORD of(Entry entry) const { return entry == INIT || entry == INIT_EX ? init : query; }
    /* When the supervisor ends a worker whose call in slot has been in entry so long. */
    DWORD bound(Entry entry, size_t slot, const Limits &l) const
    {
        return of(entry) + (!slot && (entry == QUERY || entry == QUERY_EX) ? l.backstop : 0);
    }
};

/* Counts a failure at now among an agent's: those within the window, this one too. */
size_t count_failure(std::deque<DWORD> &failures, DWORD now, const Limits &l);
inline bool disables(size_t count, const Limits &l)
{
    return count >= l.most_failures;
}
/* The wait before a restart, the worst count in the window being count:
 * the first back-off, doubled with each further failure. */
DWORD back_off(size_t count, const Limits &l);
/* A serving worker whose loop has been still for quiet ms, its serving
 * thread in the call serving (IDLE for none). */
bool stopped_serving(Entry serving, DWORD quiet, const Limits &l);
/* How long an agent disabled the times-th time in a row stays disabled. */
DWORD disabled_for(unsigned times, const Limits &l);
/* A worker of resident bytes, the bound being megabytes. */
inline bool over_memory(uint64_t resident, DWORD megabytes)
{
    return resident > static_cast<uint64_t>(megabytes) << 20;
}

#endif
