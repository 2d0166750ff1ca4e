/*
 * An agent's own thread: every call into the agent runs there, so that one
 * that never returns keeps only that thread, and the host goes on.
 */
#ifndef HALVERN_HOST_WORKER_H
#define HALVERN_HOST_WORKER_H

#include <windows.h>

#include <semaphore.h>

class Worker
{
public:
    /* The thread, made with CreateThread as Win32 code expects; false if it cannot be. */
    bool start();
    /*
     * Runs job(arg) there and waits at most deadline milliseconds. False when
     * it did not return in time: the thread is then given up for good, and
     * arg must stay valid, since the job may still use it.
     */
    bool run(void (*job)(void *), void *arg, DWORD deadline);

private:
    static DWORD WINAPI main(void *self);

    sem_t wake_, done_;
    void (*job_)(void *) = nullptr;
    void *arg_ = nullptr;
};

#endif
