/*
 * Sorts ready units into those that may serve alone and those to be merged, and tells when a unit
 * that is down may start. Overlap is tested between agents, then between units, and group follows
 * it from unit to unit until no more are reached. Nothing here changes a unit: the caller gets
 * indexes into its own vectors and acts on them.
 */
#include "supervisor/grouping.h"

#include <algorithm>

static bool overlap(const Member &a, const Member &b)
{
    if (!live(a) || !live(b))
        return false;
    // Tested both ways, as either region may be the wider one. An agent with no regions overlaps
    // nothing.
    for (const Oid &x : a.regions)
        for (const Oid &y : b.regions)
            if (oid_within(x, y) || oid_within(y, x))
                return true;
    return false;
}

static bool units_overlap(const std::vector<Member> &members, const Unit &u, const Unit &v)
{
    for (size_t a : u.members)
        for (size_t b : v.members)
            if (overlap(members[a], members[b]))
                return true;
    return false;
}

/* A first start still loading, and not yet late: its agents' regions are not yet known. */
static bool first_loading(const std::vector<Member> &members, const std::vector<Unit> &units)
{
    for (const Unit &u : units)
        if (u.state == STARTING && !u.late)
            for (size_t m : u.running)
                if (!members[m].known)
                    return true;
    return false;
}

void group(const std::vector<Member> &members, const std::vector<Unit> &units,
           std::vector<size_t> &serve, std::vector<Merge> &merges)
{
    serve.clear();
    merges.clear();
    if (first_loading(members, units))
        return;
    // A unit joins one group at most, so none is both served and merged, or merged twice.
    std::vector<bool> taken(units.size());
    for (size_t i = 0; i < units.size(); i++)
    {
        if (units[i].state != READY || taken[i])
            continue;
        Merge merge;
        merge.units.push_back(i);
        taken[i] = true;
        // merge.units grows while it is walked, hence indexes and a size read anew each turn. If 0
        // overlaps 1 and 1 overlaps 2, k = 0 adds 1 and k = 1 adds 2, though 0 and 2 share
        // nothing. Units that are down or already serving are drawn in too; only GONE ones are
        // not.
        for (size_t k = 0; k < merge.units.size(); k++)
            for (size_t j = 0; j < units.size(); j++)
                if (!taken[j] && units[j].state != GONE
                    && units_overlap(members, units[merge.units[k]], units[j]))
                {
                    merge.units.push_back(j);
                    taken[j] = true;
                }
        if (merge.units.size() == 1)
        {
            serve.push_back(i);
            continue;
        }
        for (size_t j : merge.units)
            merge.members.insert(merge.members.end(), units[j].members.begin(),
                                 units[j].members.end());
        // Sorting puts equal indexes side by side for unique, so an agent listed by two units is
        // loaded once.
        std::sort(merge.members.begin(), merge.members.end());
        merge.members.erase(std::unique(merge.members.begin(), merge.members.end()),
                            merge.members.end());
        merges.push_back(merge);
    }
}

bool startable(const std::vector<Unit> &units, size_t unit, DWORD now)
{
    const Unit &u = units[unit];
    // The unsigned difference survives the tick count's wrap: 1000 ms before restart_at it is
    // 0xfffffc18, above the bound, so not yet due.
    if (u.state != DOWN || now - u.restart_at > 0x7fffffff)
        return false;
    for (size_t i = 0; i < units.size(); i++)
        if (i != unit && alive(units[i].state))
            for (size_t m : u.members)
                if (std::find(units[i].members.begin(), units[i].members.end(), m)
                    != units[i].members.end())
                    return false;
    return true;
}
