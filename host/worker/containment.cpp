#include "worker/containment.h"
#include "snmp/bridge.h"

#include <unistd.h>

/* A Set's phases follow each other within milliseconds; one the master
 * left unfinished longer holds the end up no more. */
static const ULONGLONG longest_set = 1000;

Response respond(bool supervised, Entry entry, size_t slot)
{
    if (!supervised || entry == CLOSE || entry == FREE_LIBRARY)
        return DISABLE;
    if (slot)
        return END_SOON;
    return entry == QUERY || entry == QUERY_EX ? ANSWER_THEN_END : END_NOW;
}

Containment::Containment(Beats *beats)
    : beats_(beats), supervised_(true), soon_(), soon_claimed_(0), soon_set_(0)
{
}

Containment::Containment(size_t agents)
    : beats_(NULL), supervised_(false),
      own_((beats_size(agents) + sizeof(uint64_t) - 1) / sizeof(uint64_t)), soon_(), soon_claimed_(0), soon_set_(0)
{
    beats_ = reinterpret_cast<Beats *>(own_.data());
}

void Containment::end_now(size_t agent, Entry entry, Fault fault, bool overdue)
{
    beats_->overdue = overdue;
    beats_->fault_agent = static_cast<LONG>(agent);
    beats_->fault_entry = entry;
    beats_->fault_code = fault.code;
    beats_->unreadable = fault.unreadable;
    beats_->verdict = static_cast<LONG>(worker_faulted);
    TerminateProcess(GetCurrentProcess(), worker_faulted);
    _exit(static_cast<int>(worker_faulted));
}

void Containment::end_soon(size_t agent, Entry entry, Fault fault)
{
    if (InterlockedCompareExchange(&soon_claimed_, 1, 0))
        return;   /* the first fault is the one told */
    soon_ = { agent, entry, fault, GetTickCount64() };
    InterlockedExchange(&soon_set_, 1);
    bridge_wake();   /* the serving loop */
}

void Containment::beat(bool setting)
{
    beats_->loop++;
    if (!InterlockedCompareExchange(&soon_set_, 0, 0))
        return;
    if (setting && GetTickCount64() - soon_.at < longest_set)
        return;
    /* The worker ends as it stops: the answers it has made sent, then its
     * connection ended. */
    bridge_stop();
}

void Containment::end_if_faulted()
{
    if (InterlockedCompareExchange(&soon_set_, 0, 0))
        end_now(soon_.agent, soon_.entry, soon_.fault);
}
