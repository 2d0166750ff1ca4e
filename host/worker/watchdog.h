/*
 * A serving worker's watch over its own serving thread's queries: one that
 * has not returned within the deadline leaves that thread held in the
 * agent's code for good, and the watch, a thread of its own, answers the
 * request in flight without the agent, then ends the worker. The calls pay
 * two interlocked steps each and no thread's wake.
 */
#ifndef HALVERN_HOST_WATCHDOG_H
#define HALVERN_HOST_WATCHDOG_H

#include "common/beats.h"

#include <windows.h>

class Watchdog
{
public:
    /* What the watch does with a query overdue: the serving thread is
     * suspended by then, and none of its code runs again. */
    typedef void (*Overdue)(void *context, size_t agent, Entry entry);

    /* Watches the calling thread's queries from now on: false where no thread can be had. */
    bool start(DWORD deadline, Overdue overdue, void *context);
    /* Its thread ends first: the watch is read on it to the last. */
    ~Watchdog();
    /* Before and after each query on the serving thread. After: false
     * where the watch took the worker over meanwhile; the thread must then
     * run no more of the host's code. */
    void calling(size_t agent, Entry entry);
    bool returned();

private:
    static DWORD WINAPI watch(void *self);
    void look();

    enum { IDLE, CALLING, TAKEN };
    volatile LONG state_ = IDLE;
    volatile LONG ending_ = 0;
    volatile LONG calls_ = 0;   /* the serving thread's queries so far */
    size_t agent_ = 0;
    Entry entry_ = ::IDLE;
    LONG seen_ = -1;            /* the query the watch saw under way last, and since when */
    ULONGLONG seen_at_ = 0;
    DWORD deadline_ = 0;
    HANDLE serving_ = NULL, thread_ = NULL;
    Overdue overdue_ = NULL;
    void *context_ = NULL;
};

#endif
