#include "worker/caller.h"

#include <chrono>

DWORD WINAPI Caller::serve(void *l)
{
    Line &line = *static_cast<Line *>(l);
    std::unique_lock<std::mutex> held(line.lock);
    line.started = true;
    line.changed.notify_all();
    for (;;)
    {
        line.changed.wait(held, [&] { return line.asked; });
        line.asked = false;
        held.unlock();
        Fault fault = guarded_call(line.make, line.read, line.record);
        held.lock();
        line.fault = fault;
        line.done = true;
        line.changed.notify_all();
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
    std::unique_lock<std::mutex> held(line->lock);
    if (wait(*line, held, line->started))
        line_ = line;   /* else the thread keeps its line, should it start after all */
}

/* Until the calling thread sets until, or the deadline has passed: false then. */
bool Caller::wait(Line &line, std::unique_lock<std::mutex> &held, const bool &until)
{
    return line.changed.wait_for(held, std::chrono::milliseconds(deadline_), [&] { return until; });
}

bool Caller::call(void (*make)(void *), void (*read)(void *), void *record, Fault &fault)
{
    if (!line_)
    {
        fault = guarded_call(make, read, record);
        return true;
    }
    Line &line = *line_;
    std::unique_lock<std::mutex> held(line.lock);
    line.make = make;
    line.read = read;
    line.record = record;
    line.done = false;
    line.asked = true;
    line.changed.notify_all();
    if (!wait(line, held, line.done))
    {
        /* It keeps its line; the record it might still write is no longer read. */
        SuspendThread(line.thread);
        line_ = nullptr;
        return false;
    }
    fault = line.fault;
    return true;
}
