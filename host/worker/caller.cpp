#include "worker/caller.h"

#include <chrono>

using Clock = std::chrono::steady_clock;

/* A call hands over faster than a thread wakes: each side looks this long
 * before it sleeps, so that a request's calls pay no wake-up. */
static const std::chrono::microseconds spin_for(100);

/* Until flag is set or spin_for has passed: whether it is set. */
static bool spin(const std::atomic<bool> &flag)
{
    Clock::time_point end = Clock::now() + spin_for;
    while (!flag.load(std::memory_order_acquire))
    {
        for (int i = 0; i < 64; i++)
            YieldProcessor();
        if (Clock::now() > end)
            return false;
    }
    return true;
}

/* Sets flag, and wakes whoever sleeps on the line for it. */
static void raise_flag(std::atomic<bool> &flag, std::mutex &lock, std::condition_variable &changed)
{
    flag.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> held(lock);
    changed.notify_all();
}

DWORD WINAPI Caller::serve(void *l)
{
    Line &line = *static_cast<Line *>(l);
    raise_flag(line.started, line.lock, line.changed);
    for (;;)
    {
        if (!spin(line.asked))
        {
            std::unique_lock<std::mutex> held(line.lock);
            line.changed.wait(held, [&] { return line.asked.load(std::memory_order_acquire); });
        }
        line.asked.store(false, std::memory_order_relaxed);
        line.fault = guarded_call(line.make, line.read, line.record);
        raise_flag(line.done, line.lock, line.changed);
    }
}

Caller::Caller(DWORD deadline) : deadline_(deadline)
{
    Line *line = new Line();
    line->thread = CreateThread(NULL, 0, serve, line, 0, NULL);
    if (!line->thread)
    {
        delete line;
        return;
    }
    if (wait(*line, line->started))
        line_ = line;   /* else the thread keeps its line, should it start after all */
}

/* Until the calling thread sets until, or the deadline has passed: false then. */
bool Caller::wait(Line &line, const std::atomic<bool> &until)
{
    if (spin(until))
        return true;
    std::unique_lock<std::mutex> held(line.lock);
    return line.changed.wait_for(held, std::chrono::milliseconds(deadline_),
                                 [&] { return until.load(std::memory_order_acquire); });
}

bool Caller::call(void (*make)(void *), void (*read)(void *), void *record, Fault &fault)
{
    if (!line_)
    {
        fault = guarded_call(make, read, record);
        return true;
    }
    Line &line = *line_;
    line.make = make;
    line.read = read;
    line.record = record;
    line.done.store(false, std::memory_order_relaxed);
    raise_flag(line.asked, line.lock, line.changed);
    if (!wait(line, line.done))
    {
        /* It keeps its line; the record it might still write is no longer read. */
        SuspendThread(line.thread);
        line_ = nullptr;
        return false;
    }
    fault = line.fault;
    return true;
}
