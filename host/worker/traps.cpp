#include "worker/traps.h"
#include "worker/values.h"
#include "common/log.h"
#include "common/text.h"

/*
 * A round takes at most this many traps; when the event is set again by its
 * end, or the round was full, the next waits this long (ms). So an agent that
 * keeps its event set, or never returns FALSE, cannot make the host spin.
 */
static const unsigned max_traps_per_round = 64;
static const DWORD round_pause = 100;
/* How long the end waits for a watch's thread, in ms. */
static const DWORD patience = 2000;

/* One SnmpExtensionTrap call. */
struct TrapCall
{
    PFNSNMPEXTENSIONTRAP trap;
    V1Trap got;
    BOOL result;
    static void trap_(void *c)
    {
        TrapCall &call = *static_cast<TrapCall *>(c);
        V1Trap &t = call.got;
        call.result = call.trap(&t.enterprise, &t.generic, &t.specific, &t.stamp, &t.bindings);
    }
    /* A pointer that cannot be read is the agent's fault, found here under the guard. */
    static void read_trap(void *c)
    {
        const TrapCall &call = *static_cast<TrapCall *>(c);
        if (!call.result)
            return;
        read_ids(call.got.enterprise);
        for (UINT i = 0; call.got.bindings.list && i < call.got.bindings.len; i++)
            read_binding(call.got.bindings.list[i]);
    }
};

Traps::Traps(Agents &agents) : agents_(agents), stop_(CreateEventW(NULL, TRUE, FALSE, NULL))
{
    InitializeSRWLock(&lock_);
}

Traps::~Traps()
{
    finish();
    for (Notification *n = next(); n; n = next())
        release(n);
    if (stop_)
        CloseHandle(stop_);
}

void Traps::post(Notification *n)
{
    AcquireSRWLockExclusive(&lock_);
    waiting_.push_back(n);
    ReleaseSRWLockExclusive(&lock_);
    bridge_wake();
}

Notification *Traps::next()
{
    AcquireSRWLockExclusive(&lock_);
    Notification *n = waiting_.empty() ? NULL : waiting_.front();
    if (n)
        waiting_.pop_front();
    ReleaseSRWLockExclusive(&lock_);
    return n;
}

void Traps::release(Notification *n)
{
    if (n->bindings.list)
        SnmpUtilVarBindListFree(&n->bindings);
    delete n;
}

/* One round: SnmpExtensionTrap until FALSE, at most max_traps_per_round
 * times. The traps taken, or -1 when the watch is to end. */
int Traps::take_traps(Watch &w)
{
    const Agent &agent = agents_.agent(w.agent);
    for (unsigned taken = 0; taken < max_traps_per_round; taken++)
    {
        TrapCall c = { agent.trap, V1Trap(), FALSE };
        if (!agents_.callable(w.agent) || !agents_.call(w.agent, TRAP, 1 + w.agent, TrapCall::trap_,
                                                         TrapCall::read_trap, &c))
            return -1;   /* what it handed back, if anything, is left to it */
        if (!c.result)
            return static_cast<int>(taken);
        /* The bindings are the agent's allocation, handed over; the enterprise may
         * be its own storage, like its regions, and is copied only. */
        Notification *n = new Notification();
        n->bindings = c.got.bindings;
        Complaint complaint = map_trap(c.got, *n);
        if (complaint == FINE)
            post(n);
        else
        {
            agents_.complain(w.agent, complaint);
            release(n);
        }
    }
    agents_.complain(w.agent, TRAPS_NEVER_DONE);
    return static_cast<int>(max_traps_per_round);
}

/* True once the agent's event is set; false when the watch is to end. */
bool Traps::wait_for_event(const Watch &w)
{
    HANDLE both[2] = { stop_, agents_.agent(w.agent).trap_event };
    DWORD waited = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (waited == WAIT_OBJECT_0 + 1)
        return true;
    if (waited != WAIT_OBJECT_0)
        report(agents_.agent(w.agent).path + ": its trap event cannot be waited on"
               + (waited == WAIT_FAILED ? " (" + error_text(GetLastError()) + ")" : "")
               + "; its traps are not taken");
    return false;
}

DWORD WINAPI Traps::watch_main(void *arg)
{
    Watch &w = *static_cast<Watch *>(arg);
    Traps &t = *w.traps;
    HANDLE event = t.agents_.agent(w.agent).trap_event;
    bool due = false;
    while (due || t.wait_for_event(w))
    {
        int taken = t.take_traps(w);
        if (taken < 0)
            break;
        /* Set again during the round, or never reset: the next round comes after a pause. */
        due = taken == static_cast<int>(max_traps_per_round)
              || WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        if (due && !taken)
            t.agents_.complain(w.agent, EVENT_STAYS_SET);
        if (due && WaitForSingleObject(t.stop_, round_pause) != WAIT_TIMEOUT)
            break;
    }
    return 0;
}

void Traps::start()
{
    watches_.reserve(agents_.count());   /* the threads hold their watch's address */
    for (size_t i = 0; i < agents_.count(); i++)
    {
        const Agent &agent = agents_.agent(i);
        if (!agent.trap_event || agent.disabled)
            continue;
        if (!agent.trap)
        {
            report(agent.path + ": hands back a trap event but lacks SnmpExtensionTrap;"
                                " its traps are not taken");
            continue;
        }
        watches_.push_back(Watch{ this, i, NULL });
        Watch &w = watches_.back();
        w.thread = stop_ ? CreateThread(NULL, 0, watch_main, &w, 0, NULL) : NULL;
        if (w.thread)
            continue;
        report(agent.path + ": cannot start a thread for its traps");
        watches_.pop_back();
    }
}

/* A trap call that does not return ends a worker from outside; in a walk the
 * watch is left to it after a while, and the agent stays loaded. */
void Traps::finish()
{
    if (stop_)
        SetEvent(stop_);
    for (const Watch &w : watches_)
    {
        if (WaitForSingleObject(w.thread, patience) != WAIT_OBJECT_0)
            agents_.disable(w.agent, std::string());
        else
            CloseHandle(w.thread);
    }
    watches_.clear();
}
