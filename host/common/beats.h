/*
 * What a worker and its supervisor share: the worker's heartbeat, a small
 * shared mapping in which the worker marks each call into an agent before
 * it makes it and clears the mark after, and in which its serving loop
 * counts its rounds. The supervisor reads it from outside: a call marked
 * past the deadline, or a loop that no longer turns, is a worker to end.
 * Marking costs two stores to memory and no system call.
 */
#ifndef HALVERN_HOST_BEATS_H
#define HALVERN_HOST_BEATS_H

#include <windows.h>

#include <cstddef>
#include <cstdint>

/* The calls into an agent that are marked; OWN_THREAD, never marked, names
 * an exception on a thread of the agent's own. */
enum Entry
{
    IDLE, LOAD_LIBRARY, INIT, INIT_EX, QUERY, QUERY_EX, TRAP, CLOSE, FREE_LIBRARY, OWN_THREAD,
    ENTRIES
};
inline const char *const entry_names[ENTRIES] = {
    "", "LoadLibrary", "SnmpExtensionInit", "SnmpExtensionInitEx", "SnmpExtensionQuery",
    "SnmpExtensionQueryEx", "SnmpExtensionTrap", "SnmpExtensionClose", "FreeLibrary",
    "a thread of its own",
};

/* The worker's own word on why it ends itself, with its exit status. */
const DWORD worker_faulted = 70;   /* the guard saw an exception in a call: fault_* say which */

/* The worker's file descriptors: stdin the supervisor's word ('g' to serve, end
 * of file to stop), these the worker's lines and the mapping. */
const int worker_status_fd = 3;
const int worker_beats_fd = 4;

struct Beats
{
    volatile uint64_t loop;    /* the serving loop's rounds */
    volatile LONG verdict;     /* 0, or worker_faulted just before it exits so */
    volatile LONG fault_agent; /* the agent (its place in the worker's list) */
    volatile LONG fault_entry;
    volatile DWORD fault_code; /* the exception's */
    volatile LONG unreadable;  /* the fault came reading what the call handed back */
    volatile LONG overdue;     /* the call did not return within the deadline: no exception */
    LONG slots;
    /*
     * A call under way in a thread: (sequence << 32) | (agent << 16) | entry,
     * entry IDLE between calls. 0 is the serving thread's; 1 + i agent i's
     * trap watch. The sequence tells one call from the next.
     */
    volatile uint64_t slot[1];
};

inline size_t beats_size(size_t agents)
{
    return offsetof(Beats, slot) + (agents + 1) * sizeof(uint64_t);
}

inline Entry entry_of(uint64_t state)
{
    return static_cast<Entry>(state & 0xffff);
}

inline size_t agent_of(uint64_t state)
{
    return static_cast<size_t>((state >> 16) & 0xffff);
}

/* What a slot holds while agent is in entry; sequence tells one call from the next. */
inline uint64_t slot_state(uint64_t sequence, size_t agent, Entry entry)
{
    return sequence << 32 | static_cast<uint64_t>(agent) << 16 | entry;
}

/* How long a worker of n agents may take to close them when told to stop,
 * in ms: the answers it has made sent (200 ms at most), the agents' Close
 * and FreeLibrary, and some slack. */
inline DWORD stop_bound(DWORD deadline, size_t agents)
{
    return deadline * static_cast<DWORD>(2 * agents + 2) + 1200;
}

#endif
