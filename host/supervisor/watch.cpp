/*
 * The watch on each worker from outside: its exit, a call past the deadline
 * or a serving loop that stopped turning in its heartbeat, and the rule on
 * failures: the back-off before its restart, and the agent that failed too
 * often disabled.
 */
#include "supervisor/units.h"
#include "common/log.h"
#include "common/text.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

static const size_t most_failures = 5;
static const DWORD failure_window = 600000;   /* 10 minutes */
/* A serving loop turns at least once a second (the AgentX ping): one that has
 * not for this long, with no call under way, serves no more. */
static const DWORD deaf_after = 5000;

static std::string status_text(DWORD code)
{
    return code >= 0x80000000 ? hex_of(code) : std::to_string(code);
}

void Supervisor::check_exit(Unit &u)
{
    int status;
    if (u.pid < 0 || waitpid(u.pid, &status, WNOHANG) != u.pid)
        return;
    /* Wine gives a process that a signal ended the exit code 0. */
    DWORD code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 0;
    if (WIFEXITED(status) && u.process && WaitForSingleObject(u.process, 2000) == WAIT_OBJECT_0)
        GetExitCodeProcess(u.process, &code);
    read_lines(u);
    ended(u, code, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

/* The worker exited, or a signal ended it: as asked, or a failure to report. */
void Supervisor::ended(Unit &u, DWORD code, int signal)
{
    State was = u.state;
    u.state = was == KILLED && !stopping_ && !u.retired ? DOWN : GONE;
    /* A stop sent to the whole group reaches a worker still in Wine's start,
     * before it ignores the signal and before it loads any agent: a stop too. */
    bool stopped_with_group = stopping_ && (signal == SIGTERM || signal == SIGINT);
    if (was == KILLED || stopped_with_group
        || (was == CLOSING && (!stopping_ || (!code && !signal))))
    {
        release(u);
        return;
    }
    std::vector<size_t> named;
    std::string what;
    const Beats &b = *u.beats;
    if (code == worker_faulted && b.verdict == static_cast<LONG>(worker_faulted)
        && static_cast<size_t>(b.fault_agent) < u.running.size() && b.fault_entry > IDLE
        && b.fault_entry < ENTRIES)
    {
        named.push_back(u.running[static_cast<size_t>(b.fault_agent)]);
        what = std::string(entry_names[b.fault_entry]) + " " + fault_text(b.fault_code, b.unreadable);
    }
    else
    {
        /* The agent whose call was under way, else each of its agents. */
        for (size_t s = 0; s < u.seen.size(); s++)   /* not b.slots: the worker can write it */
            if (entry_of(b.slot[s]) != IDLE && agent_of(b.slot[s]) < u.running.size())
                named.push_back(u.running[agent_of(b.slot[s])]);
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        if (named.empty())
            named = live_of(members_, u.running);
        what = signal ? "its worker was ended by signal " + std::to_string(signal)
                      : "its worker exited with status " + status_text(code);
    }
    release(u);
    fail(u, named, what);
}

/*
 * Counts the failure for each agent named, reports it, disables one that
 * failed too often, and sets the worker's restart after the back-off.
 */
void Supervisor::fail(Unit &u, const std::vector<size_t> &named, const std::string &what)
{
    size_t worst = 0;
    for (size_t m : named)
    {
        std::deque<DWORD> &f = members_[m].failures;
        f.push_back(now_);
        while (now_ - f.front() > failure_window)
            f.pop_front();
        if (f.size() >= most_failures)
            members_[m].disabled = true;
        else
            worst = std::max(worst, f.size());
    }
    bool restarts = !stopping_ && std::any_of(u.members.begin(), u.members.end(),
                                              [this](size_t m) { return live(members_[m]); });
    DWORD back_off = std::min(last_back_off, first_back_off << (worst ? worst - 1 : 0));
    for (size_t m : named)
    {
        const Member &member = members_[m];
        report(member.path + ": " + what
               + (restarts && !member.disabled
                      ? "; its worker is restarted in " + std::to_string(back_off / 1000) + " s" : ""));
        if (member.disabled)
            report(member.path + ": failed " + std::to_string(most_failures)
                   + " times within 10 minutes; it is disabled");
    }
    u.restart_at = now_ + back_off;
    if (u.state != KILLED)
        u.state = restarts ? DOWN : GONE;
}

void Supervisor::kill_worker(Unit &u)
{
    kill(u.pid, SIGKILL);
    u.state = KILLED;
}

/* A call past the deadline, or a serving loop that stopped turning. */
void Supervisor::check_beats(Unit &u)
{
    const Beats &b = *u.beats;
    for (size_t s = 0; s < u.seen.size(); s++)
    {
        uint64_t state = b.slot[s];
        if (state != u.seen[s])
        {
            u.seen[s] = state;
            u.seen_at[s] = now_;
            if (!s)
                u.loop_at = now_;
            continue;
        }
        if (entry_of(state) == IDLE || now_ - u.seen_at[s] <= options_.deadline
            || agent_of(state) >= u.running.size())
            continue;
        kill_worker(u);
        fail(u, std::vector<size_t>(1, u.running[agent_of(state)]),
             std::string(entry_names[entry_of(state)]) + " did not return within "
                 + std::to_string(options_.deadline) + " ms");
        return;
    }
    if (u.state != SERVING)
        return;
    if (b.loop != u.loop_seen)
    {
        u.loop_seen = b.loop;
        u.loop_at = now_;
    }
    else if (entry_of(b.slot[0]) == IDLE && now_ - u.loop_at > deaf_after)
    {
        kill_worker(u);
        fail(u, live_of(members_, u.running), "its worker stopped serving");
    }
}
