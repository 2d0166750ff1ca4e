/* A check worker: its stages in order (each in a probe_*.cpp of its own), and its start. */
#include "check/probe.h"
#include "check/probing.h"
#include "worker/worker.h"
#include "common/log.h"

#include <unistd.h>

#include <cstring>

void Probe::run()
{
    if (!check_start())
        return tell_checker("done");
    bool walking = false;
    for (size_t s = 1; s < stage_count; s++)
        walking = walking || (!skipped(stages[s].name) && (s == 1 || stages[s].needs_walk));
    if (walking)
        walk_all();
    static const struct { const char *stage; void (Probe::*run)(); } steps[] = {
        { "get", &Probe::gets }, { "lists", &Probe::lists }, { "refusals", &Probe::refusals },
        { "threads", &Probe::threads }, { "load", &Probe::check_load }, { "sets", &Probe::check_sets },
        { "close", &Probe::check_close },
    };
    for (const auto &step : steps)
    {
        const Stage &stage = stages[stage_named(step.stage)];
        if (skipped(step.stage) || (!strcmp(step.stage, "sets") && !options_.sets))
            continue;
        if (stage.needs_walk && walks_.empty())
        {
            for (const char *id : stage.checks)
                if (id)
                    note_finding(id, SKIP, "not run: no region of the agent lies within --region");
            continue;
        }
        (this->*step.run)();
    }
    tell_checker("done");
}

/* Reads stdin until its end: the checking process is gone, or has done with this worker. */
static DWORD WINAPI watch_checker(void *)
{
    char word;
    while (read(STDIN_FILENO, &word, 1) > 0)
        ;
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

int check_worker_main(const CheckOptions &options)
{
    Beats *beats = map_beats();
    if (!beats || options.host.paths.size() != 1)
    {
        report("a check worker must be started by agenthost --check itself");
        return 2;
    }
    end_unhandled_exceptions();
    /* Reports on the agent are the findings' to tell; the host's own go to --log alone. */
    log_to(options.host.log.empty() ? "/dev/null" : options.host.log);
    HANDLE watch = CreateThread(NULL, 0, watch_checker, NULL, 0, NULL);
    if (watch)
        CloseHandle(watch);
    tell_checker("pid " + std::to_string(GetCurrentProcessId()));
    Containment containment(beats);
    Agents agents(containment);
    Probe probe(agents, options);
    probe.run();
    return 0;
}
