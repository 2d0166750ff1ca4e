/*
 * The supervisor's loop: at each tick it reads each worker's lines, looks at
 * its exit and its heartbeat, lets the ready workers serve or merges those
 * whose agents overlap, and starts the units that are due; on a stop it
 * tells every worker to end, and exits once all have.
 */
#include "supervisor/supervisor.h"
#include "supervisor/failures.h"
#include "supervisor/grouping.h"
#include "supervisor/lines.h"
#include "supervisor/stop.h"
#include "common/log.h"

#include <algorithm>
#include <cstring>

namespace {

// Units name their agents by index into members_, which run fills once and nothing reorders.
// units_ only grows: a merged unit stays in it, retired. now_ is read once a tick, so that tick's
// checks all measure from the same moment, and its unsigned differences stay right when
// GetTickCount wraps. options_ is a reference and must outlive the supervisor.
class Supervisor
{
public:
    explicit Supervisor(const Options &options) : options_(options) {}
    int run();

private:
    void look_at(Unit &u);
    void start(Unit &u);
    void read_lines(Unit &u);
    void take(Unit &u, const Line &line);
    void let_serve();
    void close_unit(Unit &u);
    void kill_unit(Unit &u);
    void check_exit(Unit &u);
    void check_beats(Unit &u);
    void check_memory(Unit &u);
    void check_closing(Unit &u);
    void note_late();
    void retry_disabled();

    const Options &options_;
    std::string loader_, image_;
    std::vector<Member> members_;
    std::vector<Unit> units_;
    bool stopping_ = false;
    DWORD now_ = 0;
};

}

/* The worker, with its agents on its command line. */
void Supervisor::start(Unit &u)
{
    // A snapshot of the agents live now: the worker's lines and heartbeat name an agent by its
    // place in this list, not by its index in members_. With members 3, 5 and 8 and 5 disabled,
    // place 1 is member 8.
    u.running = live_of(members_, u.members);
    if (u.running.empty())
    {
        change_state(u, GONE);
        return;
    }
    std::vector<std::string> paths;
    for (size_t m : u.running)
        paths.push_back(members_[m].path);
    int failed = spawn_worker(u.worker, worker_arguments(loader_, image_, options_, paths),
                              u.running.size(), now_);
    if (failed)
    {
        report("cannot start a worker: " + std::string(strerror(failed)));
        // The unit stays DOWN, so it comes due again at restart_at.
        u.restart_at = now_ + limits.spawn_retry;
        return;
    }
    change_state(u, STARTING);
    u.since = now_;
}

void Supervisor::read_lines(Unit &u)
{
    std::vector<std::string> lines;
    read_worker(u.worker, lines);
    Line line;
    for (const std::string &text : lines)
        if (parse_line(text, line))
            take(u, line);
}

void Supervisor::take(Unit &u, const Line &line)
{
    /* The worker's first line; another, which agent code could write, is not taken. */
    if (line.word == PID_LINE && u.worker.process)
        return;
    if (line.word == PID_LINE)
    {
        // Kept for reap_worker, which reads the whole 32-bit exit code through it.
        u.worker.process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       line.number);
        return;
    }
    if (line.word == READY_LINE)
    {
        /* with nothing to serve it ends by itself */
        if (u.state == STARTING)
            change_state(u, live_of(members_, u.running).empty() ? CLOSING : READY);
        return;
    }
    // A worker's number is checked before it is used as a place: with two agents running, 0 and 1
    // are taken and 2 is dropped.
    if (line.number >= u.running.size())
        return;
    Member &m = members_[u.running[line.number]];
    // A lost agent counts as known too, so note_late does not name it as one still awaited.
    m.lost = line.word == LOST_LINE;
    m.known = true;
    m.regions = line.regions;
}

/* A first start that takes too long holds up the others' go to serve no more. */
void Supervisor::note_late()
{
    for (Unit &u : units_)
    {
        // The late flag makes this a single report for each unit, however many ticks its start
        // goes on.
        if (u.state != STARTING || u.late || now_ - u.since <= limits.late_after)
            continue;
        u.late = true;
        for (size_t m : u.running)
            if (!members_[m].known)
                report(members_[m].path + ": its worker has not told its regions within "
                       + std::to_string(limits.late_after) + " ms; the others serve without it");
    }
}

