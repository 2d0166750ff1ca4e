#include "common/beats.h"
#include "snmp/bridge.h"

#include <unistd.h>

const char *const entry_names[ENTRIES] = {
    "", "LoadLibrary", "SnmpExtensionInit", "SnmpExtensionInitEx", "SnmpExtensionQuery",
    "SnmpExtensionQueryEx", "SnmpExtensionTrap", "SnmpExtensionClose",
};

Beats *beats;
bool supervised;

void end_worker(size_t agent, Entry entry, DWORD code, bool unreadable)
{
    beats->fault_agent = static_cast<LONG>(agent);
    beats->fault_entry = entry;
    beats->fault_code = code;
    beats->unreadable = unreadable;
    beats->verdict = static_cast<LONG>(worker_faulted);
    TerminateProcess(GetCurrentProcess(), worker_faulted);
    _exit(static_cast<int>(worker_faulted));
}

/* A fault on a trap thread, which the serving thread acts on. */
static struct
{
    size_t agent;
    Entry entry;
    DWORD code;
    bool unreadable;
    ULONGLONG at;
} trap_fault;
static volatile LONG trap_faulted;
/* A Set's phases follow each other within milliseconds; one the master
 * left unfinished longer holds the end up no more. */
static const ULONGLONG longest_set = 1000;

void end_worker_soon(size_t agent, Entry entry, DWORD code, bool unreadable)
{
    trap_fault = { agent, entry, code, unreadable, GetTickCount64() };
    InterlockedExchange(&trap_faulted, 1);
    bridge_notices_waiting();   /* wakes the serving loop */
}

void end_worker_if_faulted(bool setting)
{
    if (!InterlockedCompareExchange(&trap_faulted, 0, 0))
        return;
    if (setting && GetTickCount64() - trap_fault.at < longest_set)
        return;
    end_worker(trap_fault.agent, trap_fault.entry, trap_fault.code, trap_fault.unreadable);
}
