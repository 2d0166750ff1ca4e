/*
 * Runs extension agents in separate worker processes and keeps them going. On each turn, at most
 * about 50 ms after the last, the loop in run() reads the workers' lines, collects exits, checks
 * the heartbeats they share, lets loaded workers serve and starts those that are due. A Unit goes
 * from DOWN through STARTING and READY to SERVING, then back to DOWN after a failure or on to
 * GONE. What must outlive a worker, such as regions and failure times, is kept in Member, which
 * units refer to by index. A byte on the control pipe tells a worker to serve, and closing that
 * pipe tells it to stop.
 */
#include "supervisor.h"
#include "beats.h"
#include "oid.h"
#include "report.h"
#include "text.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

extern char **environ;

namespace {

const DWORD tick = 50;                 /* ms between looks at the workers */
// The longer wait also follows a worker that could not be started at all, which is counted against
// no agent.
const DWORD first_back_off = 1000, last_back_off = 30000;
const size_t most_failures = 5;
const DWORD failure_window = 600000;   /* 10 minutes */
/* A serving loop turns at least once a second (the AgentX ping): one that has
 * not for this long, with no call under way, serves no more. */
const DWORD deaf_after = 5000;

/* An agent as the supervisor knows it. */
struct Member
{
    std::string path;
    std::vector<Oid> regions;
    // It stays true over restarts, so only an agent's first load holds back the other workers in
    // let_serve.
    bool known;      /* its regions were told */
    bool lost;       /* it could not be loaded or started: not tried again */
    bool disabled;   /* it failed too often */
    // GetTickCount times, oldest first; fail() drops those older than failure_window.
    std::deque<DWORD> failures;
};

enum State
{
    DOWN,       /* to be started at restart_at */
    STARTING,   /* loading its agents */
    READY,      /* its regions told, waiting for the word to serve */
    SERVING,
    CLOSING,    /* told to stop: its exit is expected */
    KILLED,     /* ended by the supervisor, to be started again */
    GONE        /* not to be started again */
};

/* A worker and the agents it serves, in load order. */
struct Unit
{
    // Indexes into members_. A merged unit shares them with the units it replaces until those have
    // ended, which is why startable() looks for common members.
    std::vector<size_t> members;
    // The worker numbers its agents by their place in this list, not in members, from which lost
    // and disabled agents may have been left out.
    std::vector<size_t> running;   /* the worker's list, as it was started */
    State state;
    bool retired;                  /* its agents went to another worker: never started again */
    // restart_at counts while the unit is DOWN; since is when the worker was started or, later,
    // when it was told to stop.
    DWORD restart_at, since;
    pid_t pid;
    HANDLE process;                /* for its exit status, which Unix cuts to 8 bits */
    int control, status;           /* pipes: its stdin, and its lines */
    // Mapped from start() until release(). Unit has no destructor, so units_ may copy units as it
    // grows, but the pipes, handle and mapping are given back only by release().
    Beats *beats;
    size_t beats_length;
    // Bytes read from the status pipe that do not yet make a whole line.
    std::string input;
    std::vector<uint64_t> seen;    /* each slot as last seen, and since when */
    std::vector<DWORD> seen_at;
    // The worker's loop count as last seen; loop_at is when that count or slot 0 last changed.
    uint64_t loop_seen;
    DWORD loop_at;
};

volatile sig_atomic_t stop_asked;
// A signal that comes after the loop has looked at stop_asked but before it polls leaves a byte
// here, so the poll returns at once instead of sleeping through it.
int wake[2] = { -1, -1 };

void on_stop(int)
{
    stop_asked = 1;
    if (write(wake[1], "", 1) < 0)
        return;   /* full: the loop wakes anyway */
}

bool catch_stop_signals()
{
    struct sigaction action;
    // Both ends are non-blocking: the handler must not hang on a full pipe, and wait() reads until
    // nothing is left. O_CLOEXEC keeps the pipe out of the workers.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK))
        return false;
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    // With SIGPIPE ignored, writing to a worker that has already died fails with an error instead
    // of ending the supervisor.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

bool live(const Member &m)
{
    return !m.lost && !m.disabled;
}

// True for KILLED too: the process still has to be collected by waitpid, and until then its agents
// must not be started elsewhere.
bool alive(State s)
{
    return s != DOWN && s != GONE;
}

std::string status_text(DWORD code)
{
    // Codes with the top bit set are how Windows exceptions usually appear, and are easier to
    // recognise in hexadecimal.
    return code >= 0x80000000 ? hex_of(code) : std::to_string(code);
}

bool overlap(const Member &a, const Member &b)
{
    for (const Oid &x : a.regions)
        for (const Oid &y : b.regions)
            if (oid_within(x, y) || oid_within(y, x))
                return true;
    return false;
}

class Supervisor
{
public:
    explicit Supervisor(const Options &options) : options_(options) {}
    int run();

private:
    bool find_program();
    void start(Unit &u);
    void read_lines(Unit &u);
    void take_line(Unit &u, const std::string &line);
    void check_exit(Unit &u);
    void ended(Unit &u, DWORD code, int signal);
    void check_beats(Unit &u);
    void kill_worker(Unit &u);
    void fail(Unit &u, const std::vector<size_t> &named, const std::string &what);
    void close_worker(Unit &u);
    void release(Unit &u);
    void let_serve();
    bool startable(const Unit &u) const;
    void stop_all();
    void wait(DWORD milliseconds);

    // Held by reference, so the options must outlive the supervisor.
    const Options &options_;
    std::string loader_, image_;
    std::vector<Member> members_;
    std::vector<Unit> units_;
    bool stopping_ = false;
    // now_ is read once at the top of each turn, so all the timing within a turn uses the same
    // moment.
    DWORD now_ = 0, stop_at_ = 0;
};

/* Its own program, run as it was: Wine's loader and this Winelib module. */
bool Supervisor::find_program()
{
    const char *loader = getenv("WINELOADER");
    Dl_info info;
    // dladdr on a function of this module yields the path the module was loaded from; realpath
    // makes it absolute and free of symbolic links.
    if (!loader || !dladdr(reinterpret_cast<void *>(&supervise), &info) || !info.dli_fname)
        return false;
    char *real = realpath(info.dli_fname, NULL);
    if (!real)
        return false;
    loader_ = loader;
    image_ = real;
    free(real);
    return true;
}

Unit new_unit(const std::vector<size_t> &members, DWORD at)
{
    // Value-initialised, so the pointers are null and the flags false. The descriptors need -1,
    // because 0 is a valid one that release() would close.
    Unit u = Unit();
    u.members = members;
    u.state = DOWN;
    u.restart_at = at;
    u.pid = -1;
    u.control = u.status = -1;
    return u;
}

/* The worker, with its agents on its command line, stdin the control pipe,
 * and its lines and heartbeat on the descriptors beats.h names. */
void Supervisor::start(Unit &u)
{
    // Chosen afresh at each start, so agents lost or disabled since the last run are left out.
    u.running.clear();
    for (size_t m : u.members)
        if (live(members_[m]))
            u.running.push_back(m);
    if (u.running.empty())
    {
        u.state = GONE;
        return;
    }
    int control[2], status[2];
    u.beats_length = beats_size(u.running.size());
    // The memory has no name in the file system; the worker reaches it through the descriptor it
    // inherits, and it lasts as long as a descriptor or mapping does.
    int shared = memfd_create("agenthost-beats", MFD_CLOEXEC);
    void *view = shared < 0 || ftruncate(shared, static_cast<off_t>(u.beats_length)) ? MAP_FAILED
        : mmap(NULL, u.beats_length, PROT_READ | PROT_WRITE, MAP_SHARED, shared, 0);
    if (view == MAP_FAILED || pipe2(control, O_CLOEXEC))
    {
        report("cannot start a worker: " + std::string(strerror(errno)));
        u.restart_at = now_ + last_back_off;
        return;
    }
    // The status pipe is non-blocking so that read_lines can empty it and go on. O_CLOEXEC on both
    // pipes keeps one worker from inheriting another's ends: a stray copy of a control pipe's
    // writing end would keep its worker from seeing end of file when told to stop.
    if (pipe2(status, O_CLOEXEC | O_NONBLOCK))
    {
        close(control[0]);
        close(control[1]);
        report("cannot start a worker: " + std::string(strerror(errno)));
        u.restart_at = now_ + last_back_off;
        return;
    }
    u.beats = static_cast<Beats *>(view);
    // One slot more than there are agents: check_beats treats slot 0 as the serving loop's.
    u.beats->slots = static_cast<LONG>(u.running.size() + 1);

    std::vector<std::string> args = { loader_, image_, "--worker", "--deadline",
                                      std::to_string(options_.deadline) };
    if (!options_.socket.empty())
        args.insert(args.end(), { "--agentx", options_.socket });
    if (!options_.log.empty())
        args.insert(args.end(), { "--log", options_.log });
    for (size_t m : u.running)
        args.insert(args.end(), { "--agent", members_[m].path });
    // These pointers lead into the strings of args, which must not change until the spawn is done.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(NULL);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A descriptor made by dup2 does not carry close-on-exec, so just these three pass to the
    // worker.
    posix_spawn_file_actions_adddup2(&actions, control[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, status[1], worker_status_fd);
    posix_spawn_file_actions_adddup2(&actions, shared, worker_beats_fd);
    int failed = posix_spawn(&u.pid, loader_.c_str(), &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The worker's ends are closed here, whether or not the spawn succeeded. If status[1] stayed
    // open, read_lines would not see end of file when the worker exits.
    close(control[0]);
    close(status[1]);
    close(shared);
    u.control = control[1];
    u.status = status[0];
    u.state = STARTING;
    u.since = now_;
    // The clocks start now, so a call that hangs while the agents are loading is also held to the
    // deadline.
    u.seen.assign(u.running.size() + 1, 0);
    u.seen_at.assign(u.running.size() + 1, now_);
    u.input.clear();
    if (!failed)
        return;
    report("cannot start a worker: " + std::string(strerror(failed)));
    // Gives back the pipes and the mapping, and resets pid, which a failed spawn may leave
    // undefined.
    release(u);
    u.state = DOWN;
    u.restart_at = now_ + last_back_off;
}

// May be called on a unit that is only partly set up: each resource is tested first and reset
// afterwards, so none is given back twice.
void Supervisor::release(Unit &u)
{
    if (u.control >= 0)
        close(u.control);
    if (u.status >= 0)
        close(u.status);
    if (u.process)
        CloseHandle(u.process);
    if (u.beats)
        munmap(u.beats, u.beats_length);
    u.control = u.status = -1;
    u.process = NULL;
    u.beats = NULL;
    u.pid = -1;
}

void Supervisor::read_lines(Unit &u)
{
    char buffer[4096];
    ssize_t n;
    while (u.status >= 0 && (n = read(u.status, buffer, sizeof(buffer))) != 0)
    {
        if (n < 0)
            return;   /* nothing more for now */
        u.input.append(buffer, static_cast<size_t>(n));
        size_t end;
        // One read may bring several lines or part of one; what follows the last newline waits in
        // input for the next read.
        while ((end = u.input.find('\n')) != std::string::npos)
        {
            std::string line = u.input.substr(0, end);
            u.input.erase(0, end + 1);
            take_line(u, line);
        }
    }
    if (u.status >= 0)
    {
        close(u.status);   /* its end: the worker told all it tells */
        u.status = -1;
    }
}

/* "pid N", "agent I OID...", "lost I", "ready". */
void Supervisor::take_line(Unit &u, const std::string &line)
{
    size_t space = line.find(' ');
    std::string word = line.substr(0, space);
    char *end = NULL;
    // end stays null when the line has no space, which the test for "agent" and "lost" relies on.
    unsigned long number = space == std::string::npos ? 0 : strtoul(line.c_str() + space + 1, &end, 10);
    // The number is the Windows process id, which is not the Unix pid that posix_spawn gave; the
    // handle is what lets check_exit read the full exit code.
    if (word == "pid")
        u.process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                static_cast<DWORD>(number));
    else if ((word == "agent" || word == "lost") && end && number < u.running.size())
    {
        // If running holds 2 and 5, "agent 1 ..." is about members_[5]. The line replaces what was
        // known of the agent, so regions may change from one start to the next.
        Member &m = members_[u.running[number]];
        m.lost = word == "lost";
        m.known = true;
        m.regions.clear();
        for (const char *p = end; *p == ' ';)
        {
            const char *next = strchr(p + 1, ' ');
            size_t length = next ? static_cast<size_t>(next - p - 1) : strlen(p + 1);
            Oid oid;
            if (parse_oid(p + 1, length, oid))
                m.regions.push_back(oid);
            p = next ? next : p + 1 + length;
        }
    }
    else if (word == "ready" && u.state == STARTING)
    {
        bool any = false;
        for (size_t m : u.running)
            any = any || live(members_[m]);
        u.state = any ? READY : CLOSING;   /* with nothing to serve it ends by itself */
    }
}

void Supervisor::check_exit(Unit &u)
{
    int status;
    // WNOHANG returns at once while the worker still runs. A unit without a process has pid -1,
    // which waitpid would take to mean any child.
    if (u.pid < 0 || waitpid(u.pid, &status, WNOHANG) != u.pid)
        return;
    /* Wine gives a process that a signal ended the exit code 0. */
    DWORD code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 0;
    // waitpid gives 5 for an exit code of 0xC0000005, so the whole code is asked of Wine, which
    // may record the exit a little later. If that fails within 2 seconds, the 8-bit status is
    // used.
    if (WIFEXITED(status) && u.process && WaitForSingleObject(u.process, 2000) == WAIT_OBJECT_0)
        GetExitCodeProcess(u.process, &code);
    // Lines the worker wrote just before it exited may still be in the pipe, and must be taken
    // before release() closes it.
    read_lines(u);
    ended(u, code, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

/* The worker exited, or a signal ended it: as asked, or a failure to report. */
void Supervisor::ended(Unit &u, DWORD code, int signal)
{
    State was = u.state;
    // Settled first as the outcome when nothing is left to report; fail() may turn GONE into DOWN
    // for a worker that is to be restarted.
    u.state = was == KILLED && !stopping_ && !u.retired ? DOWN : GONE;
    // A killed worker's failure was counted when it was killed, so counting it here would double
    // it. A worker closed to be merged may exit in any way, but during a stop only status 0 counts
    // as a proper end.
    if (was == KILLED || (was == CLOSING && (!stopping_ || (!code && !signal))))
    {
        release(u);
        return;
    }
    std::vector<size_t> named;
    std::string what;
    const Beats &b = *u.beats;
    // The worker's own account is used only if it agrees with the exit code and its numbers are in
    // range, as they index running and entry_names. A negative fault_agent becomes a huge size_t
    // and fails the test.
    if (code == worker_faulted && b.verdict == static_cast<LONG>(worker_faulted)
        && static_cast<size_t>(b.fault_agent) < u.running.size() && b.fault_entry > IDLE
        && b.fault_entry < ENTRIES)
    {
        named.push_back(u.running[static_cast<size_t>(b.fault_agent)]);
        what = std::string(entry_names[b.fault_entry])
               + (b.unreadable ? " handed back a pointer that cannot be read (exception "
                                     + hex_of(b.fault_code) + ")"
                               : " raised exception " + hex_of(b.fault_code));
    }
    else
    {
        /* The agent whose call was under way, else each of its agents. */
        for (LONG s = 0; s < b.slots; s++)
            if (entry_of(b.slot[s]) != IDLE && agent_of(b.slot[s]) < u.running.size())
                named.push_back(u.running[agent_of(b.slot[s])]);
        // An agent may be found in more than one slot, but one exit counts as one failure for it.
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        if (named.empty())
            for (size_t m : u.running)
                if (live(members_[m]))
                    named.push_back(m);
        what = signal ? "its worker was ended by signal " + std::to_string(signal)
                      : "its worker exited with status " + status_text(code);
    }
    // From here b refers to memory that is no longer mapped; what and named were filled in before
    // this for that reason.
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
        // The unsigned difference stays right when GetTickCount wraps to 0. The deque cannot run
        // empty, since the time just added has difference 0.
        while (now_ - f.front() > failure_window)
            f.pop_front();
        if (f.size() >= most_failures)
            members_[m].disabled = true;
        else
            worst = std::max(worst, f.size());
    }
    bool restarts = !stopping_ && std::any_of(u.members.begin(), u.members.end(),
                                              [this](size_t m) { return live(members_[m]); });
    // The wait doubles with the failures in the window of the worst agent that is not disabled: 1,
    // 2, 3 and 4 failures give 1000, 2000, 4000 and 8000 ms. If all those named are disabled,
    // worst is 0 and the wait is 1000 ms for the agents that remain.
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
    // A killed worker has not been collected yet, so it stays KILLED; ended() moves it on, with
    // restart_at already set here.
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
    // Time is counted from the look at which a value was first seen, so a call may run slightly
    // past the deadline before it is noticed.
    for (size_t s = 0; s < u.seen.size(); s++)
    {
        uint64_t state = b.slot[s];
        if (state != u.seen[s])
        {
            u.seen[s] = state;
            u.seen_at[s] = now_;
            // A call starting or ending in slot 0 proves that the loop is turning, so a long call
            // there is not followed at once by a verdict of deafness.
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
        // The worker is now KILLED, and one failure is enough: another overdue slot must not count
        // a second.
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
        std::vector<size_t> named;
        for (size_t m : u.running)
            if (live(members_[m]))
                named.push_back(m);
        fail(u, named, "its worker stopped serving");
    }
}

/* Stdin's end tells the worker to close its agents and exit. */
void Supervisor::close_worker(Unit &u)
{
    // There is no process to wait for, so the unit is finished at once.
    if (u.state == DOWN)
    {
        u.state = GONE;
        return;
    }
    if (u.control >= 0)
        close(u.control);
    u.control = -1;
    // KILLED is kept, so that ended() still knows the failure has been reported.
    if (u.state != KILLED && alive(u.state))
        u.state = CLOSING;
    u.since = now_;
}

/*
 * A worker that told its regions serves once no other is still loading for
 * the first time; one whose agents' regions overlap another worker's is
 * closed with it, and one worker for all their agents takes their place.
 */
void Supervisor::let_serve()
{
    // Overlaps can be judged only when the regions are known. Agents seen before do not hold the
    // others up when their worker restarts.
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
            // Units that are DOWN or CLOSING count as well: a worker waiting out its back-off will
            // want its regions again.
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
            // If the byte cannot be written, the unit stays READY and is tried again on the next
            // turn, unless its exit is collected first.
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
        // An agent may have come from more than one unit, but must be loaded once in the new
        // worker. Sorting also restores load order.
        together.erase(std::unique(together.begin(), together.end()), together.end());
        // Kept aside until the loop is over, since adding to units_ there could move the units and
        // would bring new ones into the comparison.
        added.push_back(new_unit(together, now_));
    }
    units_.insert(units_.end(), added.begin(), added.end());
}

/* Due, and none of its agents still in a worker that is ending. */
bool Supervisor::startable(const Unit &u) const
{
    // A time still ahead gives a huge unsigned difference: with restart_at 1000 ms away it is 2^32
    // - 1000, above 0x7fffffff, so the unit is not due. This also holds when the tick count wraps.
    if (u.state != DOWN || now_ - u.restart_at > 0x7fffffff)
        return false;
    for (const Unit &v : units_)
        if (&v != &u && alive(v.state))
            for (size_t m : u.members)
                if (std::find(v.members.begin(), v.members.end(), m) != v.members.end())
                    return false;
    return true;
}

void Supervisor::stop_all()
{
    stopping_ = true;
    stop_at_ = now_;
    for (Unit &u : units_)
        close_worker(u);
}

void Supervisor::wait(DWORD milliseconds)
{
    std::vector<pollfd> fds(1, pollfd{ wake[0], POLLIN, 0 });
    for (const Unit &u : units_)
        if (u.status >= 0)
            fds.push_back(pollfd{ u.status, POLLIN, 0 });
    // Returns early when a worker writes a line, closes its status pipe or a stop signal comes;
    // otherwise the timeout brings the next look at the heartbeats.
    poll(fds.data(), fds.size(), static_cast<int>(milliseconds));
    char drained[64];
    while (read(wake[0], drained, sizeof(drained)) > 0)
        ;
}

int Supervisor::run()
{
    if (!find_program() || !catch_stop_signals())
    {
        report("cannot find its own program to start workers with");
        return 1;
    }
    now_ = GetTickCount();
    for (size_t i = 0; i < options_.paths.size(); i++)
    {
        members_.push_back(Member{ options_.paths[i], {}, false, false, false, {} });
        // Each agent begins in a worker of its own, due at once; let_serve later joins those whose
        // regions overlap.
        units_.push_back(new_unit(std::vector<size_t>(1, i), now_));
    }
    for (;;)
    {
        now_ = GetTickCount();
        if (stop_asked && !stopping_)
            stop_all();
        for (Unit &u : units_)
        {
            read_lines(u);
            check_exit(u);
            // In these states the heartbeat is mapped. KILLED is left out so that a worker not yet
            // collected is not failed again.
            if (u.state == STARTING || u.state == READY || u.state == SERVING || u.state == CLOSING)
                check_beats(u);
            if (stopping_ && u.state == CLOSING
                && now_ - u.since > stop_bound(options_.deadline, u.running.size()))
            {
                for (size_t m : u.running)
                    report(members_[m].path + ": its worker did not end within "
                           + std::to_string(stop_bound(options_.deadline, u.running.size()))
                           + " ms of the stop; it is ended");
                kill_worker(u);
            }
        }
        // During a stop no worker is started or told to serve, so the number alive can only fall.
        if (!stopping_)
        {
            let_serve();
            for (Unit &u : units_)
                if (startable(u))
                    start(u);
        }
        bool any_alive = std::any_of(units_.begin(), units_.end(),
                                     [](const Unit &u) { return alive(u.state); });
        if (stopping_ && !any_alive)
            return 0;
        // Agents waiting out a back-off or disabled do not end the supervisor; it gives up only if
        // none could be loaded. With no paths given, this holds on the first turn.
        if (!any_alive && std::all_of(members_.begin(), members_.end(),
                                      [](const Member &m) { return m.lost; }))
        {
            report("no extension agent to serve");
            return 1;
        }
        wait(tick);
    }
}

}

int supervise(const Options &options)
{
    Supervisor supervisor(options);
    return supervisor.run();
}
