/*
 * Polls from a second thread for a query that stays in an agent too long, and takes over when it
 * finds one. The serving thread brackets each query with calling and returned. Both threads move
 * state_ on from CALLING by compare-exchange, so just one of them gets the query.
 */
#include "worker/watchdog.h"

/* How often the watch looks: a query overdue is answered within this of its deadline. */
static DWORD period_of(DWORD deadline)
{
    // A tenth of the deadline, held to 1 to 50 ms: 300 gives 30, 2000 gives 50, and 5 gives 1.
    DWORD period = deadline / 10;
    return period < 1 ? 1 : period > 50 ? 50 : period;
}

bool Watchdog::start(DWORD deadline, Overdue overdue, void *context)
{
    deadline_ = deadline;
    overdue_ = overdue;
    context_ = context;
    // GetCurrentThread's pseudo-handle would mean the watch itself when used there, hence a real
    // one.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &serving_,
                         THREAD_SUSPEND_RESUME, FALSE, 0))
        return false;
    thread_ = CreateThread(NULL, 0, watch, this, 0, NULL);
    return thread_ != NULL;
}

Watchdog::~Watchdog()
{
    InterlockedExchange(&ending_, 1);
    if (thread_)
    {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    if (serving_)
        CloseHandle(serving_);
}

void Watchdog::calling(size_t agent, Entry entry)
{
    // Stored before state_ becomes CALLING, so the watch finds them set.
    agent_ = agent;
    entry_ = entry;
    InterlockedIncrement(&calls_);
    InterlockedExchange(&state_, CALLING);
}

bool Watchdog::returned()
{
    return InterlockedCompareExchange(&state_, IDLE, CALLING) == CALLING;
}

DWORD WINAPI Watchdog::watch(void *self)
{
    Watchdog &w = *static_cast<Watchdog *>(self);
    while (!InterlockedCompareExchange(&w.ending_, 0, 0))
    {
        Sleep(period_of(w.deadline_));
        w.look();
    }
    return 0;
}

/* A query seen under way at two looks a deadline apart is overdue. */
void Watchdog::look()
{
    LONG call = InterlockedCompareExchange(&calls_, 0, 0);
    // The count tells a new query from the one seen before, though both show CALLING.
    if (InterlockedCompareExchange(&state_, CALLING, CALLING) != CALLING || call != seen_)
    {
        seen_ = call;
        seen_at_ = GetTickCount64();
        return;
    }
    if (GetTickCount64() - seen_at_ < deadline_)
        return;
    if (InterlockedCompareExchange(&state_, TAKEN, CALLING) != CALLING)
        return;   /* it returned just now */
    SuspendThread(serving_);
    overdue_(context_, agent_, entry_);
}
