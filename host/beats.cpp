#include "beats.h"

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
