/*
 * Agents whose regions overlap are served by one worker: which workers may
 * serve, and which may start.
 */
#include "supervisor/units.h"

#include <unistd.h>

#include <algorithm>

static bool overlap(const Member &a, const Member &b)
{
    for (const Oid &x : a.regions)
        for (const Oid &y : b.regions)
            if (oid_within(x, y) || oid_within(y, x))
                return true;
    return false;
}

/*
 * A worker that told its regions serves once no other is still loading for
 * the first time; one whose agents' regions overlap another worker's is
 * closed with it, and one worker for all their agents takes their place.
 */
void Supervisor::let_serve()
{
    for (const Unit &u : units_)
        if (u.state == STARTING)
            for (size_t m : u.running)
                if (!members_[m].known)
                    return;
    std::vector<Unit> added;
    for (size_t i = 0; i < units_.size(); i++)
    {
        Unit &u = units_[i];
        if (u.state != READY)
            continue;
        std::vector<size_t> together = u.members, with;
        for (size_t j = 0; j < units_.size(); j++)
        {
            if (j == i || units_[j].state == GONE)
                continue;
            bool shares = false;
            for (size_t a : u.running)
                for (size_t b : units_[j].members)
                    shares = shares || (live(members_[a]) && live(members_[b]) && members_[b].known
                                        && overlap(members_[a], members_[b]));
            if (shares)
                with.push_back(j);
        }
        if (with.empty())
        {
            if (write(u.control, "g", 1) == 1)
            {
                u.state = SERVING;
                u.loop_at = now_;
            }
            continue;
        }
        close_worker(u);
        u.retired = true;
        for (size_t j : with)
        {
            together.insert(together.end(), units_[j].members.begin(), units_[j].members.end());
            close_worker(units_[j]);
            units_[j].retired = true;
        }
        std::sort(together.begin(), together.end());
        together.erase(std::unique(together.begin(), together.end()), together.end());
        added.push_back(new_unit(together, now_));
    }
    units_.insert(units_.end(), added.begin(), added.end());
}

/* Due, and none of its agents still in a worker that is ending. */
bool Supervisor::startable(const Unit &u) const
{
    if (u.state != DOWN || now_ - u.restart_at > 0x7fffffff)
        return false;
    for (const Unit &v : units_)
        if (&v != &u && alive(v.state))
            for (size_t m : u.members)
                if (std::find(v.members.begin(), v.members.end(), m) != v.members.end())
                    return false;
    return true;
}
