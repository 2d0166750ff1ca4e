#include "worker/caller.h"

#include <chrono>

using Clock = std::chrono::steady_clock;

/*
 * A request's calls follow each other within microseconds (a walk's
 * GetBulk makes ten), and a sleeping thread takes tens of them to wake: the
 * calling thread looks for the next call while the serving loop's turn
 * lasts, for longest at most, and the serving thread for the answer of a
 * call for answer_for, before each sleeps.
 */
static const std::chrono::microseconds longest(200), answer_for(50);

/* Until flag is set, while busy is, for up to span: whether flag is set. */
static bool look_for(const std::atomic<bool> &flag, const std::atomic<bool> &busy,
                     std::chrono::microseconds span)
{
    Clock::time_point end = Clock::now() + span;
    while (!flag.load(std::memory_order_acquire))
    {
        if (!busy.load(std::memory_order_relaxed) || Clock::now() > end)
            return false;
        YieldProcessor();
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
        if (!look_for(line.asked, line.busy, longest))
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
    if (look_for(until, line.busy, answer_for))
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
    line.busy.store(true, std::memory_order_relaxed);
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

void Caller::rest()
{
    if (line_)
        line_->busy.store(false, std::memory_order_relaxed);
}
