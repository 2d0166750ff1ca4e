#include "supervisor/watch.h"
#include "common/text.h"

#include <signal.h>

#include <algorithm>

void watch_afresh(Seen &seen, size_t agents, DWORD now)
{
    seen.slot.assign(agents + 1, 0);
    seen.slot_at.assign(agents + 1, now);
    seen.loop = 0;
    seen.loop_at = now;
}

Look look(Seen &seen, const Beats &b, size_t agents, Watching watching, DWORD now,
          const Deadlines &deadlines, const Limits &l)
{
    for (size_t s = 0; s < seen.slot.size(); s++)   /* not b.slots: the worker can write it */
    {
        uint64_t state = b.slot[s];
        if (state != seen.slot[s])
        {
            seen.slot[s] = state;
            seen.slot_at[s] = now;
            if (!s)
                seen.loop_at = now;
            continue;
        }
        Entry entry = entry_of(state);
        if (entry != IDLE && now - seen.slot_at[s] > deadlines.bound(entry, s, l)
            && agent_of(state) < agents)
            return Look{ OVERDUE, agent_of(state), entry };
    }
    if (watching == START && entry_of(b.slot[0]) == IDLE && now - seen.slot_at[0] > l.start_quiet)
        return Look{ STALLED, 0, IDLE };
    if (watching != LOOP)
        return Look{ WELL, 0, IDLE };
    if (b.loop != seen.loop)
    {
        seen.loop = b.loop;
        seen.loop_at = now;
        return Look{ WELL, 0, IDLE };
    }
    if (stopped_serving(entry_of(b.slot[0]), now - seen.loop_at, l))
        return Look{ DEAF, 0, IDLE };
    return Look{ WELL, 0, IDLE };
}

static std::string status_text(DWORD code)
{
    return code >= 0x80000000 ? hex_of(code) : std::to_string(code);
}

bool end_failed(const End &e, const Beats &b, size_t agents, std::vector<size_t> &named,
                std::string &what)
{
    /* A stop sent to the whole group reaches a worker still in Wine's start,
     * before it ignores the signal and before it loads any agent: a stop too. */
    bool stopped_with_group = e.stopping && (e.signal == SIGTERM || e.signal == SIGINT);
    if (e.killed || stopped_with_group
        || (e.closing && (!e.stopping || (!e.code && !e.signal))))
        return false;
    named.clear();
    if (e.code == worker_faulted && b.verdict == static_cast<LONG>(worker_faulted)
        && static_cast<size_t>(b.fault_agent) < agents && b.fault_entry > IDLE
        && b.fault_entry < ENTRIES)
    {
        named.push_back(static_cast<size_t>(b.fault_agent));
        what = std::string(entry_names[b.fault_entry]) + " "
               + (b.overdue ? "did not return within " + std::to_string(e.deadline) + " ms"
                            : fault_text(b.fault_code, b.unreadable));
        return true;
    }
    /* The agent whose call was under way, else each of its agents. */
    for (size_t s = 0; s <= agents; s++)
        if (entry_of(b.slot[s]) != IDLE && agent_of(b.slot[s]) < agents)
            named.push_back(agent_of(b.slot[s]));
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    /* The supervisor's own kill is no failure: a signal came from elsewhere,
     * such as an out-of-memory killer. */
    what = e.signal ? "its worker was ended by signal " + std::to_string(e.signal)
                          + ", which the host did not send"
                    : "its worker exited with status " + status_text(e.code);
    return true;
}
