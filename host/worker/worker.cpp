#include "worker/worker.h"
#include "worker/agents.h"
#include "worker/clock.h"
#include "worker/serve.h"
#include "worker/traps.h"
#include "worker/walk.h"
#include "common/log.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static DWORD stop_patience;

/* An exception outside the guard, in the host's code or an agent's own thread:
 * the worker ends with its code as the exit status, with no debugger started. */
static LONG WINAPI end_unhandled(EXCEPTION_POINTERS *)
{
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
    end_unhandled_exceptions();
    stop_patience = 2 * stop_bound(options.deadline, options.paths.size());
    tell("pid " + std::to_string(GetCurrentProcessId()));
    Containment containment(beats);
    Agents agents(containment);
    /* The agents' clock is the master's from their first call: snmpd's sysUpTime, where it can be had. */
    uint32_t ticks;
    if (bridge_master_uptime(options.socket.empty() ? NULL : options.socket.c_str(), &ticks))
        clock_follow(ticks);
    for (const std::string &path : options.paths)
        agents.load(path);
    tell_regions(agents);
    int status = serve(agents, options);
    agents.close_all();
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
