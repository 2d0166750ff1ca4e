/*
 * The watch on a worker from outside, with no I/O: what its heartbeat says
 * (a call past the deadline, a serving loop that stopped turning), and why
 * an end it was not asked for is a failure.
 */
#ifndef HALVERN_HOST_SUPERVISOR_WATCH_H
#define HALVERN_HOST_SUPERVISOR_WATCH_H

#include "supervisor/policy.h"

#include <string>
#include <vector>

/* The heartbeat as last looked at: each slot and since when, and the loop. */
struct Seen
{
    std::vector<uint64_t> slot;
    std::vector<DWORD> slot_at;
    uint64_t loop;
    DWORD loop_at;
};

/* What a look at the heartbeat found: well, a call past its deadline, a
 * serving loop that stopped turning, a start stalled outside any call. */
enum Sight { WELL, OVERDUE, DEAF, STALLED };

/* What is watched besides the calls, by the worker's state. */
enum Watching { CALLS, START, LOOP };

struct Look
{
    Sight sight;
    size_t agent;   /* OVERDUE: its place in the worker's list, in the call entry */
    Entry entry;
};

/* A fresh watch on a worker of n agents, from now. */
void watch_afresh(Seen &seen, size_t agents, DWORD now);
/* Looks at the heartbeat b of a worker of n agents and notes what changed:
 * each call, and while it starts its quiet between calls, while it serves
 * its serving loop. */
Look look(Seen &seen, const Beats &b, size_t agents, Watching watching, DWORD now,
          const Deadlines &deadlines, const Limits &l);

/* How a worker ended, and what was asked of it. */
struct End
{
    DWORD code;
    int signal;       /* 0 when it exited */
    bool closing;     /* told to stop */
    bool killed;      /* ended by the supervisor */
    bool stopping;    /* the host stops */
    DWORD deadline = 0;   /* a query's, which the worker may tell it passed */
};

/*
 * False when the end was asked for. Else what failed, and the agents it
 * names by their place in the worker's list: none for each of them.
 */
bool end_failed(const End &e, const Beats &b, size_t agents, std::vector<size_t> &named,
                std::string &what);

#endif
