#include "worker.h"

#include <cerrno>
#include <ctime>

/* glibc's semaphores wake a thread in a system call or two, where each of
 * Wine's events takes a round trip through its server. */
bool Worker::start()
{
    if (sem_init(&wake_, 0, 0) || sem_init(&done_, 0, 0))
        return false;
    HANDLE thread = CreateThread(NULL, 0, main, this, 0, NULL);
    if (!thread)
        return false;
    CloseHandle(thread);
    return true;
}

/* Serves until the process ends: an agent's thread is never asked to stop. */
DWORD WINAPI Worker::main(void *self)
{
    Worker *w = static_cast<Worker *>(self);
    for (;;)
    {
        while (sem_wait(&w->wake_))
            ;
        w->job_(w->arg_);
        sem_post(&w->done_);
    }
}

bool Worker::run(void (*job)(void *), void *arg, DWORD deadline)
{
    job_ = job;
    arg_ = arg;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += deadline / 1000;
    until.tv_nsec += static_cast<long>(deadline % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000)
    {
        until.tv_sec++;
        until.tv_nsec -= 1000000000;
    }
    sem_post(&wake_);
    int waited;
    while ((waited = sem_timedwait(&done_, &until)) && errno == EINTR)
        ;
    return !waited;
}
