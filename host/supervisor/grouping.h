/*
 * Agents whose regions overlap are served by one worker. With no I/O: which
 * ready workers may serve, which close for one worker of all their agents,
 * and which units may start.
 */
#ifndef HALVERN_HOST_SUPERVISOR_GROUPING_H
#define HALVERN_HOST_SUPERVISOR_GROUPING_H

#include "supervisor/unit.h"

/* Units whose workers close, and the agents of the one unit that takes their place. */
struct Merge
{
    std::vector<size_t> units;
    std::vector<size_t> members;   /* in load order */
};

/*
 * Each ready unit whose agents overlap no other unit's serves; one that
 * does is merged with every unit so reached, directly or through another.
 * Nothing while a worker is still loading for the first time, unless it is late.
 */
void group(const std::vector<Member> &members, const std::vector<Unit> &units,
           std::vector<size_t> &serve, std::vector<Merge> &merges);
/* Due, and none of its agents still in a worker that is ending. */
bool startable(const std::vector<Unit> &units, size_t unit, DWORD now);

#endif
