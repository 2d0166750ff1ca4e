#include "worker/worker.h"
#include "worker/agents.h"
#include "worker/clock.h"
#include "worker/serve.h"
#include "worker/traps.h"
#include "worker/walk.h"
#include "common/log.h"

#include <winternl.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

static DWORD stop_patience;
static Agents *loaded;

/* The agent whose module holds address, or count() where none does. */
static size_t agent_at(const void *address)
{
    HMODULE module;
    if (!address
        || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                                   | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(address), &module))
        return loaded->count();
    for (size_t i = 0; i < loaded->count(); i++)
        if (loaded->agent(i).module == module)
            return i;
    return loaded->count();
}

/* The agent whose code the thread was started in, or count() where none's. */
static size_t agent_of_thread()
{
    void *start = NULL;
    if (NtQueryInformationThread(GetCurrentThread(), ThreadQuerySetWin32StartAddress, &start,
                                 sizeof(start), NULL))
        return loaded->count();
    return agent_at(start);
}

/*
 * An exception outside the guard, in the host's code or on a thread of an
 * agent's own: the worker ends with its code as the exit status, with no
 * debugger started. Where it was raised in an agent's code, or on a thread
 * started in an agent's code (though raised in a DLL that it calls), the
 * agent is named in the heartbeat: the fault is its alone.
 */
static LONG WINAPI end_unhandled(EXCEPTION_POINTERS *pointers)
{
    const EXCEPTION_RECORD *record = pointers ? pointers->ExceptionRecord : NULL;
    if (!loaded || !record)
        return EXCEPTION_EXECUTE_HANDLER;
    size_t agent = agent_at(record->ExceptionAddress);
    if (agent == loaded->count())
        agent = agent_of_thread();
    if (agent < loaded->count())
        loaded->containment().end_now(agent, OWN_THREAD, Fault{ record->ExceptionCode, false });
    return EXCEPTION_EXECUTE_HANDLER;
}

void end_unhandled_exceptions()
{
    SetUnhandledExceptionFilter(end_unhandled);
}

static void tell(const std::string &line)
{
    std::string text = line + "\n";
    for (size_t done = 0; done < text.size();)
    {
        ssize_t n = write(worker_status_fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;   /* the supervisor is gone: stdin tells us too */
        done += static_cast<size_t>(n);
    }
}

/* The worker's process group is its own, with whatever its agents started:
 * the supervisor's end ends them all. */
static void on_supervisor_gone(int)
{
    kill(getpgrp() == getpid() ? 0 : getpid(), SIGKILL);
}

/*
 * Nothing of the worker outlives its supervisor, whatever its agents are
 * doing: the kernel tells it of the supervisor's end. Set before any
 * agent's code runs; false when the supervisor is gone already (its end of
 * stdin closed). The lines' pipe is not handed on to what the agents start.
 */
static bool end_with_supervisor()
{
    struct sigaction action = {};
    action.sa_handler = on_supervisor_gone;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGHUP, &action, NULL) || prctl(PR_SET_PDEATHSIG, SIGHUP)
        || fcntl(worker_status_fd, F_SETFD, FD_CLOEXEC))
        return false;
    pollfd in = { STDIN_FILENO, POLLIN, 0 };
    return !(poll(&in, 1, 0) == 1 && (in.revents & POLLHUP));
}

Beats *map_beats()
{
    struct stat st;
    if (fstat(worker_beats_fd, &st) || static_cast<size_t>(st.st_size) < beats_size(0))
        return NULL;
    void *view = mmap(NULL, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                      worker_beats_fd, 0);
    close(worker_beats_fd);
    return view == MAP_FAILED ? NULL : static_cast<Beats *>(view);
}

/* Each agent's regions, or that it is lost, then "ready". */
static void tell_regions(const Agents &agents)
{
    std::vector<std::string> lines(agents.count());
    for (size_t i = 0; i < agents.count(); i++)
        lines[i] = agents.agent(i).started ? "agent " + std::to_string(i) : "lost " + std::to_string(i);
    for (const Region &region : agents.regions())
        for (size_t agent : region.agents)
        {
            lines[agent] += ' ';
            append_oid(lines[agent], region.oid.data(), static_cast<UINT>(region.oid.size()));
        }
    for (const std::string &line : lines)
        tell(line);
    tell("ready");
    close(worker_status_fd);
}

/* Reads stdin until its end, the supervisor's word to stop (or its end), then stops the loop. */
static DWORD WINAPI watch_supervisor(void *)
{
    char word;
    while (read(STDIN_FILENO, &word, 1) > 0)
        ;
    bridge_stop();
    /* The supervisor ends a worker that does not stop in time; without one, it ends itself. */
    Sleep(stop_patience);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

/* Serves the agents on the supervisor's word; the exit status. */
static int serve(Agents &agents, const Options &options)
{
    char word = 0;
    if (!agents.started() || read(STDIN_FILENO, &word, 1) != 1 || word != 'g')
        return 0;
    HANDLE watch = CreateThread(NULL, 0, watch_supervisor, NULL, 0, NULL);
    if (!watch)
    {
        report("cannot start a thread to watch the supervisor");
        return 1;
    }
    CloseHandle(watch);
    if (!agents.answer_within(options.deadline))
    {
        report("cannot start a thread to watch the queries");
        return 1;
    }
    Traps traps(agents);
    traps.start();
    int status = serve_agentx(agents, traps, options.socket.empty() ? NULL : options.socket.c_str());
    agents.containment().end_if_faulted();
    traps.finish();
    return status;
}

int worker_main(const Options &options)
{
    /* A stop sent to the whole group, as systemd's is, is the supervisor's to
     * take, also while this worker still starts; it tells the worker on stdin. */
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    Beats *beats = map_beats();
    if (!beats)
    {
        report("a worker must be started by agenthost itself");
        return 2;
    }
    if (!end_with_supervisor())
        return 0;
    end_unhandled_exceptions();
    stop_patience = 2 * stop_bound(options.deadline, options.paths.size());
    tell("pid " + std::to_string(GetCurrentProcessId()));
    Containment containment(beats);
    Agents agents(containment);
    /* The agents' clock is the master's from their first call: snmpd's sysUpTime, where it can be had. */
    uint32_t ticks;
    if (bridge_master_uptime(options.socket.empty() ? NULL : options.socket.c_str(), &ticks))
        clock_follow(ticks);
    agents.reserve(options.paths.size());
    loaded = &agents;
    for (const std::string &path : options.paths)
        agents.load(path);
    tell_regions(agents);
    int status = serve(agents, options);
    agents.close_all();
    loaded = NULL;
    return status;
}

int walk_in_process(const Options &options, const Oid &start)
{
    Containment containment(options.paths.size());
    Agents agents(containment);
    for (const std::string &path : options.paths)
        agents.load(path);
    if (!agents.started())
    {
        report("no extension agent to serve");
        return 1;
    }
    int status = walk(agents, start);
    agents.close_all();
    return status;
}
