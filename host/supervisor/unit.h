/*
 * The supervisor's picture of its agents and of the units that serve them:
 * a unit is the agents one worker serves, and that worker while it runs.
 * A unit's state changes only as unit.cpp's table allows.
 */
#ifndef HALVERN_HOST_SUPERVISOR_UNIT_H
#define HALVERN_HOST_SUPERVISOR_UNIT_H

#include "supervisor/worker_process.h"
#include "common/oid.h"

#include <deque>
#include <string>
#include <vector>

/* An agent as the supervisor knows it. */
struct Member
{
    std::string path;
    std::vector<Oid> regions;
    bool known;      /* its regions were told */
    bool lost;       /* it could not be loaded or started: not tried again */
    bool disabled;   /* it failed too often: until tried again */
    std::deque<DWORD> failures;
    unsigned disables = 0;   /* in a row, each after a trial that failed */
    DWORD disabled_at = 0;
    bool trial = false;      /* tried again after a disable: one failure disables it again */
    DWORD tried_at = 0;
};

enum State
{
    DOWN,       /* to be started at restart_at */
    STARTING,   /* loading its agents */
    READY,      /* its regions told, waiting for the word to serve */
    SERVING,
    CLOSING,    /* told to stop: its exit is expected */
    KILLED,     /* ended by the supervisor */
    GONE,       /* not to be started again */
    STATES
};

struct Unit
{
    std::vector<size_t> members;   /* in load order */
    std::vector<size_t> running;   /* the worker's list, as it was started */
    State state;
    bool retired;                  /* its agents went to another unit: never started again */
    bool late;                     /* a first start that the go to serve no longer waits for */
    bool restart;                  /* told to close, to start again with an agent tried again */
    DWORD restart_at, since;
    Worker worker;
};

inline bool live(const Member &m)
{
    return !m.lost && !m.disabled;
}

/* A worker runs, or is to be waited for. */
inline bool alive(State s)
{
    return s != DOWN && s != GONE;
}

Unit new_unit(const std::vector<size_t> &members, DWORD at);
/* Those of the agents listed that are still to be served. */
std::vector<size_t> live_of(const std::vector<Member> &members, const std::vector<size_t> &list);
/* The one way a unit's state changes: false, reported once, for a change
 * that the table does not allow, which is then not made. */
bool change_state(Unit &u, State to);

#endif
