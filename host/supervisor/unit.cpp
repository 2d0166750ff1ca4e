#include "supervisor/unit.h"
#include "common/log.h"

static const char *const state_names[STATES] = {
    "DOWN", "STARTING", "READY", "SERVING", "CLOSING", "KILLED", "GONE",
};

/* Every change a unit's state may make; any other is a fault of the supervisor's. */
static const struct
{
    State from, to;
} changes[] = {
    { DOWN, STARTING },    /* its worker started */
    { DOWN, GONE },        /* nothing of it left to serve, or the host stops */
    { STARTING, READY },   /* its regions told */
    { READY, SERVING },    /* given the word */
    /* told to stop (or, STARTING, with nothing to serve) */
    { STARTING, CLOSING }, { READY, CLOSING }, { SERVING, CLOSING },
    /* ended by the supervisor */
    { STARTING, KILLED }, { READY, KILLED }, { SERVING, KILLED }, { CLOSING, KILLED },
    /* ended: to be started again, or not */
    { STARTING, DOWN }, { READY, DOWN }, { SERVING, DOWN }, { KILLED, DOWN },
    { STARTING, GONE }, { READY, GONE }, { SERVING, GONE }, { CLOSING, GONE }, { KILLED, GONE },
    { CLOSING, DOWN },     /* closed to start again */
    { GONE, DOWN },        /* a disabled agent of it tried again */
};

Unit new_unit(const std::vector<size_t> &members, DWORD at)
{
    Unit u = Unit();
    u.members = members;
    u.state = DOWN;
    u.restart_at = at;
    u.worker = no_worker();
    return u;
}

std::vector<size_t> live_of(const std::vector<Member> &members, const std::vector<size_t> &list)
{
    std::vector<size_t> live_ones;
    for (size_t m : list)
        if (live(members[m]))
            live_ones.push_back(m);
    return live_ones;
}

bool change_state(Unit &u, State to)
{
    static bool reported[STATES][STATES];
    for (const auto &c : changes)
        if (c.from == u.state && c.to == to)
        {
            u.state = to;
            return true;
        }
    if (!reported[u.state][to])
        report(std::string("a worker's state cannot change from ") + state_names[u.state] + " to "
               + state_names[to] + "; it stays " + state_names[u.state]);
    reported[u.state][to] = true;
    return false;
}
