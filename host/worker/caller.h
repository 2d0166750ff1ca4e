/*
 * A serving worker's query calls, made on a thread of their own while the
 * serving thread waits up to the deadline: a call that hangs leaves the
 * serving thread free to answer the request without that agent, then to
 * end the worker.
 */
#ifndef HALVERN_HOST_CALLER_H
#define HALVERN_HOST_CALLER_H

#include "worker/guard.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class Caller
{
public:
    /* Starts the calling thread, waiting for it up to the deadline: a DLL
     * whose DllMain holds up each thread's start leaves the calls on the
     * serving thread, for the supervisor to watch. */
    explicit Caller(DWORD deadline);
    /* guarded_call(make, read, record) on the calling thread: false when it
     * has not returned within the deadline, and that thread is then
     * suspended, to run no more of the agent's code, and given up, the
     * calls after made on this thread. */
    bool call(void (*make)(void *), void (*read)(void *), void *record, Fault &fault);
    /* The serving loop's turn is over: the calling thread looks for no more calls, and sleeps. */
    void rest();

private:
    /* One calling thread, and the call handed to it; left to a thread given up. */
    struct Line
    {
        std::mutex lock;
        std::condition_variable changed;
        void (*make)(void *);
        void (*read)(void *);
        void *record;
        std::atomic<bool> started, asked, done;
        std::atomic<bool> busy;   /* the serving loop's turn lasts: more calls may come */
        Fault fault;   /* the call's, written before done is set */
        HANDLE thread;
    };
    static DWORD WINAPI serve(void *line);
    bool wait(Line &line, const std::atomic<bool> &until);

    DWORD deadline_;
    Line *line_ = nullptr;
};

#endif
