/*
 * Turns SIGTERM and SIGINT into a flag and a byte in a pipe, so that a loop asleep in poll wakes
 * at once. The pipe is made before the handlers that write to it are installed.
 */
#include "supervisor/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

static volatile sig_atomic_t asked;
static int wake[2] = { -1, -1 };

static void on_stop(int)
{
    asked = 1;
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

bool stop_asked()
{
    return asked;
}

void wait_for(const std::vector<int> &fds, DWORD milliseconds)
{
    std::vector<pollfd> polled(1, pollfd{ wake[0], POLLIN, 0 });
    for (int fd : fds)
        polled.push_back(pollfd{ fd, POLLIN, 0 });
    poll(polled.data(), polled.size(), static_cast<int>(milliseconds));
    // The read end is non-blocking, so the drain stops at an empty pipe instead of hanging.
    char drained[64];
    while (read(wake[0], drained, sizeof(drained)) > 0)
        ;
}