void Supervisor::let_serve()
{
    // Comes first, so that group already sees the units marked late at this tick.
    note_late();
    std::vector<size_t> serve;
    std::vector<Merge> merges;
    group(members_, units_, serve, merges);
    // The loop's quiet is counted from the go to serve: a worker that waited five seconds in READY
    // for the others is not taken for one whose loop has stopped.
    for (size_t i : serve)
        if (tell_serve(units_[i].worker) && change_state(units_[i], SERVING))
            units_[i].worker.seen.loop_at = now_;
    // The merged agents leave their old units, which are closed and retired, for one new unit that
    // is DOWN and due at once. Merges name units by index because push_back may move units_, which
    // would leave a reference dangling.
    for (const Merge &merge : merges)
    {
        for (size_t j : merge.units)
        {
            close_unit(units_[j]);
            units_[j].retired = true;
        }
        units_.push_back(new_unit(merge.members, now_));
    }
}

void Supervisor::close_unit(Unit &u)
{
    // A DOWN unit has no worker whose exit could move it on, so it goes straight to GONE.
    if (u.state == DOWN)
    {
        change_state(u, GONE);
        return;
    }
    tell_stop(u.worker);
    if (alive(u.state) && u.state != CLOSING && u.state != KILLED)
        change_state(u, CLOSING);
    // Set even for a unit that was CLOSING already, so a stop of the host gives its worker the
    // full bound again.
    u.since = now_;
}

void Supervisor::kill_unit(Unit &u)
{
    // The unit stays alive as KILLED until check_exit reaps the worker; that state tells
    // end_failed that the end was the supervisor's own doing.
    kill_worker(u.worker);
    change_state(u, KILLED);
}

/* An end that was not asked for is a failure of the agent whose call was
 * under way, else of each of the worker's agents. */
void Supervisor::check_exit(Unit &u)
{
    DWORD code;
    int signal;
    if (!reap_worker(u.worker, code, signal))
        return;
    read_lines(u);   /* its last "ready" may close it */
    End end = { code, signal, u.state == CLOSING, u.state == KILLED, stopping_, options_.deadline };
    std::vector<size_t> places, named;
    std::string what;
    bool failed = end_failed(end, *u.worker.beats, u.running.size(), places, what);
    // Must follow end_failed, which still reads the heartbeat that this unmaps.
    release_worker(u.worker);
    bool again = !stopping_ && !u.retired;
    if (!failed)
    {
        if (u.restart)
            u.restart_at = now_;
        // Ends that were no failure: a killed worker, or one closed for a retry, goes DOWN to
        // start again; one that closed for good goes GONE, as does any end during a stop or of a
        // retired unit.
        change_state(u, (end.killed || u.restart) && again ? DOWN : GONE);
        u.restart = false;
        return;
    }
    // end_failed names places in the worker's list; fail wants indexes into members_.
    for (size_t p : places)
        named.push_back(u.running[p]);
    if (named.empty())
        named = live_of(members_, u.running);
    u.restart = false;
    // fail stands before "again" so that the failure is recorded even when the unit will not be
    // started again.
    change_state(u, fail(members_, u, named, what, now_, stopping_) && again ? DOWN : GONE);
}

void Supervisor::check_beats(Unit &u)
{
    Deadlines deadlines = { options_.deadline, options_.init_deadline };
    // A READY or CLOSING worker is held to its calls' deadlines alone, since its serving loop need
    // not turn.
    Watching watching = u.state == STARTING ? START : u.state == SERVING ? LOOP : CALLS;
    Look l = look(u.worker.seen, *u.worker.beats, u.running.size(), watching, now_, deadlines,
                  limits);
    if (l.sight == WELL)
        return;
    // Killed before the failure is recorded: check_exit then finds the unit KILLED and does not
    // count the same failure a second time.
    kill_unit(u);
    /* ended: its restart waits for its end */
    if (l.sight == OVERDUE)
        fail(members_, u, std::vector<size_t>(1, u.running[l.agent]),
             std::string(entry_names[l.entry]) + " did not return within "
                 + std::to_string(deadlines.of(l.entry)) + " ms",
             now_, stopping_);
    else
        fail(members_, u, live_of(members_, u.running),
             l.sight == DEAF ? std::string("its worker stopped serving")
                             : "its worker stalled starting, outside any call, for "
                                   + std::to_string(limits.start_quiet) + " ms",
             now_, stopping_);
}

/* Its resident memory, looked at each tick: one read of a small /proc file. */
void Supervisor::check_memory(Unit &u)
{
    uint64_t resident = resident_bytes(u.worker);
    if (!over_memory(resident, options_.memory_limit))
        return;
    // The shift in the report turns bytes into MB: 536870912 >> 20 is 512.
    kill_unit(u);
    fail(members_, u, live_of(members_, u.running),
         "its worker grew to " + std::to_string(resident >> 20) + " MB, past the bound of "
             + std::to_string(options_.memory_limit) + " MB",
         now_, stopping_);
}

