/*
 * How a worker contains what its agents do wrong: the heartbeat in which it
 * marks each call into an agent for the supervisor to watch, and what a
 * fault in a call does, by one rule.
 */
#ifndef HALVERN_HOST_CONTAINMENT_H
#define HALVERN_HOST_CONTAINMENT_H

#include "common/beats.h"
#include "worker/guard.h"

#include <vector>

/* What a fault in an agent's call does. */
enum Response
{
    END_NOW,    /* the worker ends at once, no further code of the agent run */
    END_SOON,   /* the serving thread ends the worker at a later round; this thread calls the agent no more */
    /* The agent is called no more, the request in flight is answered
     * without it, and the worker ends as it is */
    ANSWER_THEN_END,
    DISABLE     /* the agent is called no more, and that is reported */
};

/*
 * The rule: a worker, which its supervisor starts again, ends on a fault:
 * in a query on the serving thread (slot 0) once the request has its
 * answer without the agent, in its other calls there at once, and from
 * there for a fault on an agent's trap thread; a close or an unload, after which the agent is
 * called no more anyway, and a host with no supervisor (--walk) disable the
 * agent instead.
 */
Response respond(bool supervised, Entry entry, size_t slot);

class Containment
{
public:
    /* A worker's, on the supervisor's mapping. */
    explicit Containment(Beats *beats);
    /* One with no supervisor, on a heartbeat of its own for agents agents. */
    explicit Containment(size_t agents);

    bool supervised() const { return supervised_; }
    void mark(size_t slot, size_t agent, Entry entry)
    {
        beats_->slot[slot] = slot_state((beats_->slot[slot] >> 32) + 1, agent, entry);
    }
    void clear(size_t slot) { beats_->slot[slot] &= ~static_cast<uint64_t>(0xffffffff); }
    /* A round of the serving loop; stops it, for the worker to end, if a
     * call faulted and setting (a Set under way) has not held that up for long. */
    void beat(bool setting);

    /* Leaves the word in the heartbeat (overdue: the call did not return
     * within the deadline) and ends the worker, no further code of the agent run. */
    [[noreturn]] void end_now(size_t agent, Entry entry, Fault fault, bool overdue = false);
    /* The same, at a later round of the serving loop, once the request it
     * may be answering, or the Set it may be amid (such as one that raised
     * the traps), has its answer. */
    void end_soon(size_t agent, Entry entry, Fault fault);
    /* Ends the worker if a call faulted: once it has stopped serving. */
    void end_if_faulted();

private:
    Beats *beats_;
    bool supervised_;
    std::vector<uint64_t> own_;
    struct
    {
        size_t agent;
        Entry entry;
        Fault fault;
        ULONGLONG at;
    } soon_;
    volatile LONG soon_claimed_, soon_set_;
};

#endif
