#include "supervisor/supervisor.h"
#include "supervisor/units.h"
#include "common/log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

const DWORD tick = 50;                 /* ms between looks at the workers */

volatile sig_atomic_t stop_asked;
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
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK))
        return false;
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

}

void Supervisor::stop_all()
{
    stopping_ = true;
    for (Unit &u : units_)
        close_worker(u);
}

void Supervisor::wait(DWORD milliseconds)
{
    std::vector<pollfd> fds(1, pollfd{ wake[0], POLLIN, 0 });
    for (const Unit &u : units_)
        if (u.status >= 0)
            fds.push_back(pollfd{ u.status, POLLIN, 0 });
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
        if (!any_alive && std::all_of(members_.begin(), members_.end(),
                                      [](const Member &m) { return m.lost; }))
        {
            report("no extension agent to serve");
            return 1;
        }
        wait(tick);
    }
}

int supervise(const Options &options)
{
    Supervisor supervisor(options);
    return supervisor.run();
}