/* A worker told to close that has not ended within the stop's bound is ended. */
void Supervisor::check_closing(Unit &u)
{
    DWORD bound = limits.stop_within(options_.deadline, u.running.size());
    if (u.state != CLOSING || now_ - u.since <= bound)
        return;
    for (size_t m : u.running)
        report(members_[m].path + ": its worker did not end within " + std::to_string(bound)
               + (stopping_ ? " ms of the stop" : " ms of being told to close") + "; it is ended");
    // The unit is KILLED from here on, so the next tick does not report it again.
    kill_unit(u);
}

/* A disabled agent whose time is up is tried again, once, in its unit's worker. */
void Supervisor::retry_disabled()
{
    for (size_t m = 0; m < members_.size(); m++)
    {
        Member &member = members_[m];
        if (member.trial && now_ - member.tried_at > limits.failure_window)
        {
            member.trial = false;   /* it held: a fresh start */
            member.disables = 0;
        }
        DWORD span = disabled_for(member.disables, limits);
        if (!member.disabled || now_ - member.disabled_at < span)
            continue;
        member.disabled = false;
        member.trial = true;
        member.tried_at = now_;
        // Failures from before the disable must not count against the new trial.
        member.failures.clear();
        // The span is in milliseconds: 600000 is told as 10 minutes.
        report(member.path + ": disabled " + std::to_string(span / 60000)
               + " minutes ago; it is tried again");
        for (Unit &u : units_)
        {
            // A merged agent is still listed in its retired unit; the one that serves it now is
            // wanted.
            if (u.retired || std::find(u.members.begin(), u.members.end(), m) == u.members.end())
                continue;
            if (u.state == GONE && change_state(u, DOWN))
                u.restart_at = now_;
            else if (alive(u.state) && u.state != CLOSING && u.state != KILLED)
            {
                // A running worker's agents are fixed by its command line, so it has to close and
                // start again to take this one in. The restart flag makes check_exit send the unit
                // to DOWN, and start then lists the agent, now live. A unit that is DOWN or KILLED
                // needs no nudge: its next start lists the agent anyway.
                close_unit(u);
                u.restart = true;
            }
        }
    }
}

void Supervisor::look_at(Unit &u)
{
    // Lines come first, so the later checks judge the newest state. The exit comes before the
    // heartbeat because a reaped worker's heartbeat is unmapped. Any check may end the worker,
    // hence the state is tested again before the next.
    read_lines(u);
    check_exit(u);
    if (alive(u.state) && u.state != KILLED)
        check_beats(u);
    if (alive(u.state) && u.state != KILLED)
        check_memory(u);
    check_closing(u);
}

int Supervisor::run()
{
    if (!find_program(loader_, image_) || !catch_stop_signals())
    {
        report("cannot find its own program to start workers with");
        return 1;
    }
    now_ = GetTickCount();
    for (size_t i = 0; i < options_.paths.size(); i++)
    {
        // Each agent starts in a unit of its own, with the index of its path; overlaps are known
        // only once workers have told their regions.
        members_.push_back(Member{ options_.paths[i], {}, false, false, false, {} });
        units_.push_back(new_unit(std::vector<size_t>(1, i), now_));
    }
    for (;;)
    {
        now_ = GetTickCount();
        if (stop_asked() && !stopping_)
        {
            stopping_ = true;
            // Units without a worker are GONE at once; the others keep the loop running until
            // their workers are reaped.
            for (Unit &u : units_)
                close_unit(u);
        }
        for (Unit &u : units_)
            look_at(u);
        if (!stopping_)
        {
            retry_disabled();
            let_serve();
            // Runs after the retries and merges, so a unit that either has just made due can start
            // in this same tick.
            for (size_t i = 0; i < units_.size(); i++)
                if (startable(units_, i, now_))
                    start(units_[i]);
        }
        bool any_alive = std::any_of(units_.begin(), units_.end(),
                                     [](const Unit &u) { return alive(u.state); });
        if (stopping_ && !any_alive)
            return 0;
        // A disabled agent is not lost, so the loop goes on until its retry. An empty list of
        // agents passes this test at the first tick, and run returns 1.
        if (!any_alive && std::all_of(members_.begin(), members_.end(),
                                      [](const Member &m) { return m.lost; }))
        {
            report("no extension agent to serve");
            return 1;
        }
        std::vector<int> lines;
        // A status pipe that has ended is -1 and left out; polled at its end, it would wake the
        // loop without pause.
        for (const Unit &u : units_)
            if (u.worker.status >= 0)
                lines.push_back(u.worker.status);
        // The tick bounds the wait, because a hung worker writes no line to wake the loop.
        wait_for(lines, limits.tick);
    }
}

int supervise(const Options &options)
{
    Supervisor supervisor(options);
    return supervisor.run();
}
