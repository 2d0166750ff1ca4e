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

    /* How long a worker of n agents may take to end when told to stop: the
     * bound the worker keeps to as well, hence beats.h's. */
    DWORD stop_within(DWORD deadline, size_t agents) const
    {
        return stop_bound(deadline, agents);
    }
};

extern const Limits limits;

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

#endif
